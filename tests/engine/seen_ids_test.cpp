/*
 * Feeds ids to SeenIds and checks that insert answers true for the first sight of a byte sequence
 * and false for a repeat. Each test starts its own set over a text, and the order of inserts
 * counts: a repeat is refused only if the earlier insert was remembered.
 */
#include "engine/core/seen_ids.h"

#include <gtest/gtest.h>

#include <set>

namespace kalvero {
namespace {

// Some callers pass a temporary string whose bytes are gone after the statement, so the set cannot
// rely on the view staying valid.
bool insert(SeenIds& ids, std::string_view id) { return ids.insert(id); }

TEST(SeenIdsTest, TellsRepeatsExactlyThroughGrowth) {
    // Ids of every length around the inline limit, many enough to make the table grow repeatedly.
    std::vector<std::string> all;
    for (int i = 0; i < 30000; ++i) {
        all.push_back(std::to_string(i));
        // One to five digits and a tail of 0 to 12 letters give ids from 7 bytes (Kurs-0-) to 23.
        all.push_back("Kurs-" + std::to_string(i) + "-" + std::string(static_cast<std::size_t>(i % 13), 'x'));
    }
    const std::string text;  // none of the ids lies in an input text: all are copied
    SeenIds ids(text);
    std::set<std::string> reference;
    // The second member tells whether std::set found the id new, which gives an independent answer
    // to compare with.
    for (const std::string& id : all) EXPECT_EQ(insert(ids, id), reference.insert(id).second) << id;
    for (const std::string& id : all) EXPECT_FALSE(insert(ids, id)) << id;
}

TEST(SeenIdsTest, IdsThatAreNoNumbersAreKeptInTheSet) {
    SeenIds ids("");
    for (int i = 0; i < 5000; ++i) EXPECT_TRUE(insert(ids, "K" + std::to_string(i))) << i;
    std::size_t repeats = 0;
    for (int i = 0; i < 5000; ++i) repeats += !insert(ids, "K" + std::to_string(i));
    EXPECT_EQ(repeats, 5000U);
}

TEST(SeenIdsTest, NumberedIdsAreTheirOwnSpellingOnly) {
    SeenIds ids("");
    // Leading zeros, signs and numbers beyond the bitmap are other ids than the plain number.
    const std::string_view distinct[] = {"0",         "00",        "7",        "07",       "007",
                                         "+7",        "7 ",        "67108863", "67108864", "99999999",
                                         "099999999", "100000000", "12345678", "1234567"};
    for (const std::string_view id : distinct) EXPECT_TRUE(insert(ids, id)) << id;
    for (const std::string_view id : distinct) EXPECT_FALSE(insert(ids, id)) << id;
    // A plain number up to 67108863 yields its value and the other texts here yield -1. Since 0 is
    // a valid result, "no number" must be tested as -1.
    EXPECT_EQ(SeenIds::number_of("67108863"), 67108863);
    EXPECT_EQ(SeenIds::number_of("67108864"), -1);
    EXPECT_EQ(SeenIds::number_of("07"), -1);
    EXPECT_EQ(SeenIds::number_of("0"), 0);
    EXPECT_EQ(SeenIds::number_of("7a"), -1);
    EXPECT_EQ(SeenIds::number_of("123456789"), -1);
}

TEST(SeenIdsTest, ComparesBytesNotSpellings) {
    SeenIds ids("");
    // The explicit lengths keep zero bytes in the view, where a bare literal would end at the
    // first one. Thus 12345678 with 8 bytes and the same digits plus a zero byte, 9 bytes, are two
    // ids.
    const std::string_view distinct[] = {"1",
                                         "01",
                                         "1 ",
                                         "a",
                                         "A",
                                         "ä",
                                         "a\u0308",
                                         std::string_view("\0", 1),
                                         std::string_view("\0\0", 2),
                                         "1234567",
                                         "12345678",
                                         "123456789",
                                         std::string_view("12345678\0", 9),
                                         "1234567\x80"};
    for (const std::string_view id : distinct) EXPECT_TRUE(insert(ids, id)) << id;
    for (const std::string_view id : distinct) EXPECT_FALSE(insert(ids, id)) << id;
}

TEST(SeenIdsTest, IdsFromAReusedBufferAreKept) {
    const std::string text = "Kursnummer-0001;Kursnummer-0002";
    SeenIds ids(text);
    EXPECT_TRUE(insert(ids, std::string_view(text).substr(0, 15)));
    std::string buffer = "Kursnummer-0003";
    EXPECT_TRUE(insert(ids, buffer));
    buffer = "Kursnummer-0004";  // the slot of the earlier id must not see this
    EXPECT_FALSE(insert(ids, "Kursnummer-0003"));
    EXPECT_TRUE(insert(ids, buffer));
    // Found by content: this literal lies at another address than the piece of text inserted
    // first.
    EXPECT_FALSE(insert(ids, "Kursnummer-0001"));
}

}  // namespace
}  // namespace kalvero
