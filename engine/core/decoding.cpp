#include "engine/core/decoding.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/error.h"
#include "engine/core/unicode.h"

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

std::string hex_byte(unsigned char byte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    return std::string{"0x"} + HEX[byte >> 4] + HEX[byte & 0xF];
}

BigString decode_windows_1252(const BigString& bytes) {
    // Room for the whole decoded text at once (each byte from 0x80 on takes at most three): a text
    // of umlauts nearly doubles, and growing by halves on the way would hold the old and the new
    // block at once. Room that is not written to is never touched, so it costs no memory.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t high = 0;
    for (std::size_t i = 0; (i += ascii_prefix(p + i, n - i)) < n; ++i) ++high;
    BigString out(bytes.get_allocator());
    out.reserve(n + 2 * high);
    for (std::size_t i = 0;;) {
        const std::size_t run = ascii_prefix(p + i, n - i);
        out.append(bytes.data() + i, run);
        i += run;
        if (i >= n) return out;
        const unsigned char byte = p[i];
        char32_t cp = byte;
        if (byte < 0xA0) {
            cp = WINDOWS_1252_HIGH[byte - 0x80];
            if (cp == 0)
                throw KonverterError("Der Inhalt ist weder gültiges UTF-8 noch Windows-1252: Das Byte " +
                                     hex_byte(byte) + " an Position " + std::to_string(i) +
                                     " ist in Windows-1252 nicht belegt.");
        }
        char utf8[4];
        out.append(utf8, unicode::encode_utf8(cp, utf8));
        ++i;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0;;) {
        i += ascii_prefix(p + i, n - i);
        if (i >= n) return true;
        const unsigned char lead = p[i];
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
            return false;  // continuation byte, overlong lead C0/C1, or F5–FF
        }
        if (i + length > n) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;  // a continuation byte in every range
        // The second byte's range above lies within the continuation bytes; the rest must be
        // continuation bytes too.
        for (std::size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += length;
    }
}

DecodedText decode_text(BigString bytes) {
    if (is_valid_utf8(bytes)) {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
        return {std::move(bytes), std::string(ENCODING_UTF8)};
    }
    return {decode_windows_1252(bytes), std::string(ENCODING_WINDOWS_1252)};
}

}  // namespace kalvero
