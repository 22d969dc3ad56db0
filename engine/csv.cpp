#include "engine/csv.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Eight bytes at a time: a mask with the high bit set in the first byte equal to `c` (bytes after
// the first match may be marked falsely, which the callers never look at).
constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

inline std::uint64_t bytes_equal(std::uint64_t chunk, unsigned char c) noexcept {
    const std::uint64_t x = chunk ^ (ONES * c);
    return (x - ONES) & ~x & HIGHS;
}

inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    return chunk;
}

constexpr bool NATIVE_LITTLE_ENDIAN = std::endian::native == std::endian::little;

// The end of an unquoted value: the next ";", CR or LF, or the end of the text. Notes whether a
// double quote came before it.
inline std::size_t scan_value(std::string_view text, std::size_t pos, bool& saw_quote) noexcept {
    const std::size_t n = text.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor allows it.
    const __m128i separator = _mm_set1_epi8(SEPARATOR);
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i quote = _mm_set1_epi8('"');
    while (pos + 16 <= n) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(chunk, separator),
                                          _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        const unsigned end_mask = static_cast<unsigned>(_mm_movemask_epi8(ends));
        const unsigned quote_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote)));
        if (end_mask != 0) {
            const int first = std::countr_zero(end_mask);
            if (quote_mask & ((1U << first) - 1)) saw_quote = true;
            return pos + static_cast<std::size_t>(first);
        }
        if (quote_mask != 0) saw_quote = true;
        pos += 16;
    }
#else
    if constexpr (NATIVE_LITTLE_ENDIAN) {
        while (pos + 8 <= n) {
            const std::uint64_t chunk = load8(text.data() + pos);
            const std::uint64_t ends =
                bytes_equal(chunk, SEPARATOR) | bytes_equal(chunk, '\r') | bytes_equal(chunk, '\n');
            const std::uint64_t quotes = bytes_equal(chunk, '"');
            if (ends != 0) {
                // Only the lowest marked byte of each mask is sure to be a match.
                if (quotes != 0 && std::countr_zero(quotes) < std::countr_zero(ends)) saw_quote = true;
                return pos + static_cast<std::size_t>(std::countr_zero(ends) / 8);
            }
            if (quotes != 0) saw_quote = true;
            pos += 8;
        }
    }
#endif
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (; pos < n && !VALUE_END[p[pos]]; ++pos)
        if (p[pos] == '"') saw_quote = true;
    return pos;
}

}  // namespace

bool needs_quotes(std::string_view value) noexcept {
    std::size_t pos = 0;
    if constexpr (NATIVE_LITTLE_ENDIAN) {
        for (; pos + 8 <= value.size(); pos += 8) {
            const std::uint64_t chunk = load8(value.data() + pos);
            if ((bytes_equal(chunk, SEPARATOR) | bytes_equal(chunk, '\r') | bytes_equal(chunk, '\n') |
                 bytes_equal(chunk, '"')) != 0)
                return true;
        }
    }
    for (; pos < value.size(); ++pos)
        if (NEEDS_QUOTES[static_cast<unsigned char>(value[pos])]) return true;
    return false;
}

namespace {

// Moves past the line end at `pos`; CR LF is one line end, LF CR two.
inline void skip_line_end(std::string_view text, std::size_t& pos) noexcept {
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
        pos += 2;
    else
        ++pos;
}

}  // namespace

bool Reader::next(Record& record) {
    record.values.clear();
    record.buffer.clear();
    record.buffered.clear();
    record.blank = false;
    record.unclosed_quote = false;
    record.plain = false;
    const std::string_view text = text_;
    const std::size_t n = text.size();
    std::size_t pos = pos_;
    if (pos >= n) return false;

    if (text[pos] == '\r' || text[pos] == '\n') {
        record.blank = true;
        skip_line_end(text, pos);
        pos_ = pos;
        return true;
    }

#if defined(__SSE2__)
    // Most records hold no double quote at all: their values end at the marks of a 16-byte block,
    // one block after the other. At the first double quote, or near the end of the text, the
    // record is read again value by value below.
    {
        const std::size_t start = pos;
        const __m128i separator = _mm_set1_epi8(SEPARATOR);
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i quote_char = _mm_set1_epi8('"');
        std::size_t value_start = pos;
        for (std::size_t block = pos; block + 16 <= n; block += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + block));
            unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                _mm_cmpeq_epi8(chunk, separator), _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)))));
            const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote_char)));
            while (ends != 0) {
                const unsigned bit = static_cast<unsigned>(std::countr_zero(ends));
                if (quotes & ((1U << bit) - 1)) break;
                const std::size_t end = block + bit;
                record.values.emplace_back(text.data() + value_start, end - value_start);
                if (text[end] == SEPARATOR) {
                    value_start = end + 1;
                    ends &= ends - 1;
                    continue;
                }
                pos = end;
                skip_line_end(text, pos);
                pos_ = pos;
                record.plain = true;
                return true;
            }
            if (quotes != 0) break;  // a double quote before the record's end
        }
        record.values.clear();
        pos = start;
    }
#endif

    bool saw_quote = false;
    for (;;) {
        if (pos < n && text[pos] == '"') {
            const std::size_t offset = record.buffer.size();
            ++pos;
            for (;;) {
                const void* hit = std::memchr(text.data() + pos, '"', n - pos);
                if (hit == nullptr) {
                    // The quote never closes: the value takes the rest of the text.
                    record.buffer.append(text.data() + pos, n - pos);
                    pos = n;
                    record.unclosed_quote = true;
                    break;
                }
                const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
                record.buffer.append(text.data() + pos, quote - pos);
                if (quote + 1 < n && text[quote + 1] == '"') {
                    record.buffer.push_back('"');
                    pos = quote + 2;
                    continue;
                }
                pos = quote + 1;
                // Whatever follows the closing quote belongs to the value as it stands.
                const std::size_t end = scan_value(text, pos, saw_quote);
                record.buffer.append(text.data() + pos, end - pos);
                pos = end;
                break;
            }
            record.buffered.push_back({record.values.size(), offset, record.buffer.size() - offset});
            record.values.emplace_back();
        } else {
            const std::size_t end = scan_value(text, pos, saw_quote);
            record.values.emplace_back(text.data() + pos, end - pos);
            pos = end;
        }
        if (pos >= n) break;
        if (text[pos] == SEPARATOR) {
            ++pos;
            continue;
        }
        skip_line_end(text, pos);
        break;
    }
    pos_ = pos;
    if (record.buffered.empty()) {
        // Unquoted values never hold ";", CR or LF: without a double quote nothing needs quoting.
        record.plain = !saw_quote;
        return true;
    }
    for (const auto& b : record.buffered)
        record.values[b.index] = std::string_view(record.buffer).substr(b.offset, b.length);
    return true;
}

namespace {

// The next double quote, CR or LF from `pos`, or the end of the text.
inline std::size_t scan_record_marks(std::string_view text, std::size_t pos) noexcept {
    const std::size_t n = text.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (pos + 16 <= n) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote),
                                          _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(mask));
        pos += 16;
    }
#endif
    while (pos < n && text[pos] != '"' && text[pos] != '\r' && text[pos] != '\n') ++pos;
    return pos;
}

}  // namespace

std::size_t count_records(std::string_view text) noexcept {
    // Only line ends outside quoted values matter, and a double quote opens a quoted value only at
    // the start of a value: the separators themselves need not be looked at.
    const std::size_t n = text.size();
    std::size_t line_ends = 0;
    std::size_t after_last_end = 0;
    std::size_t pos = 0;
    while ((pos = scan_record_marks(text, pos)) < n) {
        const char c = text[pos];
        if (c != '"') {
            ++line_ends;
            pos += (c == '\r' && pos + 1 < n && text[pos + 1] == '\n') ? 2 : 1;
            after_last_end = pos;
            continue;
        }
        const char before = pos == 0 ? '\n' : text[pos - 1];
        ++pos;
        if (before != SEPARATOR && before != '\r' && before != '\n') continue;  // an ordinary character
        for (;;) {
            const void* hit = std::memchr(text.data() + pos, '"', n - pos);
            if (hit == nullptr) return line_ends + 1;  // the quote never closes: one last record
            pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
            if (pos < n && text[pos] == '"') {
                ++pos;
                continue;
            }
            break;
        }
    }
    return line_ends + (after_last_end < n ? 1 : 0);
}

char* write_quoted(char* out, std::string_view value) noexcept {
    *out++ = '"';
    for (const char c : value) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    *out++ = '"';
    return out;
}

void append_value(std::string& out, std::string_view value) {
    const std::size_t used = out.size();
    out.resize(used + 2 * value.size() + 2);
    out.resize(static_cast<std::size_t>(write_value(out.data() + used, value) - out.data()));
}

}  // namespace kalvero::csv
