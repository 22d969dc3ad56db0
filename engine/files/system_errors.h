#pragma once

#include <string>
#include <system_error>

namespace kalvero {

/// The system's description of an error, in German for the common cases.
std::string describe_error(const std::error_code& error);
std::string describe_errno(int error_number);

/// The reason a C library file call failed, from errno; on Windows from the system's own error code
/// that the library keeps beside it, where it kept one.
std::string describe_c_file_error(int error_number);

#ifdef _WIN32
/// The description of a Windows error code (GetLastError()), in German for the common cases and in
/// the system's language for the rest.
std::string describe_windows_error(unsigned long code);
#endif

}  // namespace kalvero
