#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/text_hash.h"

namespace kalvero {

/// The Ids seen so far in one conversion run, compared exactly. Built for a million records:
/// numbered Ids (a decimal number below 2^26, written without leading zeros: the usual case) are
/// bits of a bitmap; other short Ids (up to seven bytes) are kept inside a hash table itself, so
/// that a lookup touches one slot, which can be prefetched while the record is converted.
class SeenIds {
public:
    /// Where an id is looked for: a bit, or a place in the hash table.
    struct Key {
        std::uint64_t value;
        bool numbered;
    };

    /// The key of a non-empty id.
    static Key key(std::string_view id) noexcept {
        if (id.size() <= 8 && (id[0] != '0' || id.size() == 1)) {
            std::uint64_t number = 0;
            bool digits = true;
            for (const char c : id) {
                digits &= c >= '0' && c <= '9';
                number = number * 10 + static_cast<unsigned char>(c - '0');
            }
            if (digits && number < BITMAP_BITS) return {number, true};
        }
        return {hash(id), false};
    }

    /// Asks the processor to fetch the slot that `insert` will look at first.
    void prefetch(const Key& key) const noexcept {
        if (!key.numbered) prefetch(key.value);
    }

    /// Remembers the id; false when it was seen before. `key` must be key(id).
    bool insert(std::string_view id, const Key& key) {
        if (!key.numbered) return insert(id, key.value);
        if (!bits_) bits_.reset(static_cast<std::uint64_t*>(zeroed(BITMAP_BITS / 8)));
        std::uint64_t& word = bits_[key.value / 64];
        const std::uint64_t bit = std::uint64_t{1} << (key.value % 64);
        if (word & bit) return false;
        word |= bit;
        ++size_;
        return true;
    }

    /// `text` is the run's input text: ids that lie in it are not copied. The table starts large
    /// enough for `expected` ids, so that it need not grow on the way.
    explicit SeenIds(std::string_view text, std::size_t expected = 0);

    /// Where the id goes in the table. Ids that differ only in their last character (1041, 1042 …)
    /// land within sixteen slots of each other, so that numbered records touch one part of the
    /// table after another instead of one random place each. `id` must not be empty.
    static std::uint64_t hash(std::string_view id) noexcept {
        return place(hash_text(id.substr(0, id.size() - 1)), static_cast<unsigned char>(id.back()));
    }

    /// Asks the processor to fetch the slot that `insert` will look at first.
    void prefetch(std::uint64_t hash) const noexcept;

    /// Remembers the id; false when it was seen before. `hash` must be hash(id).
    bool insert(std::string_view id, std::uint64_t hash);

    std::size_t size() const noexcept { return size_; }

private:
    struct LongId {
        const char* data;
        std::uint32_t size;
        std::uint32_t hash;  // low half of the full hash: enough to place it in the table
    };

    static constexpr std::uint64_t BITMAP_BITS = std::uint64_t{1} << 26;

    // Memory the system hands out zeroed and backs page by page as it is first used.
    static void* zeroed(std::size_t bytes);
    void ensure_table();

    static std::uint64_t place(std::uint64_t head, std::uint64_t last) noexcept { return head ^ (last & 15U); }
    std::uint64_t slot_hash(std::uint64_t slot) const noexcept;
    void grow();

    struct Free {
        void operator()(std::uint64_t* p) const noexcept { std::free(p); }
    };
    // Zeroed by the system, page by page as slots are first used.
    std::unique_ptr<std::uint64_t[], Free> bits_;
    std::unique_ptr<std::uint64_t[], Free> slots_;  // made when the first other id comes
    std::size_t expected_ = 0;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t table_size_ = 0;
    std::string_view text_;
    std::vector<LongId> long_ids_;
    std::deque<std::string> copies_;
    std::unordered_set<std::string_view> huge_ids_;  // 4 GiB and more
};

}  // namespace kalvero
