/*
 * Adds one id: a non-negative number gets a zeroed bitmap before insert runs again, otherwise a
 * set of views turns repeats away.
 */
#include "engine/seen_ids.h"

#include <new>

namespace kalvero {

bool SeenIds::insert_other(std::string_view id, std::int64_t number) {
    if (number >= 0) {
        void* bits = std::calloc(BITMAP_BITS / 8, 1);
        if (bits == nullptr) throw std::bad_alloc();
        bits_.reset(static_cast<std::uint64_t*>(bits));
        return insert(id);
    }
    if (others_.count(id) != 0) return false;
    const bool in_text = id.data() >= text_.data() && id.data() + id.size() <= text_.data() + text_.size();
    // A deque keeps earlier copies in place as it grows, so stored views stay valid.
    others_.insert(in_text ? id : std::string_view(copies_.emplace_back(id)));
    return true;
}

}  // namespace kalvero
