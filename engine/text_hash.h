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
    std::uint64_t value = 0;
    std::memcpy(&value, s.data(), s.size());
    return value | (static_cast<std::uint64_t>(s.size()) << 56);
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
