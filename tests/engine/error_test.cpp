#include "engine/core/error.h"
#include "engine/files/system_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>

namespace kalvero {
namespace {

#ifdef _WIN32
// On Windows the system category holds Windows error codes (windows_test.cpp): errno values come in
// the generic one.
const std::error_category& ERRNO_SYSTEM = std::generic_category();
#else
const std::error_category& ERRNO_SYSTEM = std::system_category();
#endif

TEST(ErrorTest, SystemErrorsAreDescribedInGerman) {
    // Both categories that carry errno values get the German text.
    struct Case {
        std::error_code error;
        std::string text;
    };
    const Case cases[] = {
        {std::error_code(ENOENT, std::generic_category()), "Datei oder Ordner nicht gefunden"},
        {std::error_code(EACCES, ERRNO_SYSTEM), "Keine Berechtigung"},
        {std::make_error_code(std::errc::no_space_on_device), "Auf dem Datenträger ist kein Platz mehr"},
        {std::error_code(ELOOP, ERRNO_SYSTEM), "Zu viele Ebenen symbolischer Verknüpfungen (vielleicht eine Schleife)"},
        {std::error_code(ETXTBSY, std::generic_category()), "Die Datei wird gerade ausgeführt"},
        {std::error_code(ENXIO, std::generic_category()), "Kein solches Gerät und keine solche Adresse"},
        {std::error_code(EPIPE, ERRNO_SYSTEM), "Die Pipe ist geschlossen: niemand liest mehr"},
        // A number without a German text of its own still gets no English one.
        {std::error_code(4242, ERRNO_SYSTEM), "Systemfehler Nummer 4242"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.message());
        EXPECT_EQ(describe_error(c.error), c.text);
        EXPECT_EQ(describe_errno(c.error.value()), c.text);
    }
}

TEST(ErrorTest, ErrorsOfOtherCategoriesKeepTheirOwnText) {
    const std::error_code other = std::make_error_code(std::future_errc::broken_promise);
    EXPECT_EQ(describe_error(other), other.message());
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
