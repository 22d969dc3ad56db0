#pragma once

// Checks of the failures the engine raises for the user: one KonverterError with one German text.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "engine/core/error.h"

namespace kalvero::test {

/// The message of the KonverterError that `action` throws; anything else in angle brackets: "<nothing
/// thrown>", or the type and text of another exception.
inline std::string konverter_error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const KonverterError& error) {
        return error.what();
    } catch (const std::exception& other) {
        return std::string("<") + typeid(other).name() + " thrown: " + other.what() + ">";
    } catch (...) {
        return "<something thrown that is no std::exception>";
    }
    return "<nothing thrown>";
}

/// The predicate of EXPECT_KONVERTER_ERROR.
inline ::testing::AssertionResult konverter_error_is(const char* action_text, const char*,
                                                     const std::function<void()>& action, std::string_view expected) {
    const std::string actual = konverter_error_of(action);
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << action_text << "\n    gave: " << ::testing::PrintToString(actual)
                                         << "\nexpected: " << ::testing::PrintToString(std::string(expected));
}

}  // namespace kalvero::test

/// Expects `statement` to throw a KonverterError with exactly `message`; reports what came instead.
#define EXPECT_KONVERTER_ERROR(statement, message) \
    EXPECT_PRED_FORMAT2(                           \
        ::kalvero::test::konverter_error_is, [&] { statement; }, message)
