#pragma once

#include <cstddef>

namespace kalvero {

/// Tells the system that a large, not yet touched buffer will be filled completely, so that it can
/// back it with huge pages: a 45 MB timetable then costs a few dozen page faults instead of ten
/// thousand. Does nothing where the system has no such advice.
void advise_big_buffer(void* data, std::size_t size) noexcept;

}  // namespace kalvero
