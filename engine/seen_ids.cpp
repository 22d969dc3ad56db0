#include "seen_ids.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "big_buffer.h"
#include "text_hash.h"

namespace kalvero {

namespace {

constexpr std::uint64_t LONG_FLAG = 1ULL << 63;
constexpr std::size_t MAX_SHORT = 7;

}  // namespace

SeenIds::SeenIds(std::string_view text) : slots_(1024, 0), text_(text) {}

void SeenIds::prefetch(std::uint64_t hash) const noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&slots_[static_cast<std::uint32_t>(hash) & (slots_.size() - 1)]);
#else
    (void)hash;
#endif
}

std::uint64_t SeenIds::slot_hash(std::uint64_t slot) const noexcept {
    return (slot & LONG_FLAG) ? long_ids_[slot & 0xffffffffULL].hash : static_cast<std::uint32_t>(mix_bits(slot));
}

bool SeenIds::insert(std::string_view id, std::uint64_t hash) {
    if (id.size() > UINT32_MAX) {
        if (huge_ids_.count(id)) return false;
        huge_ids_.insert(copies_.emplace_back(id));
        return true;
    }
    const std::size_t mask = slots_.size() - 1;
    const bool is_short = id.size() <= MAX_SHORT;
    const std::uint64_t wanted = is_short ? pack_short_text(id) : 0;
    // Long slots carry part of the hash, so that other long ids are told apart without a compare.
    const std::uint64_t long_tag = LONG_FLAG | ((hash >> 33) << 32);
    std::size_t pos = static_cast<std::uint32_t>(hash) & mask;
    for (;; pos = (pos + 1) & mask) {
        const std::uint64_t slot = slots_[pos];
        if (slot == 0) break;
        if (is_short) {
            if (slot == wanted) return false;
        } else if ((slot & ~0xffffffffULL) == long_tag) {
            const LongId& seen = long_ids_[slot & 0xffffffffULL];
            if (std::string_view(seen.data, seen.size) == id) return false;
        }
    }
    if (is_short) {
        slots_[pos] = wanted;
    } else {
        // An id from a quoted value lives in the record's buffer, which the next record reuses.
        const bool in_text = id.data() >= text_.data() && id.data() + id.size() <= text_.data() + text_.size();
        const char* data = in_text ? id.data() : copies_.emplace_back(id).data();
        slots_[pos] = long_tag | long_ids_.size();
        long_ids_.push_back({data, static_cast<std::uint32_t>(id.size()), static_cast<std::uint32_t>(hash)});
    }
    if (++size_ * 2 > slots_.size()) grow();
    return true;
}

void SeenIds::grow() {
    if (slots_.size() >= (std::size_t{1} << 32)) return;  // positions are 32 bits; the table just fills up
    std::vector<std::uint64_t> old;
    old.reserve(slots_.size() * 2);
    advise_big_buffer(old.data(), old.capacity() * sizeof(std::uint64_t));
    old.assign(slots_.size() * 2, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        std::size_t pos = slot_hash(slot) & mask;
        while (slots_[pos] != 0) pos = (pos + 1) & mask;
        slots_[pos] = slot;
    }
}

}  // namespace kalvero
