// The tutorial file from any bytes: either a KonverterError or a table of exactly the three
// upper-school areas in order, each with distinct, non-empty, trimmed group names.
#include <algorithm>
#include <set>
#include <string>

#include "engine/core/decoding.h"
#include "engine/core/error.h"
#include "engine/core/field_rules.h"
#include "engine/core/mapping_files.h"
#include "engine/core/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kalvero::TutorienTable table;
    try {
        table = kalvero::parse_tutorien_config(
            kalvero::decode_text(kalvero::BigString(kalvero::fuzz::as_text(data, size))).text);
    } catch (const kalvero::KonverterError&) {
        return 0;
    }
    FUZZ_EXPECT(table.areas.size() == 3, "the table has " + std::to_string(table.areas.size()) + " areas");
    for (std::size_t i = 0; i < table.areas.size(); ++i) {
        const std::string& area = table.areas[i].name;
        const std::vector<std::string>& groups = table.areas[i].groups;
        FUZZ_EXPECT(area == kalvero::OBERSTUFEN_BEREICHE[i], "area " + area + " out of place");
        std::set<std::string> seen;
        for (const std::string& group : groups) {
            FUZZ_EXPECT(!group.empty(), "an empty tutorial group");
            FUZZ_EXPECT(kalvero::text::trim(group) == group, "untrimmed group " + kalvero::text::quoted_form(group));
            FUZZ_EXPECT(seen.insert(group).second, "group listed twice: " + kalvero::text::quoted_form(group));
        }
        // The area expands to itself and its groups, or fails when it has none.
        try {
            std::string expanded;
            kalvero::rewrite_klassen(expanded, area, table);
            FUZZ_EXPECT(!groups.empty(), "an area without groups expanded to " + expanded);
            std::string expected = area;
            for (const std::string& group : groups) expected += "," + group;
            FUZZ_EXPECT(expanded == expected, "expanded to " + expanded);
        } catch (const kalvero::KonverterError&) {
            FUZZ_EXPECT(groups.empty(), "an area with groups failed to expand");
        }
    }
    return 0;
}
