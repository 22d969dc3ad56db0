#include "engine/core/view_set.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kalvero {
namespace {

std::vector<std::string> taken(ViewSet& set) {
    std::vector<std::string> members;
    set.take_sorted(std::less<std::string_view>(), [&](std::string_view s) { members.emplace_back(s); });
    return members;
}

TEST(ViewSetTest, KeepsMembersOfTheTextAndCopiesTheRestThroughGrowth) {
    // Names in the text side by side, some sharing bytes with their neighbours, one each side of
    // the longest length a slot holds, and the empty name.
    std::string text;
    std::vector<std::string_view> in_text;
    for (int i = 0; i < 20000; ++i) text += "F" + std::to_string(i) + ";";
    text += std::string(65535, 'a') + ";" + std::string(65536, 'a') + ";" + std::string(65537, 'a');
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1)
        in_text.push_back(std::string_view(text).substr(start, end - start));
    in_text.push_back(std::string_view(text).substr(start));
    in_text.push_back(std::string_view(text).substr(0, 0));

    ViewSet set(text);
    std::set<std::string> reference;
    for (std::size_t i = 0; i < in_text.size(); ++i) {
        EXPECT_TRUE(set.insert(in_text[i])) << i;
        reference.emplace(in_text[i]);
        // The same bytes from a buffer that is gone afterwards, and a name that is not in the text.
        std::string buffer(in_text[i]);
        EXPECT_FALSE(set.insert(buffer)) << i;
        buffer += "x";
        EXPECT_EQ(set.insert(buffer), reference.insert(buffer).second) << i;
        buffer.assign(buffer.size(), '?');
    }
    for (const std::string& member : reference) EXPECT_FALSE(set.insert(member)) << member.size();
    EXPECT_FALSE(set.empty());
    EXPECT_EQ(taken(set), std::vector<std::string>(reference.begin(), reference.end()));
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.insert("F1"));
}

}  // namespace
}  // namespace kalvero
