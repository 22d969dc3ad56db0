#include "engine/files/big_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>

namespace kalvero {
namespace {

TEST(BigBufferTest, BlocksOfEverySizeHoldTheirBytes) {
    // Around the heap's limit and around whole huge pages, where the mapping is cut to size.
    constexpr std::size_t KIB = 1024, MIB = 1024 * KIB;
    for (const std::size_t size :
         {std::size_t{1}, 64 * KIB - 1, 64 * KIB, 64 * KIB + 1, 2 * MIB - 1, 2 * MIB, 2 * MIB + 1, 5 * MIB + 3}) {
        SCOPED_TRACE(size);
        // Two at once, so that one's cut-off ends cannot be the other's bytes.
        auto* first = static_cast<unsigned char*>(allocate_big(size));
        auto* second = static_cast<unsigned char*>(allocate_big(size));
        for (std::size_t i = 0; i < size; ++i) {
            first[i] = static_cast<unsigned char>(i * 7);
            second[i] = static_cast<unsigned char>(i * 13 + 1);
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < size; ++i)
            wrong +=
                first[i] != static_cast<unsigned char>(i * 7) || second[i] != static_cast<unsigned char>(i * 13 + 1);
        EXPECT_EQ(wrong, 0u);
        release_big(first, size);
        release_big(second, size);
    }
}

TEST(BigBufferTest, ASizeNoSystemCanGiveIsRefused) {
    // Rounded up to whole huge pages, these wrap past zero.
    for (const std::size_t size : {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() - 1,
                                   std::numeric_limits<std::size_t>::max() - (std::size_t{2} << 20)})
        EXPECT_THROW(allocate_big(size), std::bad_alloc) << size;
}

}  // namespace
}  // namespace kalvero
