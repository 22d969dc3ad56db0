#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Code-point work on UTF-8 text. Every function expects valid UTF-8, which is what decoding yields.
namespace kalvero::text {

/// Decodes the code point that starts at byte `pos` and moves `pos` behind it. Inline: class names
/// and trimmed ends are decoded a code point at a time, and nearly all of them are ASCII.
inline char32_t next_code_point(std::string_view s, std::size_t& pos) noexcept {
    const auto lead = static_cast<unsigned char>(s[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (pos + length > s.size()) length = s.size() - pos;
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos += length;
    return cp;
}

/// True for the characters that trimming removes (tabs to carriage return, U+001C–U+001F, space,
/// U+0085, no-break space, the Unicode spaces, line and paragraph separators, U+3000 …).
bool is_trim_char(char32_t cp) noexcept;

std::string_view trim_slow(std::string_view s) noexcept;

/// The text without trim characters at either end.
inline std::string_view trim(std::string_view s) noexcept {
    // Values usually start and end with a printable ASCII character other than space.
    if (s.empty()) return s;
    const auto plain = [](char c) { return static_cast<unsigned char>(c) - 0x21U < 0x5EU; };
    if (plain(s.front()) && plain(s.back())) return s;
    return trim_slow(s);
}

/// The text as messages show a value: 'Ma', "it's", with escapes for backslashes, the quote in use,
/// tab/line breaks and invisible or unassigned characters ('\xa0', '\u200b').
std::string quoted_form(std::string_view s);

/// True for a character that quoted_form writes as an escape: a control or format character (a line
/// break, ESC, the right-to-left override U+202E), an unassigned or private-use one, and every
/// separator but the space. Such a character shown as it is breaks a line or drives a terminal.
bool is_escaped_in_quoted_form(char32_t cp) noexcept;

/// Compares the full Unicode lower-case mappings of two texts code point by code point (no locale
/// collation): negative, zero or positive. Bio and bio compare equal; İ compares equal to i + U+0307.
int compare_lowered(std::string_view a, std::string_view b);

}  // namespace kalvero::text
