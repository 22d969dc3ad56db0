#include "engine/core/unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// The tables live in unicode_tables.cpp, which tools/gen_unicode_tables.py writes from the data in
// third_party/unicode-16.0.0. These declarations must match the definitions printed there.
namespace kalvero::unicode::tables {
std::span<const GeneralCategory, 0x80> ascii_categories() noexcept;
std::span<const char32_t> category_starts() noexcept;
std::span<const GeneralCategory> category_values() noexcept;
std::span<const char32_t> digit_bounds() noexcept;
std::span<const char32_t> lower_keys() noexcept;
std::span<const std::uint16_t> lower_offsets() noexcept;
std::span<const char32_t> lower_values() noexcept;
}  // namespace kalvero::unicode::tables

namespace kalvero::unicode {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kReplacementCharacter = 0xFFFD;

constexpr bool is_ascii(char32_t cp) noexcept { return cp < 0x80; }

constexpr bool is_surrogate(char32_t cp) noexcept { return cp >= 0xD800 && cp <= 0xDFFF; }

constexpr bool is_letter_category(GeneralCategory category) noexcept {
    return category <= GeneralCategory::Lo;  // Lu, Ll, Lt, Lm, Lo come first
}

// Category of a code point: the range whose start is the last one not above cp. The first range
// starts at U+0000, so there always is one; the last, from the noncharacter U+10FFFE on, is
// unassigned (Cn) and takes every value above U+10FFFF as well.
GeneralCategory category_from_ranges(char32_t cp) noexcept {
    const auto starts = tables::category_starts();
    const auto after = std::upper_bound(starts.begin(), starts.end(), cp);
    const auto index = static_cast<std::size_t>(after - starts.begin()) - 1;
    return tables::category_values()[index];
}

}  // namespace

std::size_t encode_utf8(char32_t cp, char (&out)[4]) noexcept {
    if (is_surrogate(cp) || cp > kMaxCodePoint) cp = kReplacementCharacter;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

GeneralCategory general_category(char32_t cp) noexcept {
    if (is_ascii(cp)) return tables::ascii_categories()[cp];
    return category_from_ranges(cp);
}

bool is_letter_from_tables(char32_t cp) noexcept { return is_letter_category(category_from_ranges(cp)); }

bool is_digit_from_tables(char32_t cp) noexcept {
    // The bounds alternate between the start of a run of digits and the first code point after
    // it, so cp lies in a run exactly when an odd number of bounds is not above it.
    const auto bounds = tables::digit_bounds();
    const auto after = std::upper_bound(bounds.begin(), bounds.end(), cp);
    return (after - bounds.begin()) % 2 == 1;
}

void append_lower(std::string& out, char32_t cp) {
    if (is_ascii(cp)) {
        out.push_back(static_cast<char>(lower_ascii(cp)));
        return;
    }
    const auto keys = tables::lower_keys();
    const auto found = std::lower_bound(keys.begin(), keys.end(), cp);
    if (found == keys.end() || *found != cp) {
        char utf8[4];
        out.append(utf8, encode_utf8(cp, utf8));
        return;
    }
    const auto index = static_cast<std::size_t>(found - keys.begin());
    const auto offsets = tables::lower_offsets();
    const auto values = tables::lower_values();
    for (std::size_t i = offsets[index]; i < offsets[index + 1]; ++i) {
        char utf8[4];
        out.append(utf8, encode_utf8(values[i], utf8));
    }
}

}  // namespace kalvero::unicode
