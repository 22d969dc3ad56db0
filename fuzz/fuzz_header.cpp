// The header check: the first record of any text, normalised and validated. The window's
// inspection (inspect_text) and the conversion run, which keeps only the names it asks about, must
// agree with the check of the whole header.
#include <algorithm>
#include <string>

#include "engine/core/conversion_run.h"
#include "engine/core/csv.h"
#include "engine/core/decoding.h"
#include "engine/core/error.h"
#include "engine/core/mapping_files.h"
#include "engine/core/source_check.h"
#include "engine/core/text.h"
#include "fuzz_support.h"

namespace {

using kalvero::fuzz::as_text;

// U+FEFF as its three UTF-8 bytes.
constexpr std::string_view BOM_CHAR = "\xEF\xBB\xBF";

// substr cuts off at the end of s, so a text shorter than the prefix compares unequal and needs no
// length test.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Compares byte for byte: case and surrounding blanks count, so the header has to be normalised
// beforehand.
bool contains(const kalvero::Header& header, std::string_view name) {
    return std::find(header.begin(), header.end(), name) != header.end();
}

// The header check of the whole header: the teacher column, or the failure's message.
std::string check_header(const kalvero::Header& header) {
    std::string teacher;
    try {
        teacher = kalvero::validate_winstupas_header(header);
    } catch (const kalvero::KonverterError& error) {
        // This view points into the exception and is valid only inside the handler; the return
        // below copies it into a string.
        const std::string_view message = error.what();
        FUZZ_EXPECT(starts_with(message, "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n") ||
                        starts_with(message, "Diese Datei ist bereits eine Schulportal-CSV.\n\n"),
                    "unexpected message: " + std::string(message));
        // The prefix lets one string carry both outcomes. An accepted header gives one of two
        // fixed column names, neither of which starts with it.
        return "FEHLER: " + std::string(message);
    }
    FUZZ_EXPECT(teacher == "Lehrerkuerzel" || teacher == "Lehrerkürzel", "teacher column " + teacher);
    FUZZ_EXPECT(contains(header, teacher), "the teacher column is not in the header");
    for (const std::string_view name : kalvero::WINSTUPAS_REQUIRED)
        FUZZ_EXPECT(contains(header, name), "accepted a header without " + std::string(name));
    return teacher;
}

// Drops the output, since check_run looks only at whether the run fails and with which message.
struct Discard : kalvero::SphOutput {
    void open() override {}
    void write(std::string_view) override {}
};

// The conversion run of the header record alone: it must fail exactly where the check does, or,
// past the check, for a quote that never closes.
void check_run(std::string_view header_record, bool unclosed, const std::string& checked) {
    // The mapping only has to parse: the text passed in ends with the header record, so there is
    // no lesson whose subject needs looking up.
    static const kalvero::FachMapping fach = kalvero::parse_fach_mapping("WinStupas;Schulportal\nMa;M\n");
    Discard output;
    try {
        kalvero::convert_text(header_record, kalvero::TutorienTable{}, fach, output);
        // Reached only when the run did not throw, so the check must have accepted the header and
        // its quotes must all be closed.
        FUZZ_EXPECT(!starts_with(checked, "FEHLER: ") && !unclosed, "the run accepted a header the check refuses");
    } catch (const kalvero::KonverterError& error) {
        const std::string message = error.what();
        // A refused header takes precedence over an open quote: if both apply, the run must give
        // the check's message and falls through to the comparison below.
        if (unclosed && !starts_with(checked, "FEHLER: ")) {
            FUZZ_EXPECT(starts_with(message, "Zeile 1: Ein Wert beginnt mit einem Anführungszeichen"),
                        "the run failed otherwise than for the open quote: " + message);
            return;
        }
        // If the check accepted the header, checked is a bare column name and can never equal the
        // prefixed message, so an unexpected failure of the run is caught here as well.
        FUZZ_EXPECT(checked == "FEHLER: " + message, "the run failed otherwise than the check: " + message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kalvero::DecodedText decoded;
    try {
        decoded = kalvero::decode_text(kalvero::BigString(as_text(data, size)));
    } catch (const kalvero::KonverterError&) {
        return 0;
    }

    kalvero::csv::Reader reader(decoded.text);
    kalvero::csv::Record record;
    // A text without any record is not left out: its values go through the same header check and
    // run, and has_record is needed again for inspect_text.
    const bool has_record = reader.next(record);
    const kalvero::Header header = kalvero::normalize_header(record.values);
    FUZZ_EXPECT(header.size() == record.values.size(), "normalising changed the number of names");
    for (std::size_t i = 0; i < header.size(); ++i) {
        FUZZ_EXPECT(!starts_with(header[i], BOM_CHAR), "a normalised name still starts with U+FEFF");
        // Normalising may only cut at the ends, so the result stays one contiguous piece: " Id "
        // gives "Id". A name that becomes empty passes, since find locates an empty string at 0.
        FUZZ_EXPECT(record.values[i].find(header[i]) != std::string_view::npos,
                    "a normalised name is not part of the raw name");
    }
    const std::string checked = check_header(header);
    // After a single next the reader stands behind the first record, so this prefix is the header
    // record alone, including line breaks inside its quoted values.
    check_run(std::string_view(decoded.text).substr(0, reader.position()), record.unclosed_quote, checked);

    try {
        const kalvero::SourceInspection inspection = kalvero::inspect_text(decoded);
        FUZZ_EXPECT(has_record && !record.blank, "inspect_text accepted a text without a header");
        FUZZ_EXPECT(inspection.header == header, "inspect_text read another header");
        FUZZ_EXPECT(inspection.encoding == decoded.encoding, "inspect_text gave another encoding");
        // The inspection leaves the header out of its number: a header and three further records
        // give 3, while count_records gives 4.
        FUZZ_EXPECT(inspection.records + 1 == kalvero::csv::count_records(decoded.text),
                    "inspect_text counted another number of records");
    } catch (const kalvero::KonverterError& error) {
        // inspect_text does not judge column names, so a header that check_header refuses must
        // still pass; only a missing or blank first record justifies a failure.
        FUZZ_EXPECT(!has_record || record.blank, std::string("inspect_text refused a header: ") + error.what());
    }
    return 0;
}
