#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kalvero {

/// A failure meant for the user: one German message text. A failure raised on top of another one
/// (a record number added to a lesson-slot failure) keeps the first one as its cause.
class KonverterError : public std::runtime_error {
public:
    explicit KonverterError(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}

    /// The failure this one was raised for, or null.
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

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
