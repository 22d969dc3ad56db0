// A whole conversion run of any input with fixed mapping files. A run either fails with a
// KonverterError and leaves no output file (and no temporary file) behind, or it writes an SPH file
// of exactly count + 1 records of ten values each, whose slot columns agree with each other.
#include <algorithm>
#include <string>

#include "engine/conversion_run.h"
#include "engine/csv.h"
#include "engine/decoding.h"
#include "engine/error.h"
#include "engine/field_rules.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view FACH_MAPPING =
    "WinStupas;Schulportal;Bemerkung\r\nDe;D;Deutsch\r\nMa;M;Mathematik\r\nEn;E;Englisch\r\n"
    "Fö;FOE;Förderunterricht\r\nAufs;AUFS;Pausenaufsicht\r\n\"Spa;n\";SPA;mit Trennzeichen\r\n";
constexpr std::string_view TUTORIEN =
    "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\nE1/E2;E-Tut2\r\nQ1/Q2;Q1a\r\nQ1/Q2;Q1b\r\nQ1/Q2;Q1a\r\n";

struct Folder {
    fs::path dir, input, output, fach, tutorien;
};

const Folder& folder() {
    static const Folder f = [] {
        Folder made;
        made.dir = kalvero::fuzz::scratch_dir();
        made.input = made.dir / "plan.csv";
        made.output = made.dir / "plan_SPH.csv";
        made.fach = made.dir / "Fach_Mapping.csv";
        made.tutorien = made.dir / "GOS_Tutorien_Mapping.csv";
        kalvero::fuzz::write_bytes(made.fach, FACH_MAPPING);
        kalvero::fuzz::write_bytes(made.tutorien, TUTORIEN);
        return made;
    }();
    return f;
}

// Only the input and the two mapping files may be in the folder after a failed run.
void expect_nothing_left(const Folder& f) {
    for (const fs::directory_entry& entry : fs::directory_iterator(f.dir)) {
        const fs::path& p = entry.path();
        FUZZ_EXPECT(p == f.input || p == f.fach || p == f.tutorien, "left behind: " + p.string());
    }
}

bool is_lesson_number(std::string_view value) {
    return std::any_of(kalvero::STUNDEN_MAPPING.begin(), kalvero::STUNDEN_MAPPING.end(),
                       [&](const auto& row) { return row.second == value; });
}

void check_output(const Folder& f, const kalvero::ConversionResult& result) {
    const std::string written = kalvero::fuzz::read_bytes(f.output);
    FUZZ_EXPECT(kalvero::is_valid_utf8(written), "the SPH file is not UTF-8");
    FUZZ_EXPECT(written.size() >= 2 && written.substr(written.size() - 2) == "\r\n",
                "the SPH file does not end in CR LF");
    kalvero::csv::Reader reader(written);
    kalvero::csv::Record record;
    FUZZ_EXPECT(reader.next(record), "the SPH file is empty");
    FUZZ_EXPECT(
        std::equal(record.values.begin(), record.values.end(), kalvero::SPH_FIELDS.begin(), kalvero::SPH_FIELDS.end()),
        "wrong SPH header");
    std::size_t lines = 0;
    while (reader.next(record)) {
        ++lines;
        FUZZ_EXPECT(!record.blank && !record.unclosed_quote, "a malformed SPH line");
        FUZZ_EXPECT(record.values.size() == kalvero::SPH_FIELDS.size(),
                    "an SPH line with " + std::to_string(record.values.size()) + " values");
        const std::string_view art = record.values[1];
        const std::string_view stunde = record.values[7];
        FUZZ_EXPECT(is_lesson_number(stunde), "lesson number " + std::string(stunde));
        const bool pause = stunde.find('/') != std::string_view::npos;
        FUZZ_EXPECT(art == (pause ? "Pausenaufsicht" : "Stunde"),
                    "Art " + std::string(art) + " for " + std::string(stunde));
    }
    FUZZ_EXPECT(lines == result.count,
                "count " + std::to_string(result.count) + " but " + std::to_string(lines) + " lines written");
    const std::vector<std::string> warnings = result.warnings.texts();
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const std::string& warning = warnings[i];
        const bool unmapped = warning.rfind("Nicht zugeordnete Fachbezeichnungen: ", 0) == 0;
        FUZZ_EXPECT(warning.rfind("Zeile ", 0) == 0 || (unmapped && i + 1 == warnings.size()),
                    "unexpected warning " + warning);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Folder& f = folder();
    kalvero::fuzz::write_bytes(f.input, kalvero::fuzz::as_text(data, size));
    std::error_code ec;
    fs::remove(f.output, ec);
    try {
        const kalvero::ConversionResult result = kalvero::convert_file(f.input, f.output, f.tutorien, f.fach);
        check_output(f, result);
    } catch (const kalvero::KonverterError&) {
        FUZZ_EXPECT(!fs::exists(f.output), "a failed run left an output file");
        expect_nothing_left(f);
    }
    return 0;
}
