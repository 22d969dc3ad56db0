// A whole conversion run of any input with fixed mapping tables, in memory. A run either fails with
// a KonverterError, or it gives SPH text of exactly count + 1 records of ten values each, whose
// slot columns agree with each other.
#include <algorithm>
#include <string>

#include "engine/core/conversion_run.h"
#include "engine/core/csv.h"
#include "engine/core/decoding.h"
#include "engine/core/error.h"
#include "engine/core/field_rules.h"
#include "engine/core/mapping_files.h"
#include "fuzz_support.h"

namespace {

// The last row quotes a name that holds the separator, so the mapping contains Spa;n as one name.
constexpr std::string_view FACH_MAPPING =
    "WinStupas;Schulportal;Bemerkung\r\nDe;D;Deutsch\r\nMa;M;Mathematik\r\nEn;E;Englisch\r\n"
    "Fö;FOE;Förderunterricht\r\nAufs;AUFS;Pausenaufsicht\r\n\"Spa;n\";SPA;mit Trennzeichen\r\n";
// Q1a is listed twice for Q1/Q2, so the runs use a table whose file repeats a group.
constexpr std::string_view TUTORIEN =
    "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\nE1/E2;E-Tut2\r\nQ1/Q2;Q1a\r\nQ1/Q2;Q1b\r\nQ1/Q2;Q1a\r\n";

// The SPH text of a run; opened exactly once, before the first byte.
struct TextOutput : kalvero::SphOutput {
    // The flag is never reset, so one TextOutput serves a single run; each fuzz input gets a new
    // one.
    void open() override {
        FUZZ_EXPECT(!opened, "the output was opened twice");
        opened = true;
    }
    void write(std::string_view bytes) override {
        FUZZ_EXPECT(opened, "written before it was opened");
        text.append(bytes);
    }
    bool opened = false;
    std::string text;
};

// Compares with the mapped side of STUNDEN_MAPPING, the value and not the key, and only as a whole
// string.
bool is_lesson_number(std::string_view value) {
    return std::any_of(kalvero::STUNDEN_MAPPING.begin(), kalvero::STUNDEN_MAPPING.end(),
                       [&](const auto& row) { return row.second == value; });
}

void check_output(const std::string& written, const kalvero::ConversionResult& result) {
    FUZZ_EXPECT(kalvero::is_valid_utf8(written), "the SPH text is not UTF-8");
    // The size test must come first: with one byte, size() - 2 wraps round to a huge offset and
    // substr throws std::out_of_range.
    FUZZ_EXPECT(written.size() >= 2 && written.substr(written.size() - 2) == "\r\n",
                "the SPH text does not end in CR LF");
    kalvero::csv::Reader reader(written);
    kalvero::csv::Record record;
    // Takes the header record out of the reader, so that the loop below counts data lines only.
    FUZZ_EXPECT(reader.next(record), "the SPH file is empty");
    // The form of std::equal with both ends also compares the lengths, so a missing or extra
    // column fails too.
    FUZZ_EXPECT(
        std::equal(record.values.begin(), record.values.end(), kalvero::SPH_FIELDS.begin(), kalvero::SPH_FIELDS.end()),
        "wrong SPH header");
    std::size_t lines = 0;
    while (reader.next(record)) {
        ++lines;
        FUZZ_EXPECT(!record.blank && !record.unclosed_quote, "a malformed SPH line");
        // Must precede the reads of values[1] and values[7], which are not bounds-checked.
        FUZZ_EXPECT(record.values.size() == kalvero::SPH_FIELDS.size(),
                    "an SPH line with " + std::to_string(record.values.size()) + " values");
        const std::string_view art = record.values[1];
        const std::string_view stunde = record.values[7];
        FUZZ_EXPECT(is_lesson_number(stunde), "lesson number " + std::string(stunde));
        // The slash alone decides which Art is expected, so the two columns are checked against
        // each other and not against the input.
        const bool pause = stunde.find('/') != std::string_view::npos;
        FUZZ_EXPECT(art == (pause ? "Pausenaufsicht" : "Stunde"),
                    "Art " + std::string(art) + " for " + std::string(stunde));
    }
    FUZZ_EXPECT(lines == result.count,
                "count " + std::to_string(result.count) + " but " + std::to_string(lines) + " lines written");
    // Copied into a vector so that the loop can tell by index which warning is the last.
    const std::vector<std::string> warnings(result.warnings.begin(), result.warnings.end());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const std::string& warning = warnings[i];
        const bool unmapped = warning.rfind("Nicht zugeordnete Fachbezeichnungen: ", 0) == 0;
        // The summary of unmapped subjects may only close the list: of three warnings, those at
        // index 0 and 1 must start with "Zeile ".
        FUZZ_EXPECT(warning.rfind("Zeile ", 0) == 0 || (unmapped && i + 1 == warnings.size()),
                    "unexpected warning " + warning);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both tables are parsed once, on the first call, and outside the try: a KonverterError from
    // them escapes instead of passing for a refused input.
    static const kalvero::TutorienTable tutorien = kalvero::parse_tutorien_config(TUTORIEN);
    static const kalvero::FachMapping fach = kalvero::parse_fach_mapping(FACH_MAPPING);
    TextOutput output;
    try {
        const kalvero::DecodedText input = kalvero::decode_text(kalvero::BigString(kalvero::fuzz::as_text(data, size)));
        const kalvero::ConversionResult result = kalvero::convert_text(input.text, tutorien, fach, output);
        // A broken expectation aborts and does not throw, so the catch below cannot swallow it.
        // After a failed conversion this check is skipped, and whatever was already written goes
        // unexamined.
        check_output(output.text, result);
    } catch (const kalvero::KonverterError&) {}
    return 0;
}
