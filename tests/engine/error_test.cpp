#include "engine/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <ios>

namespace kalvero {
namespace {

TEST(ErrorTest, SystemErrorsAreDescribedInGerman) {
    // Both categories that carry errno values get the German text; any other keeps its own.
    EXPECT_EQ(describe_error(std::error_code(ENOENT, std::generic_category())), "Datei oder Ordner nicht gefunden");
#ifndef _WIN32
    // On Windows the system category holds Windows error codes (tested in windows_test.cpp).
    EXPECT_EQ(describe_error(std::error_code(EACCES, std::system_category())), "Keine Berechtigung");
#endif
    EXPECT_EQ(describe_error(std::make_error_code(std::errc::no_space_on_device)),
              "Auf dem Datenträger ist kein Platz mehr");
    const std::error_code other = std::make_error_code(std::future_errc::broken_promise);
    EXPECT_EQ(describe_error(other), other.message());
    EXPECT_EQ(describe_errno(ELOOP), "Zu viele Ebenen symbolischer Verknüpfungen");
    EXPECT_EQ(describe_errno(ETXTBSY), "Die Datei wird gerade ausgeführt");
}

TEST(ErrorTest, AFailureKeepsItsCause) {
    const KonverterError first("Erster Fehler");
    const KonverterError second("Zweiter Fehler", std::make_exception_ptr(first));
    EXPECT_FALSE(first.cause());
    ASSERT_TRUE(second.cause());
    EXPECT_THROW(std::rethrow_exception(second.cause()), KonverterError);
}

}  // namespace
}  // namespace kalvero
