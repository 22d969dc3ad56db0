/*
 * Checks how the two mapping files, subjects and tutorials, are loaded and which message each kind
 * of bad file produces. Most tests write bytes into a temporary folder, run a loader on them and
 * compare either the loaded table or the text of the KonverterError. The messages are compared in
 * full where possible, so they pin the record number, the file name shown and which of several
 * faults in one record is reported first. Lookups are checked on the loaded table and on one
 * filled directly through add.
 */
#include "engine/core/mapping_files.h"

#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/files/mapping_files.h"
#include "tests/support/files.h"

namespace kalvero {
namespace {

using testing::TempDir;
using testing::write_file;

// Discards what the loader returns, since only the error text matters here. The marker for a
// successful load matches no expected message, so a file accepted by mistake fails the comparison.
template <typename Load>
std::string failure_of(Load load) {
    try {
        load();
    } catch (const KonverterError& error) {
        return error.what();
    }
    return "<loaded>";
}

const std::string FACH_COLUMNS = "Die Fach-Mapping-Datei benötigt die Spalten 'WinStupas' und 'Schulportal'.";
const std::string TUTORIEN_COLUMNS = "Die Tutorien-Konfiguration benötigt die Spalten 'Bereich' und 'Tutorium'.";

TEST(MappingFilesTest, SubjectMappingTakesTheLastColumnOfAName) {
    // WinStupas appears twice in the header and the later column wins: the first record maps Ma to
    // M, and the x under the earlier column is ignored. Values are trimmed and unquoted. The
    // record "3;;;" is skipped because both mapped columns are empty, even though its number is
    // filled.
    const std::string content =
        "Nr;WinStupas;Schulportal;WinStupas\r\n1;x; M ;Ma\r\n2;x;D;De\r\n\r\n3;;;\r\n4;x;E;\"En\"\r\n";
    TempDir dir;
    write_file(dir / "f.csv", content);
    for (const FachMapping& mapping : {load_fach_mapping(dir / "f.csv"), parse_fach_mapping(content)}) {
        for (const auto& [source, target] : {std::pair{"Ma", "M"}, {"De", "D"}, {"En", "E"}}) {
            ASSERT_NE(mapping.find(source), nullptr) << source;
            EXPECT_EQ(*mapping.find(source), target);
        }
        EXPECT_EQ(mapping.find("de"), nullptr);
        EXPECT_EQ(mapping.find("x"), nullptr);
        EXPECT_EQ(mapping.find("3"), nullptr);
    }
}

TEST(MappingFilesTest, SubjectMappingFindsEveryNameExactly) {
    FachMapping mapping;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i)
        names.push_back(i % 2 ? "F" + std::to_string(i) : "Wahlpflichtfach " + std::to_string(i));
    for (const auto& name : names) EXPECT_TRUE(mapping.add(name, "S-" + name));
    // names[7] is "F7". A repeated name is refused and the first target stays, which the loop
    // below confirms by still finding "S-F7".
    EXPECT_FALSE(mapping.add(names[7], "again"));
    for (const auto& name : names) {
        const std::string* found = mapping.find(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(*found, "S-" + name);
        // Lookup neither trims nor matches parts of a name, so callers have to trim before they
        // ask.
        EXPECT_EQ(mapping.find(name + " "), nullptr);
        EXPECT_EQ(mapping.find("x" + name), nullptr);
    }
    EXPECT_EQ(mapping.find(""), nullptr);
}

TEST(MappingFilesTest, SubjectMappingFailures) {
    TempDir dir;
    struct Case {
        std::string bytes, failure;
    };
    // The number after Zeile counts records, not lines: an empty line is not counted, but one
    // holding blanks or a lone semicolon is, so in "header, blanks, empty, Ma" the last is Zeile
    // 3. Within a record a missing target is reported before a duplicate name. Column names are
    // not trimmed and must stand in the first line. In the last case the byte FC makes the file
    // invalid as UTF-8, so it is read as Windows-1252 and the mark becomes three characters before
    // WinStupas.
    const Case cases[] = {
        {"WinStupas;Schulportal\nMa;\n", "Fach_Mapping.csv, Zeile 2: Schulportal-Bezeichnung fehlt."},
        {"WinStupas;Schulportal\n;M\n", "Fach_Mapping.csv, Zeile 2: WinStupas-Bezeichnung fehlt."},
        {"WinStupas;Schulportal\nMa;M\nDe;D\nEn;E\nMa;X\n",
         "Fach_Mapping.csv, Zeile 5: doppelter WinStupas-Eintrag 'Ma'."},
        {"WinStupas;Schulportal\nMa;M\nMa;\n", "Fach_Mapping.csv, Zeile 3: Schulportal-Bezeichnung fehlt."},
        {"WinStupas;Schulportal\n   \n\nMa\n", "Fach_Mapping.csv, Zeile 3: Schulportal-Bezeichnung fehlt."},
        {"WinStupas;Schulportal\n;\nMa\n", "Fach_Mapping.csv, Zeile 3: Schulportal-Bezeichnung fehlt."},
        {"WinStupas;Schulportal\nit's;X\nit's;Y\n", "Fach_Mapping.csv, Zeile 3: doppelter WinStupas-Eintrag \"it's\"."},
        {"WinStupas;Schulportal\n", "Fach_Mapping.csv enthält keine Fachzuordnungen."},
        {"WinStupas;Schulportal\n;\n  ;  \n", "Fach_Mapping.csv enthält keine Fachzuordnungen."},
        {"", FACH_COLUMNS},
        {"\nWinStupas;Schulportal\nMa;M\n", FACH_COLUMNS},
        {" WinStupas;Schulportal\nMa;M\n", FACH_COLUMNS},
        {"WinStupas; Schulportal\nMa;M\n", FACH_COLUMNS},
        {"WinStupas\nMa\n", FACH_COLUMNS},
        {"\xef\xbb\xbfWinStupas;Schulportal\nMa;M\xfc\n", FACH_COLUMNS},
    };
    for (const auto& c : cases) {
        write_file(dir / "f.csv", c.bytes);
        // Content errors say Fach_Mapping.csv although the file is f.csv; the name in these
        // messages is fixed, unlike the one for an unclosed quote.
        EXPECT_EQ(failure_of([&] { load_fach_mapping(dir / "f.csv"); }), c.failure) << c.bytes;
    }
    // A byte-order mark of a UTF-8 file is not part of the first column name.
    write_file(dir / "f.csv", "\xef\xbb\xbfWinStupas;Schulportal\nMa;M\n");
    ASSERT_NE(load_fach_mapping(dir / "f.csv").find("Ma"), nullptr);
}

TEST(MappingFilesTest, TutorialTableLoads) {
    TempDir dir;
    // Q1b comes before Q1a because groups keep file order; its repeat is dropped, but Q1a may also
    // stand under E1/E2. Areas and tutorials are trimmed, and the lone semicolon is skipped.
    write_file(dir / "t.csv", "Bereich;Tutorium\nQ1/Q2;Q1b\nQ1/Q2; Q1a \nQ1/Q2;Q1b\n;\nE1/E2;Q1a\n\n Q3/Q4 ;T3\n");
    const TutorienTable table = load_tutorien_config(dir / "t.csv");
    ASSERT_EQ(table.areas.size(), 3U);
    const std::vector<std::string> groups[] = {{"Q1a"}, {"Q1b", "Q1a"}, {"T3"}};
    const std::string klassen[] = {"E1/E2,Q1a", "Q1/Q2,Q1b,Q1a", "Q3/Q4,T3"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Areas follow the order of OBERSTUFEN_BEREICHE, not of the file, where Q1/Q2 comes first.
        // Each klassen text is the area's name followed by its groups, joined by commas.
        EXPECT_EQ(table.areas[i].name, OBERSTUFEN_BEREICHE[i]);
        EXPECT_EQ(table.areas[i].groups, groups[i]) << i;
        EXPECT_EQ(table.areas[i].klassen, klassen[i]) << i;
    }

    // Unlike the subject mapping, a table with only a header loads. The missing tutorials become
    // an error only when a class of that area is rewritten.
    write_file(dir / "t.csv", "Bereich;Tutorium\n");
    const TutorienTable empty = load_tutorien_config(dir / "t.csv");
    ASSERT_EQ(empty.areas.size(), 3U);
    for (const auto& area : empty.areas) EXPECT_TRUE(area.groups.empty());
}

TEST(MappingFilesTest, TutorialTableFailures) {
    TempDir dir;
    struct Case {
        std::string bytes, failure;
    };
    // The area is checked before the tutorial, so "Q5/Q6;" reports the unknown area and not the
    // missing value. Area names are case-sensitive. The empty line in the fifth case is not
    // counted, which makes the faulty fourth line Zeile 3.
    const Case cases[] = {
        {"Bereich;Tutorium\nQ5/Q6;T1\n", "Tutorien-Konfiguration, Zeile 2: unbekannter Bereich 'Q5/Q6'."},
        {"Bereich;Tutorium\nQ5/Q6;\n", "Tutorien-Konfiguration, Zeile 2: unbekannter Bereich 'Q5/Q6'."},
        {"Bereich;Tutorium\n;T1\n", "Tutorien-Konfiguration, Zeile 2: unbekannter Bereich ''."},
        {"Bereich;Tutorium\nq1/q2;T1\n", "Tutorien-Konfiguration, Zeile 2: unbekannter Bereich 'q1/q2'."},
        {"Bereich;Tutorium\n\nE1/E2;A\nE1/E2\n", "Tutorien-Konfiguration, Zeile 3: Tutorium fehlt."},
        {"Bereich; Tutorium\nE1/E2;A\n", TUTORIEN_COLUMNS},
        {"", TUTORIEN_COLUMNS},
        {"\n", TUTORIEN_COLUMNS},
    };
    for (const auto& c : cases) {
        write_file(dir / "t.csv", c.bytes);
        EXPECT_EQ(failure_of([&] { load_tutorien_config(dir / "t.csv"); }), c.failure) << c.bytes;
    }
}

TEST(MappingFilesTest, AQuoteThatNeverClosesFailsNamingFileAndRecord) {
    TempDir dir;
    const std::string unclosed =
        ": Ein Wert beginnt mit einem Anführungszeichen, das nirgends geschlossen wird. Alle folgenden Zeilen der "
        "Datei wären in diesem Wert verschwunden. Bitte das Anführungszeichen in der Datei prüfen.";
    struct Case {
        std::string file, bytes, failure;
    };
    // These messages carry the name of the file actually read. In the last case the doubled quote
    // stands for a quote character inside the value, so the value is still open at the end of the
    // file.
    const Case cases[] = {
        // Without the check the records after the quote would vanish into one value.
        {"Fach_Mapping.csv", "WinStupas;Schulportal\nMa;M\n\nDe;\"D\nEn;E\n", "Fach_Mapping.csv, Zeile 3" + unclosed},
        {"Faecher.csv", "WinStupas;Schulportal\nMa;\"M\nDe;D\n", "Faecher.csv, Zeile 2" + unclosed},
        {"Faecher.csv", "WinStupas;Schulportal;\"x\nMa;M\n", "Faecher.csv, Zeile 1" + unclosed},
        // A failure of the record itself comes first, as in the input.
        {"Fach_Mapping.csv", "WinStupas;Schulportal\nMa;\"\n",
         "Fach_Mapping.csv, Zeile 2: Schulportal-Bezeichnung fehlt."},
        {"GOS_Tutorien_Mapping.csv", "Bereich;Tutorium\nQ1/Q2;\"Q1a\nQ1/Q2;Q1b\n",
         "GOS_Tutorien_Mapping.csv, Zeile 2" + unclosed},
        {"Tut.csv", "Bereich;Tutorium\n;\nQ1/Q2;\"T\"\"\n", "Tut.csv, Zeile 3" + unclosed},
    };
    for (const auto& c : cases) {
        write_file(dir / c.file, c.bytes);
        // The file name picks the loader, so a new tutorial case needs "Tut" in its name and a
        // subject case must not have it.
        const bool fach = c.file.find("Tut") == std::string::npos;
        EXPECT_EQ(failure_of([&] {
                      if (fach)
                          load_fach_mapping(dir / c.file);
                      else
                          load_tutorien_config(dir / c.file);
                  }),
                  c.failure)
            << c.bytes;
    }
    // A quote that closes at the very end of the file is no fault.
    write_file(dir / "f.csv", "WinStupas;Schulportal\nMa;\"M\"");
    EXPECT_EQ(*load_fach_mapping(dir / "f.csv").find("Ma"), "M");
}

TEST(MappingFilesTest, MissingFilesNameTheFileInUse) {
    TempDir dir;
    // The first paragraph names the path that was tried. The hint below it differs: for subjects
    // it names Fach_Mapping.csv regardless, for tutorials the file that was asked for.
    EXPECT_EQ(failure_of([&] { load_fach_mapping(dir / "Faecher.csv"); }),
              "Die Fach-Mapping-Datei fehlt: Faecher.csv\n\nBitte 'Fach_Mapping.csv' im Programmordner ablegen.");
    EXPECT_EQ(failure_of([&] { load_tutorien_config(dir / "Tut.csv"); }),
              "Die Tutorien-Mapping-Datei fehlt: Tut.csv\n\nBitte 'Tut.csv' im Programmordner ablegen.");
    // A folder of that name exists; reading it fails with the system's reason instead.
    std::filesystem::create_directory(dir / "Fach_Mapping.csv");
    const std::string folder_failure = failure_of([&] { load_fach_mapping(dir / "Fach_Mapping.csv"); });
    EXPECT_EQ(folder_failure.find("fehlt"), std::string::npos) << folder_failure;
    // The search is case-sensitive, so the word Programmordner in the missing-file hint could not
    // satisfy it.
    EXPECT_NE(folder_failure.find("Ordner"), std::string::npos) << folder_failure;
}

TEST(MappingFilesTest, AnEntryWhoseStatusCannotBeReadIsAMissingFile) {
    TempDir dir;
    write_file(dir / "plan.csv", "Id\n");
    // Under a file instead of a folder, and a name longer than any file system allows.
    const std::string too_long(300, 'x');
    for (const std::filesystem::path& path : {dir / "plan.csv" / "Fach.csv", dir / too_long}) {
        // rfind with position 0 can only match at the start, so a result of 0 means the message
        // begins with this text. The path that follows is left out of the comparison.
        EXPECT_EQ(failure_of([&] { load_fach_mapping(path); }).rfind("Die Fach-Mapping-Datei fehlt: ", 0), 0U) << path;
        EXPECT_EQ(failure_of([&] { load_tutorien_config(path); }).rfind("Die Tutorien-Mapping-Datei fehlt: ", 0), 0U)
            << path;
    }
}

TEST(MappingFilesTest, ALinkToNowhereIsAMissingFile) {
    if (const char* reason = testing::symlinks_unavailable()) GTEST_SKIP() << reason;
    TempDir dir;
    std::filesystem::create_symlink(dir / "nowhere.csv", dir / "dangling.csv");
    // The link itself exists but its target was never created, and that counts as missing. The
    // message names the link, not the target.
    EXPECT_EQ(failure_of([&] { load_fach_mapping(dir / "dangling.csv"); }),
              "Die Fach-Mapping-Datei fehlt: dangling.csv\n\nBitte 'Fach_Mapping.csv' im Programmordner ablegen.");
}

}  // namespace
}  // namespace kalvero
