#include "engine/core/csv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kalvero::csv {

namespace {

#if defined(__SSE2__)
// The bytes a block scan looks at in one step.
constexpr std::size_t BLOCK = sizeof(__m128i);
#endif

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

// The end of an unquoted value: the next ";", CR or LF, or the end of the text. Notes whether a
// double quote came before it.
inline std::size_t scan_value(std::string_view text, std::size_t pos, bool& saw_quote) noexcept {
    const std::size_t n = text.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (; pos < n && !VALUE_END[p[pos]]; ++pos)
        if (p[pos] == '"') saw_quote = true;
    return pos;
}

// Moves past the line end at `pos`; CR LF is one line end, LF CR two.
inline void skip_line_end(std::string_view text, std::size_t& pos) noexcept {
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
        pos += 2;
    else
        ++pos;
}

}  // namespace

bool needs_quotes(std::string_view value) noexcept {
    for (const char c : value)
        if (NEEDS_QUOTES[static_cast<unsigned char>(c)]) return true;
    return false;
}

namespace {

// Where the reader puts the values of a record. A quoted value is unescaped into the record's
// buffer first and handed over by its offset there.
struct AllValues {
    void begin(Record& record) { record.values.clear(); }
    void end() {}
    void put(Record& record, std::size_t, std::string_view value) { record.values.push_back(value); }
    void put_buffered(Record& record, std::size_t, std::size_t offset) {
        record.buffered.push_back({record.values.size(), offset, record.buffer.size() - offset});
        record.values.emplace_back();
    }
};

// The values of the selected columns, each in its slot; the positions come in increasing order and
// end with one that no value has.
struct SelectedValues {
    const ColumnSelection::Kept* next;  // the first kept position not yet reached
    std::size_t slots;
    std::string_view* values = nullptr;

    // The values of the last record stay where this one overwrites them.
    void begin(Record& record) {
        if (record.values.size() != slots) record.values.assign(slots, {});
        values = record.values.data();
    }
    // Empties the values of the positions the record did not reach.
    void end() {
        for (; next->position != ColumnSelection::NONE; ++next) values[next->slot] = {};
    }
    void put(Record&, std::size_t index, std::string_view value) {
        const ColumnSelection::Kept* kept = next;  // a local: a store into values cannot move it
        for (; kept->position == index; ++kept) values[kept->slot] = value;
        next = kept;
    }
    void put_buffered(Record& record, std::size_t index, std::size_t offset) {
        if (next->position != index) {
            record.buffer.resize(offset);  // not kept: its room serves the next quoted value
            return;
        }
        for (; next->position == index; ++next)
            record.buffered.push_back({next->slot, offset, record.buffer.size() - offset});
    }
};

struct VisitedValues {
    const ValueVisitor& visit;

    void begin(Record& record) { record.values.clear(); }
    void end() {}
    void put(Record&, std::size_t index, std::string_view value) { visit(index, value); }
    void put_buffered(Record& record, std::size_t index, std::size_t offset) {
        visit(index, std::string_view(record.buffer).substr(offset));
        record.buffer.resize(offset);
    }
};

}  // namespace

ColumnSelection::ColumnSelection(const std::vector<std::size_t>& positions) : size_(positions.size()) {
    for (std::size_t slot = 0; slot < positions.size(); ++slot) kept_.push_back({positions[slot], slot});
    std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.position < b.position; });
    kept_.push_back({NONE, NONE});  // the end: no value is at this position, and it fills no slot
}

bool Reader::next(Record& record) {
    AllValues sink;
    return read(record, sink);
}

bool Reader::next(Record& record, const ColumnSelection& columns) {
    SelectedValues sink{columns.kept().data(), columns.size()};
    return read(record, sink);
}

bool Reader::next(Record& record, const ValueVisitor& visit) {
    VisitedValues sink{visit};
    return read(record, sink);
}

template <typename Sink>
bool Reader::read(Record& record, Sink& sink) {
    record.buffer.clear();
    record.buffered.clear();
    record.blank = false;
    record.unclosed_quote = false;
    if (pos_ >= text_.size()) {
        record.values.clear();
        return false;
    }
    sink.begin(record);
    if (text_[pos_] == '\r' || text_[pos_] == '\n') {
        record.blank = true;
        record.plain = true;  // no value at all
        skip_line_end(text_, pos_);
        sink.end();
        return true;
    }
    std::size_t index = 0;
    if (!read_plain_values(record, sink, index)) read_values(record, sink, index);
    sink.end();
    for (const auto& b : record.buffered)
        record.values[b.index] = std::string_view(record.buffer).substr(b.offset, b.length);
    return true;
}

// The fast pass: most records hold no double quote at all, and their values end at the marks of a
// 16-byte block, one block after the other. True when the whole record was read so; at the first
// double quote, or near the end of the text, it stops at the start of the value it is in and
// leaves `index` values read, for read_values to go on from there.
template <typename Sink>
bool Reader::read_plain_values(Record& record, Sink& sink, std::size_t& index) {
#if defined(__SSE2__)
    const std::string_view text = text_;
    const std::size_t n = text.size();
    const __m128i separator = _mm_set1_epi8(SEPARATOR);
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i quote_char = _mm_set1_epi8('"');
    std::size_t value_start = pos_;
    // Only whole blocks of the text; read_values reads whatever this pass leaves.
    for (std::size_t block = pos_; block + BLOCK <= n; block += BLOCK) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + block));
        unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(chunk, separator), _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)))));
        const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote_char)));
        while (ends != 0) {
            const unsigned bit = static_cast<unsigned>(std::countr_zero(ends));
            // A double quote before this end: read_values takes over from the start of this value.
            if (quotes & ((1U << bit) - 1)) break;
            const std::size_t end = block + bit;
            sink.put(record, index++, std::string_view(text.data() + value_start, end - value_start));
            if (text[end] != SEPARATOR) {
                pos_ = end;
                skip_line_end(text, pos_);
                record.plain = true;
                return true;
            }
            value_start = end + 1;
            ends &= ends - 1;
        }
        if (quotes != 0) break;  // a double quote before the record's end
    }
    pos_ = value_start;
#else
    (void)record;
    (void)sink;
    (void)index;
#endif
    return false;
}

// Reads the rest of a record value by value from `pos_`, the first of them being number `index`.
template <typename Sink>
void Reader::read_values(Record& record, Sink& sink, std::size_t index) {
    const std::string_view text = text_;
    const std::size_t n = text.size();
    bool saw_quote = false;
    bool quoted = false;
    for (;; ++index) {
        if (pos_ < n && text[pos_] == '"') {
            quoted = true;
            // Most quoted values are one piece of the text: no doubled quote inside and nothing
            // after the closing one (or no closing one at all). Those are kept as they stand; every
            // other is unescaped by read_quoted_value. A closing quote that is the text's last byte
            // is tested first so that text[quote + 1] stays in the text.
            const std::size_t start = pos_ + 1;
            const void* hit = std::memchr(text.data() + start, '"', n - start);
            const std::size_t quote = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : n;
            if (quote == n || quote + 1 == n || VALUE_END[static_cast<unsigned char>(text[quote + 1])]) {
                sink.put(record, index, text.substr(start, quote - start));
                record.unclosed_quote = record.unclosed_quote || quote == n;
                pos_ = std::min(quote + 1, n);
            } else {
                const std::size_t offset = record.buffer.size();
                read_quoted_value(record);
                sink.put_buffered(record, index, offset);
            }
        } else {
            const std::size_t end = scan_value(text, pos_, saw_quote);
            sink.put(record, index, std::string_view(text.data() + pos_, end - pos_));
            pos_ = end;
        }
        if (pos_ >= n) break;
        if (text[pos_] == SEPARATOR) {
            ++pos_;
            continue;
        }
        skip_line_end(text, pos_);
        break;
    }
    // Unquoted values never hold ";", CR or LF: without a double quote nothing needs quoting.
    record.plain = !quoted && !saw_quote;
}

// Unescapes the quoted value at `pos_` into the record's buffer, with whatever follows its closing
// quote up to the value's end, and moves behind it.
void Reader::read_quoted_value(Record& record) {
    const std::string_view text = text_;
    const std::size_t n = text.size();
    std::size_t pos = pos_ + 1;
    for (;;) {
        const void* hit = std::memchr(text.data() + pos, '"', n - pos);
        if (hit == nullptr) {
            // The quote never closes: the value takes the rest of the text.
            record.buffer.append(text.substr(pos));
            record.unclosed_quote = true;
            pos_ = n;
            return;
        }
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        record.buffer.append(text.substr(pos, quote - pos));
        if (quote + 1 < n && text[quote + 1] == '"') {
            record.buffer.push_back('"');
            pos = quote + 2;
            continue;
        }
        // Whatever follows the closing quote belongs to the value as it stands.
        bool ignored = false;
        const std::size_t end = scan_value(text, quote + 1, ignored);
        record.buffer.append(text.substr(quote + 1, end - quote - 1));
        pos_ = end;
        return;
    }
}

namespace {

// The next double quote, CR or LF from `pos`, or the end of the text.
inline std::size_t scan_record_marks(std::string_view text, std::size_t pos) noexcept {
    const std::size_t n = text.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    // Whole blocks only; the loop below scans what is left byte by byte.
    while (pos + BLOCK <= n) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote),
                                          _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(mask));
        pos += BLOCK;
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
            skip_line_end(text, pos);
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

char* write_escaped(char* out, std::string_view value) noexcept {
    for (const char c : value) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    return out;
}

}  // namespace kalvero::csv
