// Loading the subject mapping file from any bytes: either a KonverterError or a mapping whose
// entries are non-empty, trimmed and unique, each found again by its name.
#include <set>
#include <string>

#include "engine/error.h"
#include "engine/mapping_files.h"
#include "engine/text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = kalvero::fuzz::scratch_dir() / "Fach_Mapping.csv";
    kalvero::fuzz::write_bytes(path, kalvero::fuzz::as_text(data, size));
    kalvero::FachMapping mapping;
    try {
        mapping = kalvero::load_fach_mapping(path);
    } catch (const kalvero::KonverterError&) {
        return 0;
    }
    FUZZ_EXPECT(!mapping.empty(), "an empty subject mapping was accepted");
    std::set<std::string> sources;
    for (const auto& [source, target] : mapping.entries()) {
        FUZZ_EXPECT(!source.empty() && !target.empty(), "an entry with an empty name");
        FUZZ_EXPECT(kalvero::text::trim(source) == source, "untrimmed name " + kalvero::text::quoted_form(source));
        FUZZ_EXPECT(kalvero::text::trim(target) == target, "untrimmed name " + kalvero::text::quoted_form(target));
        FUZZ_EXPECT(sources.insert(source).second, "duplicate name " + kalvero::text::quoted_form(source));
        const std::string* found = mapping.find(source);
        FUZZ_EXPECT(found != nullptr && *found == target,
                    "entry not found again: " + kalvero::text::quoted_form(source));
    }
    return 0;
}
