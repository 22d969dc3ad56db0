/*
 * Checks how a WinStupas export is told from other files: bytes are decoded, the first record
 * becomes the normalised header, the records after it are counted, and validation accepts the
 * header or fails with a message for the user. Inspection and validation are separate steps, so a
 * file with unsuitable columns can still be inspected without an error. Most tests work in memory;
 * a temporary folder serves where reading a file is itself the subject.
 */
#include "engine/core/source_check.h"

#include <gtest/gtest.h>

#include "engine/core/decoding.h"
#include "engine/core/sph_columns.h"
#include "engine/files/source_check.h"
#include "tests/support/failure.h"
#include "tests/support/files.h"

namespace kalvero {
namespace {

using test::konverter_error_of;
using test::TempDir;
using test::write_file;

// The accepted header that many cases vary by one or two names. It lacks only Art to hold all of
// SPH_FIELDS, which is why adding Art alone turns it into a Schulportal header.
const Header COMPLETE = {"Id", "Lehrerkuerzel", "Fach", "Kurs", "Raum", "Wochentag", "Stunde", "Woche", "Klassen"};

// The inspection of a file's bytes, decoded in memory.
SourceInspection inspect_bytes(const std::string& bytes) { return inspect_text(decode_text(BigString(bytes))); }

// Takes the header by value, so the shared constant stays unchanged and calls can be nested.
Header with(Header header, const std::string& name) {
    header.push_back(name);
    return header;
}

// Removes each entry equal to a listed name; a name that is not in the header changes nothing.
Header without(Header header, const std::vector<std::string>& names) {
    for (const auto& name : names) std::erase(header, name);
    return header;
}

const std::string NO_TEACHER =
    "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
    "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.";
const std::string ALREADY_SPH =
    "Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen.";
// Only the start of the message: each case appends the missing names, separated by commas and in
// the order of COMPLETE.
const std::string MISSING = "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\nFehlende Spalten: ";

TEST(SourceCheckTest, HeaderChecksInOrder) {
    const Header umlaut_teacher = {"Id",        "Lehrerkürzel", "Fach",  "Kurs",   "Raum",
                                   "Wochentag", "Stunde",       "Woche", "Klassen"};
    struct Case {
        Header header;
        std::string failure;  // empty: accepted
    };
    // The order of the checks shows where several failures apply. Lehrkraftkürzel alone lacks many
    // columns, yet is reported as a Schulportal file; a header without a teacher column gets that
    // message rather than a list of missing ones. Beside Lehrerkürzel, the name Lehrkraftkürzel
    // does no harm. Names are compared with case, so id does not stand for Id.
    const Case cases[] = {
        {COMPLETE, ""},
        {umlaut_teacher, ""},
        {with(umlaut_teacher, "Lehrkraftkürzel"), ""},
        {{"Lehrkraftkürzel"}, ALREADY_SPH},
        {without(with(COMPLETE, "Lehrkraftkürzel"), {"Lehrerkuerzel"}), ALREADY_SPH},
        {{}, NO_TEACHER},
        {{"", "", ""}, NO_TEACHER},
        {without(COMPLETE, {"Lehrerkuerzel"}), NO_TEACHER},
        {without(COMPLETE, {"Woche", "Klassen"}), MISSING + "Woche, Klassen"},
        {{"Lehrerkuerzel"}, MISSING + "Id, Fach, Kurs, Raum, Wochentag, Stunde, Woche, Klassen"},
        {with(without(COMPLETE, {"Id"}), "id"), MISSING + "Id"},
        // Every SPH column marks a Schulportal file, however it was edited: in any order, with a
        // ";" more at the end of the line, beside other columns. One of them less, or the teacher
        // column written with ü, and it is a header like any other.
        {Header(SPH_FIELDS.begin(), SPH_FIELDS.end()), ALREADY_SPH},
        {with(Header(SPH_FIELDS.begin(), SPH_FIELDS.end()), ""), ALREADY_SPH},
        {with(Header(SPH_FIELDS.rbegin(), SPH_FIELDS.rend()), "Bemerkung"), ALREADY_SPH},
        {with(COMPLETE, "Art"), ALREADY_SPH},
        {with(with(umlaut_teacher, "Art"), "Lehrkraftkürzel"), ""},
        {without(Header(SPH_FIELDS.begin(), SPH_FIELDS.end()), {"Art"}), ""},
        {Header(SPH_FIELDS.begin(), SPH_FIELDS.end() - 1), MISSING + "Klassen"},
        // ü written as u and a combining diaeresis is another name.
        {with(without(umlaut_teacher, {"Lehrerkürzel"}), "Lehreku\u0308rzel"), NO_TEACHER},
    };
    for (const auto& c : cases) {
        if (c.failure.empty())
            EXPECT_NO_THROW(validate_winstupas_header(c.header)) << ::testing::PrintToString(c.header);
        else
            EXPECT_KONVERTER_ERROR(validate_winstupas_header(c.header), c.failure);
    }
}

TEST(SourceCheckTest, PreferredTeacherColumn) {
    // Validation returns the name of the teacher column to use, and with both spellings present it
    // is the one with ue. Detection alone does not require the other columns.
    EXPECT_EQ(validate_winstupas_header(with(COMPLETE, "Lehrerkürzel")), "Lehrerkuerzel");
    EXPECT_EQ(detect_teacher_field({"Lehrerkürzel", "Lehrkraftkürzel"}), "Lehrerkürzel");
}

TEST(SourceCheckTest, NormalisesHeaderNames) {
    const std::vector<std::string_view> raw = {
        " Id ", "\ufeffFach", "\ufeff\ufeffKurs", "\ufeff Raum", " \ufeffStunde", "Kl\u00e4ssen\u00a0", "id"};
    EXPECT_EQ(normalize_header(raw), (Header{"Id", "Fach", "Kurs", " Raum", "Stunde", "Kl\u00e4ssen", "id"}));
}

TEST(SourceCheckTest, InspectsEncodingAndHeader) {
    struct Case {
        std::string bytes;
        Header header;
        std::string encoding;
    };
    // Bytes that are not valid UTF-8 make the whole text windows-1252. A lone \xe4 does so even
    // after a UTF-8 byte order mark, whose three bytes then stay in the first name as ï»¿. A line
    // of spaces is still a header, with one empty name.
    const Case cases[] = {
        {"Id;Fach\r\n1;Ma\r\n", {"Id", "Fach"}, "utf-8"},
        {"\xef\xbb\xbfId;F\xc3\xa4"
         "ch\n",
         {"Id", "Fäch"},
         "utf-8"},
        {"Id;F\xe4"
         "ch\n",
         {"Id", "Fäch"},
         "windows-1252"},
        {"\xef\xbb\xbf\xef\xbb\xbfId\n", {"Id"}, "utf-8"},
        {"\xef\xbb\xbfId;\xe4\n", {"ï»¿Id", "ä"}, "windows-1252"},
        {"  \n", {""}, "utf-8"},
        {";;", {"", "", ""}, "utf-8"},
        {"\"Id;x\";Fach", {"Id;x", "Fach"}, "utf-8"},
    };
    for (const auto& c : cases) {
        const SourceInspection inspection = inspect_bytes(c.bytes);
        EXPECT_EQ(inspection.header, c.header) << c.bytes;
        EXPECT_EQ(inspection.encoding, c.encoding) << c.bytes;
    }
    // A file is read and inspected the same way.
    TempDir dir;
    // After the header come an empty line and "1", hence two records.
    write_file(dir / "plan.csv", "\xef\xbb\xbfId;\xe4\n\n1\n");
    const SourceInspection inspection = inspect_source(dir / "plan.csv");
    EXPECT_EQ(inspection.header, (Header{"ï»¿Id", "ä"}));
    EXPECT_EQ(inspection.encoding, "windows-1252");
    EXPECT_EQ(inspection.records, 2U);
}

TEST(SourceCheckTest, NoHeaderRecord) {
    const std::string no_header = "Die ausgewählte Datei enthält keine Kopfzeile.";
    // An empty first line is not skipped in search of a header: the second input fails although
    // Id;Fach follows.
    for (const char* bytes : {"\n", "\r\nId;Fach\r\n"})
        EXPECT_KONVERTER_ERROR(inspect_bytes(bytes), no_header) << bytes;
    // A file without a byte says so.
    EXPECT_KONVERTER_ERROR(inspect_bytes(""),
                           no_header +
                               "\n\nDie Datei ist leer. Bitte den Stundenplan erneut aus WinStupas "
                               "exportieren und die Datei so verwenden, wie WinStupas sie speichert.");
}

TEST(SourceCheckTest, UnreadableFilesFailWithTheirName) {
    TempDir dir;
    // \x81 is no valid start in UTF-8 and has no character in windows-1252, so neither decoding
    // succeeds.
    write_file(dir / "bad.csv", "Id;\x81\xe4");
    for (const auto& path : {dir / "missing.csv", dir.path(), dir / "bad.csv"}) {
        const std::string failure = konverter_error_of([&] { inspect_source(path); });
        EXPECT_NE(failure.find(path.string()), std::string::npos) << failure;
    }
}

TEST(SourceCheckTest, CountsRecordsAfterTheHeaderBlankOnesIncluded) {
    struct Case {
        std::string bytes;
        std::size_t count;
    };
    // A final line break ends its record without starting another, so "Id\n" has 0 records. In
    // "1\n\n2\n\n" the two blank lines count, which makes 4, while a line break inside quotes does
    // not split a record.
    const Case cases[] = {
        {"Id", 0}, {"Id\n", 0}, {"Id\n1\n2", 2}, {"Id\n1\n\n2\n\n", 4}, {"Id\n\"a\nb\"\nc", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(inspect_bytes(c.bytes).records, c.count) << c.bytes;
}

TEST(SourceCheckTest, InspectsDecodedTextWithoutAFile) {
    DecodedText decoded;
    // The quoted line breaks stay inside their fields, so the records are the one starting with 1
    // and the blank one. The encoding is passed on as given, not detected again from the text.
    decoded.text = " \ufeffId ;\"Fach\nx\"\n1;\"a\nb\"\n\n";
    decoded.encoding = "windows-1252";
    const SourceInspection inspection = inspect_text(decoded);
    EXPECT_EQ(inspection.header, (Header{"Id", "Fach\nx"}));
    EXPECT_EQ(inspection.encoding, "windows-1252");
    EXPECT_EQ(inspection.records, 2U);
}

}  // namespace
}  // namespace kalvero
