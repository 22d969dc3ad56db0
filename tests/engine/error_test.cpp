#include "engine/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>

namespace kalvero {
namespace {

TEST(ErrorTest, SystemErrorsReachTheUserInGerman) {
    struct Case {
        std::error_code error;
        std::string text;
    };
    const Case cases[] = {
        {std::error_code(ENOENT, std::generic_category()), "Datei oder Ordner nicht gefunden"},
        {std::error_code(EACCES, std::system_category()), "Keine Berechtigung"},
        {std::error_code(ELOOP, std::system_category()),
         "Zu viele Ebenen symbolischer Verknüpfungen (vielleicht eine Schleife)"},
        {std::error_code(ENXIO, std::generic_category()), "Kein solches Gerät und keine solche Adresse"},
        {std::error_code(EPIPE, std::system_category()), "Die Pipe ist geschlossen: niemand liest mehr"},
        // A number without a German text of its own still gets no English one.
        {std::error_code(4242, std::system_category()), "Systemfehler Nummer 4242"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.message());
        EXPECT_EQ(describe_error(c.error), c.text);
        EXPECT_EQ(describe_errno(c.error.value()), c.text);
    }
}

TEST(ErrorTest, ErrorsOfOtherCategoriesKeepTheirOwnText) {
    const std::error_code error = std::make_error_code(std::future_errc::broken_promise);
    EXPECT_EQ(describe_error(error), error.message());
}

}  // namespace
}  // namespace kalvero
