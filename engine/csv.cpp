#include "csv.h"

#include <array>
#include <cstring>

namespace kalvero::csv {

namespace {

// Characters that end an unquoted value.
constexpr std::array<bool, 256> make_value_end() {
    std::array<bool, 256> table{};
    table[static_cast<unsigned char>(SEPARATOR)] = true;
    table['\r'] = true;
    table['\n'] = true;
    return table;
}
constexpr std::array<bool, 256> VALUE_END = make_value_end();

// Characters that force a written value into quotes.
constexpr std::array<bool, 256> make_needs_quotes() {
    std::array<bool, 256> table = make_value_end();
    table['"'] = true;
    return table;
}
constexpr std::array<bool, 256> NEEDS_QUOTES = make_needs_quotes();

inline std::size_t scan_to_value_end(std::string_view text, std::size_t pos) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    while (pos < n && !VALUE_END[p[pos]]) ++pos;
    return pos;
}

// Moves past the line end at `pos`; CR LF is one line end, LF CR two.
inline void skip_line_end(std::string_view text, std::size_t& pos) noexcept {
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') pos += 2;
    else ++pos;
}

}  // namespace

bool Reader::next(Record& record) {
    record.values.clear();
    record.buffer.clear();
    record.buffered.clear();
    record.blank = false;
    record.unclosed_quote = false;
    const std::size_t n = text_.size();
    if (pos_ >= n) return false;

    if (text_[pos_] == '\r' || text_[pos_] == '\n') {
        record.blank = true;
        skip_line_end(text_, pos_);
        return true;
    }

    for (;;) {
        if (pos_ < n && text_[pos_] == '"') {
            const std::size_t offset = record.buffer.size();
            ++pos_;
            for (;;) {
                const void* hit = std::memchr(text_.data() + pos_, '"', n - pos_);
                if (hit == nullptr) {
                    // The quote never closes: the value takes the rest of the text.
                    record.buffer.append(text_.data() + pos_, n - pos_);
                    pos_ = n;
                    record.unclosed_quote = true;
                    break;
                }
                const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
                record.buffer.append(text_.data() + pos_, quote - pos_);
                if (quote + 1 < n && text_[quote + 1] == '"') {
                    record.buffer.push_back('"');
                    pos_ = quote + 2;
                    continue;
                }
                pos_ = quote + 1;
                // Whatever follows the closing quote belongs to the value as it stands.
                const std::size_t end = scan_to_value_end(text_, pos_);
                record.buffer.append(text_.data() + pos_, end - pos_);
                pos_ = end;
                break;
            }
            record.buffered.push_back({record.values.size(), offset, record.buffer.size() - offset});
            record.values.emplace_back();
        } else {
            const std::size_t end = scan_to_value_end(text_, pos_);
            record.values.push_back(text_.substr(pos_, end - pos_));
            pos_ = end;
        }
        if (pos_ >= n) break;
        if (text_[pos_] == SEPARATOR) {
            ++pos_;
            continue;
        }
        skip_line_end(text_, pos_);
        break;
    }
    for (const auto& b : record.buffered)
        record.values[b.index] = std::string_view(record.buffer).substr(b.offset, b.length);
    return true;
}

std::size_t count_records(std::string_view text) noexcept {
    const std::size_t n = text.size();
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < n) {
        // pos is at the start of a record.
        ++count;
        bool value_start = true;
        for (;;) {
            if (pos >= n) return count;
            const char c = text[pos];
            if (value_start && c == '"') {
                ++pos;
                for (;;) {
                    const void* hit = std::memchr(text.data() + pos, '"', n - pos);
                    if (hit == nullptr) return count;
                    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
                    if (pos < n && text[pos] == '"') {
                        ++pos;
                        continue;
                    }
                    break;
                }
                value_start = false;
                continue;
            }
            if (c == SEPARATOR) {
                value_start = true;
                ++pos;
                continue;
            }
            if (c == '\r' || c == '\n') {
                skip_line_end(text, pos);
                break;
            }
            value_start = false;
            pos = scan_to_value_end(text, pos);
        }
    }
    return count;
}

void append_value(std::string& out, std::string_view value) {
    bool quote = false;
    for (const char c : value) {
        if (NEEDS_QUOTES[static_cast<unsigned char>(c)]) {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (const char c : value) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace kalvero::csv
