// The subject mapping from any bytes: either a KonverterError, or a mapping in which every record's
// trimmed WinStupas name finds the trimmed Schulportal name of its record.
#include <map>
#include <string>

#include "engine/core/csv.h"
#include "engine/core/decoding.h"
#include "engine/core/error.h"
#include "engine/core/mapping_files.h"
#include "engine/core/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kalvero::DecodedText decoded;
    kalvero::FachMapping mapping;
    try {
        decoded = kalvero::decode_text(kalvero::BigString(kalvero::fuzz::as_text(data, size)));
        mapping = kalvero::parse_fach_mapping(decoded.text);
    } catch (const kalvero::KonverterError&) {
        return 0;
    }
    FUZZ_EXPECT(!mapping.empty(), "an empty subject mapping was accepted");
    // The file read again, plainly: the last column of each name, values trimmed.
    kalvero::csv::Reader reader(decoded.text);
    kalvero::csv::Record record;
    reader.next(record);
    std::size_t source_column = 0, target_column = 0;
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        if (record.values[i] == "WinStupas") source_column = i;
        if (record.values[i] == "Schulportal") target_column = i;
    }
    std::map<std::string, std::string> expected;
    while (reader.next(record)) {
        const std::string_view source = kalvero::text::trim(record.value(source_column));
        const std::string_view target = kalvero::text::trim(record.value(target_column));
        if (!source.empty()) expected.emplace(source, target);
    }
    for (const auto& [source, target] : expected) {
        const std::string* found = mapping.find(source);
        FUZZ_EXPECT(found != nullptr && *found == target, "mapped otherwise: " + kalvero::text::quoted_form(source));
        FUZZ_EXPECT(!target.empty() && kalvero::text::trim(target) == target, "a bad Schulportal name");
    }
    return 0;
}
