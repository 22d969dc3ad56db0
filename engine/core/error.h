#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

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

}  // namespace kalvero
