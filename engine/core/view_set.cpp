#include "engine/core/view_set.h"

#include <cstdint>
#include <functional>

namespace kalvero {

namespace {

// A slot: bit 63 set for a member in the text, bits 56–62 the top of its hash, then for a member in
// the text its length (16 bits) and its offset (40 bits), for any other its index in the list + 1.
constexpr std::uint64_t IN_TEXT = std::uint64_t{1} << 63;
constexpr std::uint64_t HASH_BITS = std::uint64_t{0x7F} << 56;
// A member whose length and offset lie below these limits is packed into its slot; any other is
// listed.
constexpr std::uint64_t LENGTH_LIMIT = std::uint64_t{1} << 16;
constexpr std::uint64_t OFFSET_LIMIT = std::uint64_t{1} << 40;

std::uint64_t hash_of(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

// The top of a hash as a slot keeps it: where these bits differ the members differ too, and their
// bytes need no comparison.
std::uint64_t hash_bits(std::uint64_t hash) noexcept { return (hash >> 57) << 56; }

}  // namespace

bool ViewSet::insert(std::string_view s) {
    // At most three quarters full, so that a search soon meets an empty slot.
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t hash = hash_of(s);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots_[i];
        if (slot == EMPTY) {
            slots_[i] = slot_for(s, hash_bits(hash));
            ++size_;
            return true;
        }
        if ((slot & HASH_BITS) == hash_bits(hash) && view(slot) == s) return false;
    }
}

std::string_view ViewSet::view(std::uint64_t slot) const noexcept {
    if ((slot & IN_TEXT) == 0) return listed_[(slot & ~HASH_BITS) - 1];
    const std::size_t offset = slot & (OFFSET_LIMIT - 1);
    const std::size_t length = (slot >> 40) & (LENGTH_LIMIT - 1);
    return {text_.data() + offset, length};
}

std::uint64_t ViewSet::slot_for(std::string_view s, std::uint64_t hash_bits) {
    const auto at = reinterpret_cast<std::uintptr_t>(s.data());
    const auto text = reinterpret_cast<std::uintptr_t>(text_.data());
    // A member that lies in the text is kept as a view of it; any other is copied.
    const bool in_text = at >= text && at + s.size() <= text + text_.size();
    if (in_text && s.size() < LENGTH_LIMIT && at - text < OFFSET_LIMIT)
        return IN_TEXT | hash_bits | (std::uint64_t{s.size()} << 40) | (at - text);
    listed_.push_back(in_text ? s : std::string_view(copies_.emplace_back(s)));
    return hash_bits | listed_.size();
}

void ViewSet::grow() {
    std::vector<std::uint64_t> old(std::max<std::size_t>(16, slots_.size() * 2), EMPTY);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
        if (slot == EMPTY) continue;
        std::size_t i = hash_of(view(slot)) & mask;
        while (slots_[i] != EMPTY) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

}  // namespace kalvero
