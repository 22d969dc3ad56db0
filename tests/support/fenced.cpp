/*
 * Copies a text into freshly mapped pages so that its last byte touches a page without any access
 * rights. The constructor maps the pages, closes the last one and copies the text up against it;
 * the destructor gives the whole mapping back.
 */
#include "tests/support/fenced.h"

#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kalvero::test {

namespace {

std::size_t page_size() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

FencedText::FencedText(std::string_view text) : size_(text.size()) {
    const std::size_t page = page_size();
    // Rounded up to whole pages: with pages of 4096 bytes, a text of 5000 gets 8192 readable and
    // 12288 mapped. An empty text gets the closed page alone.
    const std::size_t readable = (text.size() + page - 1) / page * page;
    mapped_ = readable + page;
#ifdef _WIN32
    base_ = static_cast<char*>(VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ == nullptr || !VirtualProtect(base_ + readable, page, PAGE_NOACCESS, &old))
        throw std::runtime_error("no fenced memory");
#else
    void* map = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("no fenced memory");
    base_ = static_cast<char*>(map);
    if (::mprotect(base_ + readable, page, PROT_NONE) != 0) throw std::runtime_error("no fence");
#endif
    end_ = base_ + readable;
    if (!text.empty()) std::memcpy(base_ + readable - text.size(), text.data(), text.size());
}

FencedText::~FencedText() {
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    ::munmap(base_, mapped_);
#endif
}

}  // namespace kalvero::test
