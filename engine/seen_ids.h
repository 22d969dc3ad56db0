#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "text_hash.h"

namespace kalvero {

/// The Ids seen so far in one conversion run, compared exactly. Built for a million records: short
/// Ids (up to seven bytes, the usual case) are kept inside the table itself, so that a lookup
/// touches one slot; the slot can be prefetched while the record is converted.
class SeenIds {
public:
    /// `text` is the run's input text: ids that lie in it are not copied.
    explicit SeenIds(std::string_view text);

    static std::uint64_t hash(std::string_view id) noexcept { return hash_text(id); }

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

    std::uint64_t slot_hash(std::uint64_t slot) const noexcept;
    void grow();

    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
    std::string_view text_;
    std::vector<LongId> long_ids_;
    std::deque<std::string> copies_;
    std::unordered_set<std::string_view> huge_ids_;  // 4 GiB and more
};

}  // namespace kalvero
