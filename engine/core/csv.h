#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The CSV dialect of WinStupas and SPH files: ";" between values, a value is quoted only when its
// very first character is a double quote, CR, LF and CRLF end a record (LF CR is two line ends).
namespace kalvero::csv {

inline constexpr char SEPARATOR = ';';

/// One record as read. The values point into the text or into the record's own buffer; they stay
/// valid until the record is read into again.
struct Record {
    std::vector<std::string_view> values;
    /// The record has no characters at all (an empty line).
    bool blank = false;
    /// A quoted value of this record never closes: it ran to the end of the text.
    bool unclosed_quote = false;
    /// No value of the record holds a double quote, CR or LF: none needs quoting when written.
    bool plain = false;

    /// The value at `index`, empty when the record is too short to reach it.
    std::string_view value(std::size_t index) const noexcept {
        return index < values.size() ? values[index] : std::string_view{};
    }

    // Unescaped quoted values; values (by their index in `values`) refer into it by offset until
    // the record is complete.
    struct Buffered {
        std::size_t index, offset, length;
    };
    std::string buffer;
    std::vector<Buffered> buffered;
};

/// Called with each value of a record and its position in the record.
using ValueVisitor = std::function<void(std::size_t index, std::string_view value)>;

/// The columns a caller keeps of each record, by position. A record read with it holds as its i-th
/// value the value at the i-th position given, empty where the record is too short; every other
/// value is read past, so that a record of any width costs memory only for these.
class ColumnSelection {
public:
    explicit ColumnSelection(const std::vector<std::size_t>& positions);

    std::size_t size() const noexcept { return size_; }

    struct Kept {
        std::size_t position, slot;
    };
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    /// The positions in increasing order, each with the value it fills, then one at the largest
    /// position, which no value has.
    const std::vector<Kept>& kept() const noexcept { return kept_; }

private:
    std::vector<Kept> kept_;
    std::size_t size_;
};

/// Walks a text record by record without building a table of it.
class Reader {
public:
    explicit Reader(std::string_view text) noexcept : text_(text) {}

    /// Reads the next record with all its values; false at the end of the text.
    bool next(Record& record);

    /// Reads the next record but keeps only the values of the selected columns.
    bool next(Record& record, const ColumnSelection& columns);

    /// Reads the next record and hands each value to `visit` instead of keeping it; the record's
    /// values stay empty.
    bool next(Record& record, const ValueVisitor& visit);

    /// Byte offset of the next record.
    std::size_t position() const noexcept { return pos_; }

private:
    template <typename Sink>
    bool read(Record& record, Sink& sink);
    template <typename Sink>
    bool read_plain_values(Record& record, Sink& sink, std::size_t& index);
    template <typename Sink>
    void read_values(Record& record, Sink& sink, std::size_t index);
    void read_quoted_value(Record& record);

    std::string_view text_;
    std::size_t pos_ = 0;
};

/// Number of records in a text, blank records included, without building them.
std::size_t count_records(std::string_view text) noexcept;

/// True when a written value must be quoted: it holds ";", a double quote, CR or LF.
bool needs_quotes(std::string_view value) noexcept;

/// Writes a value with its double quotes doubled and returns the end; `out` must have room for
/// 2 × size bytes. A quoted value is this between two double quotes, also when written in pieces.
char* write_escaped(char* out, std::string_view value) noexcept;

/// Writes a value in quotes, inner quotes doubled, and returns the end; `out` must have room for
/// 2 × size + 2 bytes.
inline char* write_quoted(char* out, std::string_view value) noexcept {
    *out++ = '"';
    out = write_escaped(out, value);
    *out++ = '"';
    return out;
}

/// Writes a value as it stands and returns the end; `out` must have room for its size. Values are
/// short: a few fixed-size moves instead of a call of memcpy (see bench/README.md).
inline char* write_plain(char* out, std::string_view value) noexcept {
    const char* src = value.data();
    const std::size_t n = value.size();
    if (n > 16) {
        std::memcpy(out, src, n);
    } else if (n >= 8) {
        std::memcpy(out, src, 8);
        std::memcpy(out + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, src, 4);
        std::memcpy(out + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        out[0] = src[0];
        out[n / 2] = src[n / 2];
        out[n - 1] = src[n - 1];
    }
    return out + n;
}

/// Writes one value, quoted only where needed; `out` must have room for 2 × size + 2 bytes.
inline char* write_value(char* out, std::string_view value) noexcept {
    if (needs_quotes(value)) return write_quoted(out, value);
    return write_plain(out, value);
}

}  // namespace kalvero::csv
