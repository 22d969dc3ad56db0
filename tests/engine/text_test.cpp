#include "engine/core/text.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "engine/core/unicode.h"

namespace kalvero::text {
namespace {

struct Case {
    std::string input;
    std::string expected;
};

TEST(TextTest, TrimRemovesExactlyTheWhitespaceSet) {
    const Case cases[] = {
        {"", ""},
        {"Ma", "Ma"},
        {"  Ma  ", "Ma"},
        {"\t\n\v\f\rMa\r\n", "Ma"},
        {"\x1c\x1d\x1e\x1fMa", "Ma"},
        {"\u0085\u00a0\u1680Ma\u2000\u2005\u200a", "Ma"},
        {"\u2028\u2029\u202f\u205f\u3000Ma\u3000", "Ma"},
        {" a b ", "a b"},
        {"   ", ""},
        // Zero-width space, soft hyphen and U+FEFF are not whitespace here.
        {"\u200bMa\u200b", "\u200bMa\u200b"},
        {"\u00adMa", "\u00adMa"},
        {"\ufeff Ma ", "\ufeff Ma"},
        {"\x01Ma", "\x01Ma"},
        {"Mä ", "Mä"},
        {" ä", "ä"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << '"' << c.input << '"';
}

TEST(TextTest, TrimKeepsBytesThatAreNoUtf8AndStaysInsideTheText) {
    // Values are views into the whole text: what comes before a value ("x " here) is no part of it.
    // Stray continuation bytes at the start stop the walk back from the end at the value's first byte.
    const Case cases[] = {
        {"\x80\x80 ", "\x80\x80"},
        {"\xbf\t", "\xbf"},
        {"\x80\x80\xc2\xa0", "\x80\x80"},
        {"Ma\xe2\x80", "Ma\xe2\x80"},  // a sequence cut off at the end
    };
    for (const auto& c : cases) {
        const std::string text = "x " + c.input;
        EXPECT_EQ(trim(std::string_view(text).substr(2)), c.expected) << ::testing::PrintToString(c.input);
    }
}

TEST(TextTest, QuotedFormEscapesInvisibleAndQuoteCharacters) {
    const Case cases[] = {
        {"16", "'16'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"a\"b", "'a\"b'"},
        {"a\"b'c", "'a\"b\\'c'"},
        {"a\\b", "'a\\\\b'"},
        {"\t\n\r", "'\\t\\n\\r'"},
        {"a b", "'a b'"},
        {"\u00a0", "'\\xa0'"},
        {std::string("\0", 1), "'\\x00'"},
        {"\x7f\u0085\u00ad", "'\\x7f\\x85\\xad'"},
        {"\u200b\ufeff\u3000\u2028\u2029", "'\\u200b\\ufeff\\u3000\\u2028\\u2029'"},
        {"\ue000\u0378", "'\\ue000\\u0378'"},
        {"\U000e0001\U0010ffff", "'\\U000e0001\\U0010ffff'"},
        {"Ökonomie ä\u0308 €😀", "'Ökonomie ä\u0308 €😀'"},
        {"2\u00bd", "'2\u00bd'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_form(c.input), c.expected) << c.input;
}

TEST(TextTest, CodePointsRoundTripThroughUtf8) {
    struct Encoding {
        char32_t cp;
        std::string utf8;
    };
    // Each length's first and last code point; what has no UTF-8 form becomes U+FFFD.
    const Encoding cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0xE4, "\xc3\xa4"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x20AC, "\xe2\x82\xac"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1F600, "\xf0\x9f\x98\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0xD800, "\xef\xbf\xbd"},
        {0xDFFF, "\xef\xbf\xbd"},
        {0x110000, "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        char buffer[4];
        const std::string encoded(buffer, unicode::encode_utf8(c.cp, buffer));
        EXPECT_EQ(encoded, c.utf8) << static_cast<std::uint32_t>(c.cp);
        std::size_t pos = 0;
        if (c.utf8 != "\xef\xbf\xbd") {
            EXPECT_EQ(next_code_point(encoded, pos), c.cp);
        }
    }
}

TEST(TextTest, ComparesByTheFullLowerCaseMappingCodePointByCodePoint) {
    struct Order {
        std::string_view a, b;
        int sign;
    };
    const Order cases[] = {
        {"Ökonomie BIO", "ökonomie bio", 0},
        {"Bio", "bio", 0},
        {"\u0130", "i\u0307", 0},  // İ lower-cases to two code points
        {"\u0130", "i", 1},
        {"\u03a3", "\u03c3", 0},
        {"ß", "ss", 1},                // no folding: ß stays U+00DF, after s
        {"Zeichnen", "Ökonomie", -1},  // code points, no collation: ö after z
        {"Ast", "bio", -1},
        {"bio", "Ch", -1},
        {"Ma", "Mat", -1},
        {"", "a", -1},
        {"", "", 0},
        {"ÄB", "äc", -1},
        {"\u00e9", "\u00e8", 1},
        // A NUL byte is a character like any other, also past the ASCII start.
        {std::string_view("\u00e4\0b", 4), std::string_view("\u00c4\0c", 4), -1},
        {std::string_view("a\0B", 3), std::string_view("a\0b", 3), 0},
    };
    for (const Order& c : cases) {
        const int forward = compare_lowered(c.a, c.b);
        const int backward = compare_lowered(c.b, c.a);
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ((backward > 0) - (backward < 0), -c.sign) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace kalvero::text
