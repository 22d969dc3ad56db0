#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kalvero {

/// Scrambles 64 bits so that every input bit reaches every output bit.
inline std::uint64_t mix_bits(std::uint64_t x) noexcept {
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return x;
}

/// Up to seven bytes of text and their length in one number; never 0 for a non-empty text.
inline std::uint64_t pack_short_text(std::string_view s) noexcept {
    // The bytes in memory order, as a little-endian load would give them; built from fixed-size
    // loads (two overlapping ones from four bytes up) so that no copy routine is called.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::uint64_t value = 0;
    if (n >= 4) {
        const std::uint64_t low =
            std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24;
        const unsigned char* q = p + n - 4;
        const std::uint64_t high =
            std::uint64_t{q[0]} | std::uint64_t{q[1]} << 8 | std::uint64_t{q[2]} << 16 | std::uint64_t{q[3]} << 24;
        value = low | high << (8 * (n - 4));
    } else if (n > 0) {
        value =
            std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) | std::uint64_t{p[n - 1]} << (8 * (n - 1));
    }
    return value | (static_cast<std::uint64_t>(n) << 56);
}

/// A fast hash for short cell values (Ids, subject names).
inline std::uint64_t hash_text(std::string_view s) noexcept {
    if (s.size() <= 7) return mix_bits(pack_short_text(s));
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, s.data() + i, 8);
        h = mix_bits(h ^ chunk);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    return mix_bits(h ^ tail ^ 0xff51afd7ed558ccdULL);
}

}  // namespace kalvero
