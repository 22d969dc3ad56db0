#include "engine/files/big_buffer.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kalvero {

namespace {

// The huge page of x86-64, and the size from which a block is mapped on its own.
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
constexpr std::size_t MAPPED_FROM = std::size_t{64} << 10;

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr bool CAN_MAP = true;

std::size_t mapped_size(std::size_t bytes) noexcept { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }
#else
constexpr bool CAN_MAP = false;
#endif

}  // namespace

void* allocate_big(std::size_t bytes) {
    if (!CAN_MAP || bytes < MAPPED_FROM) return ::operator new(bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t size = mapped_size(bytes);
    // Rounded up past the largest size, it wrapped to zero. (The largest multiple of a huge page
    // wraps to zero once the page is added below, and no system maps a length of zero.)
    if (size < bytes) throw std::bad_alloc();
    // Map a huge page more than needed, keep the aligned part and give both ends back (the end
    // before it may be empty: a length of zero unmaps nothing).
    void* map = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(map);
    const std::size_t skipped = ((start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1)) - start;
    char* const aligned = static_cast<char*>(map) + skipped;
    munmap(map, skipped);
    munmap(aligned + size, HUGE_PAGE - skipped);
    madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
#else
    return ::operator new(bytes);
#endif
}

void release_big(void* data, std::size_t bytes) noexcept {
    if (!CAN_MAP || bytes < MAPPED_FROM) {
        ::operator delete(data);
        return;
    }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    munmap(data, mapped_size(bytes));
#endif
}

namespace {

class BigMemory final : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t) override { return allocate_big(bytes); }
    void do_deallocate(void* data, std::size_t bytes, std::size_t) override { release_big(data, bytes); }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

std::pmr::memory_resource* big_memory() noexcept {
    static BigMemory memory;
    return &memory;
}

}  // namespace kalvero
