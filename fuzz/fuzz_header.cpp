// The header check: the first record of any text, normalised and validated. Beside the in-memory
// path, the same bytes go through a file for inspect_source and count_source_records, which the
// window calls, and both paths must agree.
#include <algorithm>
#include <string>

#include "engine/csv.h"
#include "engine/decoding.h"
#include "engine/error.h"
#include "engine/source_check.h"
#include "engine/text.h"
#include "fuzz_support.h"

namespace {

using kalvero::fuzz::as_text;

constexpr std::string_view BOM_CHAR = "\xEF\xBB\xBF";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool contains(const kalvero::Header& header, std::string_view name) {
    return std::find(header.begin(), header.end(), name) != header.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = as_text(data, size);
    kalvero::DecodedText decoded;
    try {
        decoded = kalvero::decode_text(kalvero::BigString(bytes));
    } catch (const kalvero::KonverterError&) {
        return 0;
    }

    kalvero::csv::Reader reader(decoded.text);
    kalvero::csv::Record record;
    const bool has_record = reader.next(record);
    const kalvero::Header header = kalvero::normalize_header(record.values);
    FUZZ_EXPECT(header.size() == record.values.size(), "normalising changed the number of names");
    for (std::size_t i = 0; i < header.size(); ++i) {
        FUZZ_EXPECT(!starts_with(header[i], BOM_CHAR), "a normalised name still starts with U+FEFF");
        FUZZ_EXPECT(record.values[i].find(header[i]) != std::string_view::npos,
                    "a normalised name is not part of the raw name");
    }

    std::string teacher;
    try {
        teacher = kalvero::validate_winstupas_header(header);
    } catch (const kalvero::KonverterError& error) {
        const std::string_view message = error.what();
        FUZZ_EXPECT(starts_with(message, "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n") ||
                        starts_with(message, "Diese Datei ist bereits eine Schulportal-CSV.\n\n"),
                    "unexpected message: " + std::string(message));
    }
    if (!teacher.empty()) {
        FUZZ_EXPECT(teacher == "Lehrerkuerzel" || teacher == "Lehrerkürzel", "teacher column " + teacher);
        FUZZ_EXPECT(contains(header, teacher), "the teacher column is not in the header");
        for (const std::string_view name : kalvero::WINSTUPAS_REQUIRED)
            FUZZ_EXPECT(contains(header, name), "accepted a header without " + std::string(name));
    }

    // The same bytes as a file, as the window sees them.
    const std::filesystem::path path = kalvero::fuzz::scratch_dir() / "kopf.csv";
    kalvero::fuzz::write_bytes(path, bytes);
    try {
        const kalvero::SourceInspection inspection = kalvero::inspect_source(path);
        FUZZ_EXPECT(has_record && !record.blank, "inspect_source accepted a text without a header");
        FUZZ_EXPECT(inspection.header == header, "inspect_source read another header");
        FUZZ_EXPECT(inspection.encoding == decoded.encoding, "inspect_source gave another encoding");
    } catch (const kalvero::KonverterError& error) {
        FUZZ_EXPECT(!has_record || record.blank, std::string("inspect_source refused a header: ") + error.what());
    }
    const std::size_t records = kalvero::csv::count_records(decoded.text);
    FUZZ_EXPECT(kalvero::count_source_records(path) == (records > 0 ? records - 1 : 0),
                "count_source_records disagrees with count_records");
    return 0;
}
