#include "engine/core/decoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/error.h"
#include "engine/core/file_kind.h"

namespace kalvero {

namespace {

// Windows-1252 bytes 0x80–0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t WINDOWS_1252_HIGH[] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
static_assert(std::size(WINDOWS_1252_HIGH) == 0xA0 - 0x80);

std::size_t ascii_prefix(const unsigned char* p, std::size_t n) noexcept {
    std::size_t i = 0;
    // Whole blocks only; the last loop looks at what the block loops leave byte by byte.
#if defined(__SSE2__)
    // Four blocks at a time while all four are ASCII, then block by block.
    while (i + 64 <= n) {
        const auto* blocks = reinterpret_cast<const __m128i*>(p + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(blocks), _mm_loadu_si128(blocks + 1)),
                                         _mm_or_si128(_mm_loadu_si128(blocks + 2), _mm_loadu_si128(blocks + 3)));
        if (_mm_movemask_epi8(any) != 0) break;
        i += 64;
    }
    while (i + 16 <= n) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
        if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high));
        i += 16;
    }
#endif
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// Length of the ASCII run that ends at p + n, looked at from its end.
std::size_t ascii_suffix(const unsigned char* p, std::size_t n) noexcept {
    std::size_t run = 0;
#if defined(__SSE2__)
    while (run + 64 <= n) {
        const auto* blocks = reinterpret_cast<const __m128i*>(p + n - run - 64);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(blocks), _mm_loadu_si128(blocks + 1)),
                                         _mm_or_si128(_mm_loadu_si128(blocks + 2), _mm_loadu_si128(blocks + 3)));
        if (_mm_movemask_epi8(any) != 0) break;
        run += 64;
    }
    while (run + 16 <= n) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - run - 16));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
        if (high != 0) return run + static_cast<std::size_t>(std::countl_zero(high)) - 16;
        run += 16;
    }
#endif
    while (run < n && p[n - run - 1] < 0x80) ++run;
    return run;
}

// Length of the valid UTF-8 sequence that starts with the byte p[0] (0x80 or above) among the
// `rest` bytes from p on, or 0 where none does (no overlongs, surrogates, values above U+10FFFF or
// cut-off sequences).
[[gnu::always_inline]] inline std::size_t utf8_sequence(const unsigned char* p, std::size_t rest) noexcept {
    const unsigned char lead = p[0];
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        else if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        else if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return 0;  // continuation byte, overlong lead C0/C1, or F5–FF
    }
    if (length > rest || p[1] < low || p[1] > high) return 0;  // a continuation byte in every range
    // The second byte's range above lies within the continuation bytes; the rest must be
    // continuation bytes too.
    for (std::size_t k = 2; k < length; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return length;
}

// Where the first sequence that is not UTF-8 starts; the size of the bytes when there is none.
std::size_t utf8_prefix(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0;;) {
        i += ascii_prefix(p + i, n - i);
        if (i >= n) return n;
        const std::size_t length = utf8_sequence(p + i, n - i);
        if (length == 0) return i;
        i += length;
    }
}

// The line of the file (from 1) that holds the byte at `position`; CR, LF and CR LF end a line.
std::size_t line_of(std::string_view bytes, std::size_t position) noexcept {
    std::size_t line = 1;
    for (std::size_t i = 0; i < position; ++i)
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) ++line;
    return line;
}

[[noreturn]] void fail_mixed(std::string_view bytes, std::size_t utf8_at, std::size_t other_at, FileRole role) {
    const std::string other_line = "Zeile " + std::to_string(line_of(bytes, other_at)) + " der Datei";
    std::string message =
        "Ihr Inhalt mischt zwei Zeichenkodierungen: Das erste Sonderzeichen in UTF-8 steht in Zeile " +
        std::to_string(line_of(bytes, utf8_at)) +
        " der Datei, das erste Byte, das kein UTF-8 ist (wohl Windows-1252), in " + other_line +
        ". So gelesen würden Umlaute verfälscht.\n\n";
    if (role == FileRole::winstupas_export)
        message +=
            "Bitte den Stundenplan erneut aus WinStupas exportieren, oder die Datei in einem Texteditor öffnen, " +
            other_line + " prüfen und die Datei einmal als UTF-8 speichern.";
    else
        message +=
            "Bitte die Datei in einem Texteditor öffnen, " + other_line + " prüfen und sie einmal als UTF-8 speichern.";
    throw KonverterError(message);
}

std::string hex_byte(unsigned char byte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    return std::string{"0x"} + HEX[byte >> 4] + HEX[byte & 0xF];
}

// Each byte from 0x80 on as Windows-1252 reads it, in UTF-8: its length (0 for the five undefined
// bytes) and its bytes.
struct Utf8Char {
    unsigned char length;
    unsigned char bytes[3];
};
constexpr auto WINDOWS_1252_UTF8 = [] {
    std::array<Utf8Char, 0x80> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        const char32_t cp = i < 0x20 ? WINDOWS_1252_HIGH[i] : 0x80 + i;
        if (cp == 0) continue;
        if (cp < 0x800)
            table[i] = {2,
                        {static_cast<unsigned char>(0xC0 | cp >> 6), static_cast<unsigned char>(0x80 | (cp & 0x3F))}};
        else
            table[i] = {
                3,
                {static_cast<unsigned char>(0xE0 | cp >> 12), static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)),
                 static_cast<unsigned char>(0x80 | (cp & 0x3F))}};
    }
    return table;
}();

// What one walk over the bytes of a file that is not UTF-8 finds.
struct Windows1252Scan {
    std::size_t size = 0;                            // decoded as Windows-1252, in UTF-8
    std::size_t undefined = std::string_view::npos;  // the first byte Windows-1252 leaves undefined
    std::size_t utf8 = std::string_view::npos;       // the first UTF-8 character, where looked for
};

// Sizes the bytes decoded as Windows-1252 and finds the first undefined byte; where `look_for_utf8`,
// it stops at the first UTF-8 character that Windows-1252 text does not make up by chance. A
// leading byte-order mark does not count: behind it, the whole text may be Windows-1252. Neither
// does a two-byte sequence above U+00FF: its first byte is one of Ä … ß in Windows-1252, which may
// stand before a quotation mark, a dash or a non-breaking space („Fuß“ is DF 93).
Windows1252Scan scan_windows_1252(std::string_view bytes, bool look_for_utf8) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    Windows1252Scan scan{n};
    // Where the next UTF-8 sequence may start: the bytes of one are not looked at again.
    std::size_t next = look_for_utf8 ? (bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0) : n;
    for (std::size_t i = 0; (i += ascii_prefix(p + i, n - i)) < n; ++i) {
        const unsigned length = WINDOWS_1252_UTF8[p[i] - 0x80].length;
        if (length == 0 && scan.undefined == std::string_view::npos) scan.undefined = i;
        scan.size += length - 1;  // wraps for an undefined byte, which fails the file anyway
        if (i < next) continue;
        const std::size_t sequence = utf8_sequence(p + i, n - i);
        if (sequence > 2 || (sequence == 2 && p[i] <= 0xC3)) {
            scan.utf8 = i;
            return scan;
        }
        next = i + (sequence == 0 ? 1 : sequence);
    }
    return scan;
}

// Decodes the bytes as Windows-1252 where they are: the text is written from the back, where it
// never overtakes the bytes still to be read. The bytes and the text are not held side by side,
// which for bytes from 0x80 to 0x9F (three bytes each in UTF-8) would take four times the file.
void decode_windows_1252(BigString& bytes, std::size_t size) {
    const std::size_t n = bytes.size();
    // In two steps: the move to a larger block copies the bytes alone, and the old block is gone
    // before the rest of the new one is written.
    bytes.reserve(size);
    bytes.resize(size);
    auto* const p = reinterpret_cast<unsigned char*>(bytes.data());
    std::size_t out = size;
    for (std::size_t i = n;;) {
        const std::size_t run = ascii_suffix(p, i);
        out -= run;
        i -= run;
        std::memmove(p + out, p + i, run);
        if (i == 0) return;
        const Utf8Char& c = WINDOWS_1252_UTF8[p[--i] - 0x80];
        out -= c.length;
        p[out] = c.bytes[0];
        p[out + 1] = c.bytes[1];
        if (c.length == 3) p[out + 2] = c.bytes[2];
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept { return utf8_prefix(bytes) == bytes.size(); }

DecodedText decode_text(BigString bytes, FileRole role) {
    const FileKind kind = detect_file_kind(bytes);
    const std::size_t valid = utf8_prefix(bytes);
    if (valid == bytes.size()) {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
        return {std::move(bytes), std::string(ENCODING_UTF8), kind};
    }
    // UTF-8 beside bytes that are none: read as Windows-1252, its characters would turn into two or
    // three each. A file of other bytes altogether says what it is instead.
    const Windows1252Scan scan = scan_windows_1252(bytes, !is_binary_kind(kind));
    if (scan.utf8 != std::string_view::npos) fail_mixed(bytes, scan.utf8, valid, role);
    if (scan.undefined != std::string_view::npos) {
        const std::string message = "Der Inhalt ist weder gültiges UTF-8 noch Windows-1252: Das Byte " +
                                    hex_byte(static_cast<unsigned char>(bytes[scan.undefined])) + " an Position " +
                                    std::to_string(scan.undefined) + " ist in Windows-1252 nicht belegt.";
        throw KonverterError(is_binary_kind(kind) ? with_file_kind(message, kind, role) : message);
    }
    decode_windows_1252(bytes, scan.size);
    return {std::move(bytes), std::string(ENCODING_WINDOWS_1252), kind};
}

}  // namespace kalvero
