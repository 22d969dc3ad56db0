#pragma once

#include <cstddef>
#include <memory_resource>

namespace kalvero {

/// Memory for whole files. From 64 KiB on, a block is a mapping of its own that starts on a
/// huge-page boundary and is advised as a whole, so that filling it does not take a page fault for
/// every 4 KiB (on virtual machines each of those costs microseconds). Smaller blocks, and every
/// block where the system has no such advice, come from the heap. Throws std::bad_alloc.
void* allocate_big(std::size_t bytes);
void release_big(void* data, std::size_t bytes) noexcept;

/// The memory resource behind allocate_big, for texts that hold a whole file (BigString).
std::pmr::memory_resource* big_memory() noexcept;

}  // namespace kalvero
