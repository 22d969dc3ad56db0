#include "engine/core/seen_ids.h"

#include <new>

namespace kalvero {

bool SeenIds::insert_other(std::string_view id, std::int64_t number) {
    if (number >= 0) {
        // One bit for each number below BITMAP_BITS, all clear.
        void* bits = std::calloc(BITMAP_BITS / 8, 1);
        if (bits == nullptr) throw std::bad_alloc();
        bits_.reset(static_cast<std::uint64_t*>(bits));
        return insert(id);
    }
    return others_.insert(id);
}

}  // namespace kalvero
