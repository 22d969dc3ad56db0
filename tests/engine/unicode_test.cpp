#include "engine/core/unicode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

namespace kalvero::unicode {

// Lets failure messages name categories instead of showing their bytes.
void PrintTo(GeneralCategory category, std::ostream* os) {
    constexpr std::string_view names[] = {
        "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
        "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn",
    };
    *os << names[static_cast<std::size_t>(category)];
}

}  // namespace kalvero::unicode

namespace {

using kalvero::unicode::append_lower;
using kalvero::unicode::general_category;
using kalvero::unicode::GeneralCategory;
using kalvero::unicode::is_digit;
using kalvero::unicode::is_letter;

constexpr char32_t kCodePointLimit = 0x110000;

std::string utf8(std::u8string_view s) { return {s.begin(), s.end()}; }

std::string lower(char32_t cp) {
    std::string out;
    append_lower(out, cp);
    return out;
}

bool is_letter_category(GeneralCategory c) {
    using enum GeneralCategory;
    return c == Lu || c == Ll || c == Lt || c == Lm || c == Lo;
}

// Number of code points in U+0000..U+10FFFF for which `selected` holds, by general category.
template <typename Predicate>
std::map<GeneralCategory, std::size_t> count_by_category(Predicate selected) {
    std::array<std::size_t, static_cast<std::size_t>(GeneralCategory::Cn) + 1> counts{};
    for (char32_t cp = 0; cp < kCodePointLimit; ++cp) {
        if (selected(cp)) ++counts[static_cast<std::size_t>(general_category(cp))];
    }
    std::map<GeneralCategory, std::size_t> result;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] != 0) result[static_cast<GeneralCategory>(i)] = counts[i];
    }
    return result;
}

std::string hex(char32_t cp) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4) {
        if (cp >> shift != 0 || shift < 16) out.push_back(digits[(cp >> shift) & 0xF]);
    }
    return "U+" + out;  // U+00E4, U+1CCF0, U+110000
}

TEST(UnicodeTest, GeneralCategoryOfSingleCodePoints) {
    using enum GeneralCategory;
    struct Case {
        char32_t cp;
        GeneralCategory expected;
    };
    const Case cases[] = {
        // ASCII, one of each category it holds
        {U'\0', Cc},
        {U'\t', Cc},
        {0x7F, Cc},
        {U' ', Zs},
        {U'!', Po},
        {U'$', Sc},
        {U'(', Ps},
        {U')', Pe},
        {U'+', Sm},
        {U'-', Pd},
        {U'0', Nd},
        {U'9', Nd},
        {U'A', Lu},
        {U'Z', Lu},
        {U'^', Sk},
        {U'_', Pc},
        {U'a', Ll},
        {U'z', Ll},
        // Latin-1 and beyond
        {0x0080, Cc},
        {0x00A0, Zs},
        {0x00AB, Pi},
        {0x00BB, Pf},
        {0x00AD, Cf},
        {0x00B2, No},
        {0x00BD, No},
        {0x00E4, Ll},
        {0x00C4, Lu},
        {0x01C5, Lt},
        {0x02B0, Lm},
        {0x0308, Mn},
        {0x0903, Mc},
        {0x20DD, Me},
        {0x216B, Nl},
        {0x20AC, Sc},
        {0x00A9, So},
        {0x0663, Nd},
        {0x4E2D, Lo},
        // separators and invisible format characters
        {0x2028, Zl},
        {0x2029, Zp},
        {0x3000, Zs},
        {0x200B, Cf},
        {0xFEFF, Cf},
        {0xE0001, Cf},
        // surrogates and private use, first and last of their ranges
        {0xD800, Cs},
        {0xDFFF, Cs},
        {0xE000, Co},
        {0xF8FF, Co},
        {0xF0000, Co},
        {0x10FFFD, Co},
        // unassigned, noncharacters and values that are no code points
        {0x0378, Cn},
        {0x0379, Cn},
        {0xFFFE, Cn},
        {0xFFFF, Cn},
        {0x10FFFF, Cn},
        {0x110000, Cn},
        {0xFFFFFFFF, Cn},
        // edges of ranges: Meetei Mayek digits, Hangul syllables
        {0xABF9, Nd},
        {0xABFF, Cn},
        {0xAC00, Lo},
        {0xD7A3, Lo},
        {0xD7A4, Cn},
        // new in Unicode 16.0 (unassigned in 15.0)
        {0x1C89, Lu},
        {0x1C8A, Ll},
        {0x10D50, Lu},
        {0x10D70, Ll},
        {0x10D40, Nd},
        {0x1CCF0, Nd},
        {0x16D70, Nd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(general_category(c.cp), c.expected) << hex(c.cp);
    }
}

// Totals of every category over U+0000..U+10FFFF, as DerivedGeneralCategory.txt 16.0.0 states
// them. Any misplaced range boundary in the tables changes at least two of them.
TEST(UnicodeTest, CategoryTotalsOverAllCodePoints) {
    using enum GeneralCategory;
    const std::map<GeneralCategory, std::size_t> expected = {
        {Lu, 1858}, {Ll, 2258}, {Lt, 31},  {Lm, 404},  {Lo, 136477}, {Mn, 2020},   {Mc, 468}, {Me, 13},
        {Nd, 760},  {Nl, 236},  {No, 915}, {Pc, 10},   {Pd, 27},     {Ps, 79},     {Pe, 77},  {Pi, 12},
        {Pf, 10},   {Po, 640},  {Sm, 950}, {Sc, 63},   {Sk, 125},    {So, 7376},   {Zs, 17},  {Zl, 1},
        {Zp, 1},    {Cc, 65},   {Cf, 170}, {Cs, 2048}, {Co, 137468}, {Cn, 819533},
    };
    EXPECT_EQ(count_by_category([](char32_t) { return true; }), expected);
}

TEST(UnicodeTest, IsDigitForSingleCodePoints) {
    struct Case {
        char32_t cp;
        bool expected;
    };
    const Case cases[] = {
        {U'0', true},      {U'5', true},      {U'9', true},      {U'/', false},       {U':', false},   {U'a', false},
        {0x00B2, true},    {0x00B3, true},    {0x00B4, false},   {0x00B9, true},      {0x00BD, false}, {0x0663, true},
        {0x2460, true},    {0x2468, true},    {0x2469, false},   {0x216B, false},     {0x4E09, false}, {0x1CCF0, true},
        {0x1CCF9, true},   {0x1CCFA, false},  {0x10D40, true},   {0x16D79, true},     {0x1FBF9, true}, {0x1FBFA, false},
        {0x10FFFF, false}, {0x110000, false}, {0x110030, false}, {0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_digit(c.cp), c.expected) << hex(c.cp);
    }
}

// DerivedNumericType.txt 16.0.0 lists 760 code points of Numeric_Type Decimal, which are exactly
// the Nd ones, and 128 of Numeric_Type Digit.
TEST(UnicodeTest, DigitsAreDecimalAndDigitNumericTypes) {
    using enum GeneralCategory;
    const auto digits = count_by_category([](char32_t cp) { return is_digit(cp); });
    EXPECT_EQ(digits.at(Nd), 760u);
    std::size_t digit_only = 0;
    for (const auto& [category, count] : digits) digit_only += category == Nd ? 0 : count;
    EXPECT_EQ(digit_only, 128u);
}

TEST(UnicodeTest, IsLetterForSingleCodePoints) {
    struct Case {
        char32_t cp;
        bool expected;
    };
    const Case cases[] = {
        {U'A', true},   {U'Z', true},    {U'a', true},    {U'z', true},    {U'@', false},
        {U'[', false},  {U'`', false},   {U'{', false},   {U'1', false},   {U' ', false},
        {0x00E4, true}, {0x01C5, true},  {0x02B0, true},  {0x4E2D, true},  {0x0308, false},
        {0x00AA, true}, {0x00D7, false}, {0x216B, false}, {0x10D50, true}, {0x110041, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_letter(c.cp), c.expected) << hex(c.cp);
    }
}

TEST(UnicodeTest, IsLetterMatchesLetterCategoriesEverywhere) {
    std::size_t mismatches = 0;
    char32_t first_mismatch = 0;
    for (char32_t cp = 0; cp < kCodePointLimit; ++cp) {
        if (is_letter(cp) != is_letter_category(general_category(cp)) && mismatches++ == 0) {
            first_mismatch = cp;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at " << hex(first_mismatch);
}

TEST(UnicodeTest, AppendLowerOfSingleCodePoints) {
    struct Case {
        char32_t cp;
        std::u8string_view expected;
    };
    const Case cases[] = {
        {U'A', u8"a"},
        {U'Z', u8"z"},
        {U'a', u8"a"},
        {U'@', u8"@"},
        {U'[', u8"["},
        {U'\0', std::u8string_view(u8"\0", 1)},
        {0x00C0, u8"à"},  // first non-ASCII mapping
        {0x00C4, u8"ä"},
        {0x00D7, u8"×"},        // between À and Þ, not a letter
        {0x00DF, u8"ß"},        // unconditional entry mapping ß to itself
        {0x0130, u8"i\u0307"},  // İ: the one mapping to two code points
        {0x03A3, u8"σ"},        // final sigma is conditional and not applied
        {0x01C5, u8"ǆ"},        // title case
        {0x1F88, u8"ᾀ"},        // title case with prosgegrammeni
        {0x1E9E, u8"ß"},
        {0x2126, u8"ω"},            // ohm sign
        {0x212A, u8"k"},            // Kelvin sign lowers into ASCII
        {0x216B, u8"ⅻ"},            // roman numeral, 3-byte UTF-8
        {0x24B6, u8"ⓐ"},            // circled letter (So)
        {0x1C89, u8"\u1C8A"},       // new in 16.0
        {0x10400, u8"\U00010428"},  // Deseret, 4-byte UTF-8
        {0x10D50, u8"\U00010D70"},  // Garay, new in 16.0
        {0x1E921, u8"\U0001E943"},  // Adlam: last mapping of the table
        {0x1E922, u8"\U0001E922"},  // after the last mapping
        {0x4E2D, u8"中"},
        {0x10FFFF, u8"\U0010FFFF"},
        {0xD800, u8"\uFFFD"},  // surrogates and values above U+10FFFF have no UTF-8 form
        {0x110000, u8"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lower(c.cp), utf8(c.expected)) << hex(c.cp);
    }
}

TEST(UnicodeTest, AppendLowerKeepsWhatIsAlreadyThere) {
    std::string out = "x\xC3\xA4";
    append_lower(out, 0x0130);
    append_lower(out, U'Q');
    EXPECT_EQ(out, utf8(u8"xäi\u0307q"));
}

// The lower-case mapping of Unicode 16.0 changes 1460 code points: 1387 Lu, 31 Lt, 26 circled
// letters (So) and 16 roman numerals (Nl). Lower-case letters map to themselves.
TEST(UnicodeTest, LowerChangesUpperAndTitleCaseAndLittleElse) {
    const auto changed = count_by_category([](char32_t cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // no UTF-8 form to compare with
        std::string unchanged;
        // A code point as UTF-8, built without the code under test.
        if (cp < 0x80) {
            unchanged += static_cast<char>(cp);
        } else if (cp < 0x800) {
            unchanged += static_cast<char>(0xC0 | (cp >> 6));
            unchanged += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            unchanged += static_cast<char>(0xE0 | (cp >> 12));
            unchanged += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            unchanged += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            unchanged += static_cast<char>(0xF0 | (cp >> 18));
            unchanged += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            unchanged += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            unchanged += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return lower(cp) != unchanged;
    });
    using enum GeneralCategory;
    const std::map<GeneralCategory, std::size_t> expected = {{Lu, 1387}, {Lt, 31}, {So, 26}, {Nl, 16}};
    EXPECT_EQ(changed, expected);
}

}  // namespace
