#pragma once

#include <cstddef>
#include <string>

namespace kalvero {

/// Memory for whole files and for the output buffer. From 64 KiB on, a block is a mapping of its own
/// that starts on a huge-page boundary and is advised as a whole, so that filling it does not take a
/// page fault for every 4 KiB (on virtual machines each of those costs microseconds). Smaller blocks,
/// and every block where the system has no such advice, come from the heap. Throws std::bad_alloc.
void* allocate_big(std::size_t bytes);
void release_big(void* data, std::size_t bytes) noexcept;

template <typename T>
struct BigAllocator {
    using value_type = T;
    BigAllocator() noexcept = default;
    template <typename U>
    BigAllocator(const BigAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_big(n * sizeof(T))); }
    void deallocate(T* data, std::size_t n) noexcept { release_big(data, n * sizeof(T)); }
    friend bool operator==(const BigAllocator&, const BigAllocator&) noexcept { return true; }
};

/// Text of a whole file.
using BigString = std::basic_string<char, std::char_traits<char>, BigAllocator<char>>;

/// A fixed write buffer from allocate_big.
class HugeBuffer {
public:
    explicit HugeBuffer(std::size_t size) : data_(static_cast<char*>(allocate_big(size))), size_(size) {}
    ~HugeBuffer() { release_big(data_, size_); }
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;

    char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    char* data_;
    std::size_t size_;
};

}  // namespace kalvero
