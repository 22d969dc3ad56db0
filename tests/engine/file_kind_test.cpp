// The files a teacher makes by mistake instead of the WinStupas export, and mapping files saved by a
// spreadsheet program: each refusal keeps its own text first and then says what the file is.
#include "engine/core/file_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/conversion_run.h"
#include "engine/files/mapping_files.h"
#include "engine/files/paths.h"
#include "engine/files/source_check.h"
#include "tests/support/failure.h"
#include "tests/support/files.h"

namespace kalvero {
namespace {

using test::konverter_error_of;
using test::TempDir;
using test::write_file;
using namespace std::string_literals;

const std::string NO_TEACHER =
    "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
    "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.";
const std::string NO_HEADER = "Die ausgewählte Datei enthält keine Kopfzeile.";
const std::string EXPORT_AGAIN =
    " Bitte den Stundenplan erneut aus WinStupas exportieren und die Datei so verwenden, wie WinStupas sie "
    "speichert.";
const std::string COMMAS =
    "ist durch Kommas getrennt, nicht durch Semikolons, wie es Tabellenprogramme beim Speichern als CSV oft tun.";
const std::string TABS =
    "ist durch Tabulatoren getrennt, nicht durch Semikolons, wie es Excel beim Speichern als „Unicode-Text“ tut.";
const std::string UTF16 =
    "ist in UTF-16 gespeichert, wie es Excel beim Speichern als „Unicode-Text“ tut; gelesen werden nur UTF-8 und "
    "Windows-1252.";
const std::string WORKBOOK =
    "ist eine Arbeitsmappe eines Tabellenprogramms (.xlsx oder .ods) und keine CSV-Datei; die Endung .csv im "
    "Namen ändert daran nichts.";
const std::string OLD_WORKBOOK =
    "ist eine Arbeitsmappe im alten Excel-Format (.xls) oder ein anderes Office-Dokument und keine CSV-Datei; "
    "die Endung .csv im Namen ändert daran nichts.";

const std::string HEADER = "Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";
const std::string RECORD = "1;MÜ;Ma;;R1;Mo;2;A;G5\r\n";  // UTF-8

std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

// UTF-16 of Latin-1 text (the test's texts hold no other character), each unit in the given order.
std::string utf16(const std::string& latin1, bool big_endian) {
    std::string out;
    for (const char c : latin1) {
        out += big_endian ? "\0"s + c : c + "\0"s;
    }
    return out;
}

// Latin-1 of UTF-8 text that holds no character above U+00FF.
std::string latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out += utf8[i];
        } else {
            out += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        }
    }
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    std::string window;       // the refusal's own text when the window checks the file
    std::string command;      // the refusal's own text when the conversion run checks it
    std::string description;  // what the file is, after "Die Datei "
};

// Refusals whose own text depends on the file's path: it is put in for "{}".
std::string with_path(const std::string& text, const std::filesystem::path& path) {
    const std::size_t at = text.find("{}");
    return at == std::string::npos ? text : text.substr(0, at) + named_path(path) + text.substr(at + 2);
}

std::vector<Case> teacher_files() {
    const std::string plan = HEADER + RECORD;
    const std::string undefined_0x90 =
        "Die Datei {} kann nicht gelesen werden. Der Inhalt ist weder gültiges UTF-8 noch Windows-1252: Das Byte 0x90 "
        "an Position ";
    const std::string utf16_with_arrow = "\xFF\xFE" + utf16(latin1(HEADER), false) + "\x90\x21";  // ← is U+2190
    return {
        {"CommasWindows1252", replaced(latin1(plan), ';', ','), NO_TEACHER, NO_TEACHER, COMMAS},
        {"CommasUtf8WithMark", "\xEF\xBB\xBF" + replaced(plan, ';', ','), NO_TEACHER, NO_TEACHER, COMMAS},
        {"Tabs", replaced(plan, ';', '\t'), NO_TEACHER, NO_TEACHER, TABS},
        // Tabs and commas: the separator used more often is named.
        {"TabsAndACommaInAName", replaced(plan, ';', '\t').replace(2, 0, ","), NO_TEACHER, NO_TEACHER, TABS},
        {"Utf16LittleEndianWithMark", "\xFF\xFE" + utf16(latin1(replaced(plan, ';', '\t')), false), NO_TEACHER,
         NO_TEACHER, UTF16},
        {"Utf16LittleEndianWithoutMark", utf16(latin1(plan), false), NO_TEACHER, NO_TEACHER, UTF16},
        {"Utf16BigEndianWithMark", "\xFE\xFF" + utf16(latin1(plan), true), NO_TEACHER, NO_TEACHER, UTF16},
        {"Utf16BigEndianWithoutMark", utf16(latin1(plan), true), NO_TEACHER, NO_TEACHER, UTF16},
        // A character whose UTF-16 holds a byte that Windows-1252 leaves undefined: decoding fails first.
        {"Utf16WithAByteUndefinedInWindows1252", utf16_with_arrow,
         undefined_0x90 + std::to_string(utf16_with_arrow.size() - 2) + " ist in Windows-1252 nicht belegt.",
         undefined_0x90 + std::to_string(utf16_with_arrow.size() - 2) + " ist in Windows-1252 nicht belegt.", UTF16},
        {"XlsxDecodingFails", "PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00\x90\x12"s,
         undefined_0x90 + "14 ist in Windows-1252 nicht belegt.",
         undefined_0x90 + "14 ist in Windows-1252 nicht belegt.", WORKBOOK},
        {"OdsDecoded", "PK\x03\x04\x14\x00\x00\x08\x00\x00mimetypeapplication/vnd.oasis.opendocument.spreadsheet"s,
         NO_TEACHER, NO_TEACHER, WORKBOOK},
        // E0 A1 B1 in the signature is a UTF-8 character: a workbook is no file of mixed encodings.
        {"Xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00\x00\x00\x3E\x00\x03\x00\xFE\xFF\x09\x00"s, NO_TEACHER,
         NO_TEACHER, OLD_WORKBOOK},
        {"Empty", "", NO_HEADER, NO_TEACHER, "ist leer."},
        {"ByteOrderMarkAlone", "\xEF\xBB\xBF", NO_HEADER, NO_TEACHER, "ist leer."},
    };
}

TEST(FileKindTest, FilesThatAreNoExportAreNamedByTheWindowAndTheConversion) {
    TempDir dir;
    const std::filesystem::path config = KALVERO_CONFIG_DIR;
    for (const Case& c : teacher_files()) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path input = dir / (std::string(c.name) + ".csv");
        write_file(input, c.bytes);
        const std::string paragraph = "\n\nDie Datei " + c.description + EXPORT_AGAIN;
        // What the window does with a chosen file.
        EXPECT_EQ(konverter_error_of([&] {
                      const SourceInspection inspection = inspect_source(input);
                      validate_winstupas_header(inspection.header, inspection.kind);
                  }),
                  with_path(c.window, input) + paragraph);
        EXPECT_EQ(konverter_error_of([&] {
                      convert_file(input, dir / "aus.csv", config / "GOS_Tutorien_Mapping.csv",
                                   config / "Fach_Mapping.csv");
                  }),
                  with_path(c.command, input) + paragraph);
        EXPECT_FALSE(std::filesystem::exists(dir / "aus.csv"));
    }
}

TEST(FileKindTest, RefusalsOfTextFilesWithSemicolonsSayNothingMore) {
    // The first line decides: a blank one, one with ";" and one without any separator add nothing.
    struct Plain {
        std::string bytes;
        std::string failure;
    };
    const Plain cases[] = {
        {"\r\nId,Fach,Kurs\r\n", NO_HEADER},
        {"Id;Lehrerkuerzel;Fach,Kurs\r\n",
         "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\nFehlende "
         "Spalten: Fach, Kurs, Raum, Wochentag, Stunde, Woche, Klassen"},
        {"Lehrerkürzel\r\n1,2\r\n",
         "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\nFehlende Spalten: "
         "Id, Fach, Kurs, Raum, Wochentag, Stunde, Woche, Klassen"},
    };
    for (const Plain& c : cases) {
        EXPECT_EQ(konverter_error_of([&] {
                      const SourceInspection inspection = inspect_text(decode_text(BigString(c.bytes)));
                      validate_winstupas_header(inspection.header, inspection.kind);
                  }),
                  c.failure)
            << c.bytes;
    }
}

TEST(FileKindTest, KindsAreToldFromTheFirstBytesAndTheFirstLine) {
    struct Kind {
        std::string bytes;
        FileKind kind;
    };
    const Kind cases[] = {
        {"", FileKind::empty},
        {"\xEF\xBB\xBF", FileKind::empty},
        {"\xEF\xBB\xBF\n", FileKind::text},
        {"\n", FileKind::text},
        {"Id", FileKind::text},
        {"Id;Fach,Kurs", FileKind::text},
        {"Id,Fach\tKurs", FileKind::comma_separated},  // as many of each: commas
        {"Id\tFach\tKurs,x", FileKind::tab_separated},
        {"Id\nFach,Kurs", FileKind::text},  // only the first line counts
        {"Id\rFach\tKurs", FileKind::text},
        {"PK\x03\x04", FileKind::workbook},
        {"PK\x03", FileKind::text},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", FileKind::old_workbook},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", FileKind::text},
        {"\xFF\xFE", FileKind::utf16},
        {"\xFE\xFF", FileKind::utf16},
        {"I\0"s, FileKind::utf16},
        {"\0I"s, FileKind::utf16},
        {"I"s, FileKind::text},
        // Half of the pairs with a NUL on one side, and few on the other: UTF-16 of Latin text with
        // other characters in it.
        {"I\0\x10\x20\0\0"s, FileKind::text},
        {"I\0\x10\x20J\0K\0"s, FileKind::utf16},
        {"I\0\x10\x20\x11\x21K\0"s, FileKind::utf16},
        {"I\0\x10\x20\x11\x21\x12\x22"s, FileKind::text},
        {"I\0J\0\0K\0L"s, FileKind::text},  // NULs on both sides
        // The first 512 bytes count: there the last pair tips the balance.
        {repeat("a\0"s, 127) + repeat("ab", 128) + "a\0"s, FileKind::utf16},
        {repeat("a\0"s, 127) + repeat("ab", 129) + "a\0"s, FileKind::text},
    };
    for (const Kind& c : cases)
        EXPECT_EQ(static_cast<int>(detect_file_kind(c.bytes)), static_cast<int>(c.kind))
            << testing::PrintToString(c.bytes);
}

TEST(FileKindTest, MappingFilesSavedInAnotherFormNameTheFileToSaveAgain) {
    TempDir dir;
    const std::string save =
        " Bitte sie als CSV-Datei mit Semikolons als Trennzeichen speichern, in UTF-8 oder Windows-1252.";
    const std::string fach_columns = "Die Fach-Mapping-Datei benötigt die Spalten 'WinStupas' und 'Schulportal'.";
    const std::string tutorien_columns = "Die Tutorien-Konfiguration benötigt die Spalten 'Bereich' und 'Tutorium'.";
    struct Mapping {
        std::string bytes;
        bool fach;
        std::string failure;  // "{}" stands for the file as messages name it
    };
    const Mapping cases[] = {
        {"WinStupas,Schulportal\r\nMa,M\r\n", true, fach_columns + "\n\nDie Datei {} " + COMMAS + save},
        {"Bereich,Tutorium\r\nQ1/Q2,Q1a\r\n", false, tutorien_columns + "\n\nDie Datei {} " + COMMAS + save},
        {"Bereich\tTutorium\r\nQ1/Q2\tQ1a\r\n", false, tutorien_columns + "\n\nDie Datei {} " + TABS + save},
        {"\xFF\xFE" + utf16("WinStupas;Schulportal\r\nMa;M\r\n", false), true,
         fach_columns + "\n\nDie Datei {} " + UTF16 + save},
        {"", true, fach_columns + "\n\nDie Datei {} ist leer."},
        {"", false, tutorien_columns + "\n\nDie Datei {} ist leer."},
        {"PK\x03\x04\x90"s, false,
         "Die Datei {} kann nicht gelesen werden. Der Inhalt ist weder gültiges UTF-8 noch Windows-1252: Das Byte "
         "0x90 an Position 4 ist in Windows-1252 nicht belegt.\n\nDie Datei " +
             WORKBOOK + save},
        // A file of the right form refused for its content says nothing more.
        {"WinStupas;Schulportal;x,y\r\nMa;\r\n", true, "Fach_Mapping.csv, Zeile 2: Schulportal-Bezeichnung fehlt."},
        {"Bereich,Tutorium;x\r\n", false, tutorien_columns},
    };
    for (const Mapping& c : cases) {
        const std::filesystem::path path = dir / (c.fach ? "Fach_Mapping.csv" : "GOS_Tutorien_Mapping.csv");
        write_file(path, c.bytes);
        const std::string message = konverter_error_of([&] {
            if (c.fach)
                load_fach_mapping(path);
            else
                load_tutorien_config(path);
        });
        EXPECT_EQ(message, with_path(c.failure, path)) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace kalvero
