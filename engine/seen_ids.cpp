#include "engine/seen_ids.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/big_buffer.h"
#include "engine/text_hash.h"

namespace kalvero {

namespace {

constexpr std::uint64_t LONG_FLAG = 1ULL << 63;
constexpr std::size_t MAX_SHORT = 7;

}  // namespace

namespace {

// A zeroed table of `count` slots; a large one is backed by huge pages where the system can.
std::uint64_t* allocate_slots(std::size_t count) {
    void* data = std::calloc(count, sizeof(std::uint64_t));
    if (data == nullptr) throw std::bad_alloc();
    advise_big_buffer(data, count * sizeof(std::uint64_t));
    return static_cast<std::uint64_t*>(data);
}

}  // namespace

void* SeenIds::zeroed(std::size_t bytes) {
    void* data = std::calloc(bytes, 1);
    if (data == nullptr) throw std::bad_alloc();
    return data;
}

SeenIds::SeenIds(std::string_view text, std::size_t expected) : expected_(expected), text_(text) {}

void SeenIds::ensure_table() {
    if (slots_) return;
    // At most three quarters full.
    capacity_ = 1024;
    while (capacity_ < (std::size_t{1} << 32) && capacity_ / 4 * 3 < expected_) capacity_ *= 2;
    slots_.reset(allocate_slots(capacity_));
}

void SeenIds::prefetch(std::uint64_t hash) const noexcept {
#if defined(__GNUC__) || defined(__clang__)
    if (slots_) __builtin_prefetch(&slots_[static_cast<std::uint32_t>(hash) & (capacity_ - 1)]);
#else
    (void)hash;
#endif
}

std::uint64_t SeenIds::slot_hash(std::uint64_t slot) const noexcept {
    if (slot & LONG_FLAG) return long_ids_[slot & 0xffffffffULL].hash;
    // hash() of a short id, from its bytes in the slot.
    const unsigned length = static_cast<unsigned>(slot >> 56);
    const unsigned head_bits = 8 * (length - 1);
    const std::uint64_t head_bytes = slot & ((std::uint64_t{1} << head_bits) - 1);
    const std::uint64_t last = (slot >> head_bits) & 0xff;
    const std::uint64_t head = mix_bits(head_bytes | (static_cast<std::uint64_t>(length - 1) << 56));
    return place(head, last);
}

bool SeenIds::insert(std::string_view id, std::uint64_t hash) {
    if (id.size() > UINT32_MAX) {
        if (huge_ids_.count(id)) return false;
        huge_ids_.insert(copies_.emplace_back(id));
        return true;
    }
    ensure_table();
    const std::size_t mask = capacity_ - 1;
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
    ++size_;
    if (++table_size_ > capacity_ / 4 * 3) grow();
    return true;
}

void SeenIds::grow() {
    // Positions are 32 bits: a table of 2^32 slots holds three billion ids, far beyond any file.
    if (capacity_ >= (std::size_t{1} << 32)) throw std::bad_alloc();
    const std::unique_ptr<std::uint64_t[], Free> old(slots_.release());
    const std::size_t old_capacity = capacity_;
    capacity_ *= 2;
    slots_.reset(allocate_slots(capacity_));
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = 0; i < old_capacity; ++i) {
        const std::uint64_t slot = old[i];
        if (slot == 0) continue;
        std::size_t pos = slot_hash(slot) & mask;
        while (slots_[pos] != 0) pos = (pos + 1) & mask;
        slots_[pos] = slot;
    }
}

}  // namespace kalvero
