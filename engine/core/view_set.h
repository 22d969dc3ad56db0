#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero {

/// A set of strings that mostly lie in one text, a run's input: the Ids that are no numbers, the
/// unmapped subject names. A member that lies in the text is a slot of 8 bytes in an open-addressing
/// table (its offset, its length and 7 bits of its hash), so that an input whose every record
/// brings a new name costs a few bytes per record beside the text, not a node of a standard set.
/// Members from outside the text (a value unescaped into a record's buffer, which the next record
/// reuses) are copied; those and members of 64 KiB and more are kept in a list the slot points to.
class ViewSet {
public:
    /// `text` outlives the set; empty when no member lies in one.
    explicit ViewSet(std::string_view text = {}) : text_(text) {}

    /// Adds `s`; false when it was a member already.
    bool insert(std::string_view s);

    bool empty() const noexcept { return size_ == 0; }

    /// Hands every member to `visit` in the order of `less`, then empties the set. The slots are
    /// sorted where they are, so no second list of the members is made.
    template <class Less, class Visit>
    void take_sorted(Less less, Visit visit) {
        const auto end = std::remove(slots_.begin(), slots_.end(), EMPTY);
        std::sort(slots_.begin(), end, [&](std::uint64_t a, std::uint64_t b) { return less(view(a), view(b)); });
        for (auto slot = slots_.begin(); slot != end; ++slot) visit(view(*slot));
        *this = ViewSet(text_);
    }

private:
    static constexpr std::uint64_t EMPTY = 0;

    std::string_view view(std::uint64_t slot) const noexcept;
    std::uint64_t slot_for(std::string_view s, std::uint64_t hash);
    void grow();

    std::string_view text_;
    std::vector<std::uint64_t> slots_;  // a power of two of them, at most three quarters in use
    std::size_t size_ = 0;
    std::vector<std::string_view> listed_;  // members a slot cannot describe, in the text or in copies_
    std::deque<std::string> copies_;
};

}  // namespace kalvero
