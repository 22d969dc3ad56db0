#include "engine/core/text.h"

#include <algorithm>

#include "engine/core/unicode.h"

namespace kalvero::text {

bool is_trim_char(char32_t cp) noexcept {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
    if (cp < 0x85) return false;
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// Start of the code point that ends just before byte `end`.
std::size_t previous_start(std::string_view s, std::size_t end) noexcept {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

std::string_view trim_slow(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_trim_char(next_code_point(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = previous_start(s, end);
        std::size_t probe = start;
        if (!is_trim_char(next_code_point(s, probe))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

namespace {

bool is_escaped_category(char32_t cp) noexcept {
    using unicode::GeneralCategory;
    switch (unicode::general_category(cp)) {
        case GeneralCategory::Cc:
        case GeneralCategory::Cf:
        case GeneralCategory::Cn:
        case GeneralCategory::Co:
        case GeneralCategory::Zs:
        case GeneralCategory::Zl:
        case GeneralCategory::Zp: return true;
        default: return false;
    }
}

void append_hex(std::string& out, char32_t value, int digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(HEX[(value >> shift) & 0xF]);
}

// Appends one character of a value as a message shows it inside `quote`.
void append_shown(std::string& out, char32_t cp, char quote) {
    if (cp == '\\' || cp == static_cast<char32_t>(quote)) {
        out.push_back('\\');
        out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
        out.append("\\t");
    } else if (cp == '\n') {
        out.append("\\n");
    } else if (cp == '\r') {
        out.append("\\r");
    } else if (is_escaped_in_quoted_form(cp)) {
        out.push_back('\\');
        // \xHH below U+0100, \uHHHH below U+10000, \UHHHHHHHH above.
        const int digits = cp < 0x100 ? 2 : cp < 0x10000 ? 4 : 8;
        out.push_back(digits == 2 ? 'x' : digits == 4 ? 'u' : 'U');
        append_hex(out, cp, digits);
    } else {
        char utf8[4];
        out.append(utf8, unicode::encode_utf8(cp, utf8));
    }
}

}  // namespace

bool is_escaped_in_quoted_form(char32_t cp) noexcept { return cp != ' ' && is_escaped_category(cp); }

std::string quoted_form(std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t pos = 0; pos < s.size();) append_shown(out, next_code_point(s, pos), quote);
    out.push_back(quote);
    return out;
}

namespace {

// The bytes of a text's lower-case mapping, made a code point at a time: a comparison stops at the
// first difference, and a sort compares each name many times.
class LoweredBytes {
public:
    explicit LoweredBytes(std::string_view s) : s_(s) {}

    // The next byte, or -1 at the end.
    int next() {
        if (at_ == lowered_.size()) {
            if (pos_ == s_.size()) return -1;  // the end sorts before every byte
            lowered_.clear();
            at_ = 0;
            unicode::append_lower(lowered_, next_code_point(s_, pos_));
        }
        return static_cast<unsigned char>(lowered_[at_++]);
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    std::string lowered_;  // the lower-case mapping of the last code point: one to three of them
    std::size_t at_ = 0;
};

}  // namespace

int compare_lowered(std::string_view a, std::string_view b) {
    // Names are mostly ASCII: their common ASCII start is compared without the tables.
    std::size_t i = 0;
    for (const std::size_t n = std::min(a.size(), b.size()); i < n; ++i) {
        const auto p = static_cast<unsigned char>(a[i]);
        const auto q = static_cast<unsigned char>(b[i]);
        if ((p | q) & 0x80) break;  // either byte beyond ASCII
        if (p != q && unicode::lower_ascii(p) != unicode::lower_ascii(q))
            return static_cast<int>(unicode::lower_ascii(p)) - static_cast<int>(unicode::lower_ascii(q));
    }
    // UTF-8 bytes sort as their code points do.
    LoweredBytes x(a.substr(i));
    LoweredBytes y(b.substr(i));
    for (;;) {
        const int p = x.next();
        const int q = y.next();
        if (p != q || p < 0) return p - q;
    }
}

}  // namespace kalvero::text
