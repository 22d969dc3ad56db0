#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/view_set.h"

namespace kalvero {

/// The Ids seen so far in one conversion run, compared exactly. Numbered Ids (a decimal number
/// below 2^26, written without leading zeros: the usual case) are bits of a bitmap, which makes a
/// million records several times faster than a hash set; any other Id goes to a hash set.
class SeenIds {
    static constexpr std::uint64_t BITMAP_BITS = std::uint64_t{1} << 26;

public:
    /// `text` is the run's input text: Ids that lie in it are kept as views, not copied.
    explicit SeenIds(std::string_view text) : others_(text) {}

    /// Remembers a non-empty Id; false when it was seen before.
    bool insert(std::string_view id) {
        const std::int64_t number = number_of(id);
        if (number < 0 || !bits_) return insert_other(id, number);
        const auto bit = static_cast<std::uint64_t>(number);
        std::uint64_t& word = bits_[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        if (word & mask) return false;
        word |= mask;
        return true;
    }

    /// The bit of a numbered Id, or -1 for any other.
    static std::int64_t number_of(std::string_view id) noexcept {
        if (id.empty() || id.size() > 8 || (id[0] == '0' && id.size() > 1)) return -1;
        std::uint64_t number = 0;
        for (const char c : id) {
            if (c < '0' || c > '9') return -1;
            number = number * 10 + static_cast<unsigned char>(c - '0');
        }
        return number < BITMAP_BITS ? static_cast<std::int64_t>(number) : -1;
    }

private:
    // An Id that is no number, or the first numbered one (which makes the bitmap).
    bool insert_other(std::string_view id, std::int64_t number);

    struct Free {
        void operator()(std::uint64_t* p) const noexcept { std::free(p); }
    };
    // Zeroed by the system, page by page as it is first used.
    std::unique_ptr<std::uint64_t[], Free> bits_;
    ViewSet others_;
};

}  // namespace kalvero
