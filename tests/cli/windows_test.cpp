// The Windows program as a user meets it: paths in their Windows forms, locked and protected files,
// console bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/console.h"
#include "engine/core/path_names.h"
#include "engine/files/paths.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <windows.h>

namespace kalvero {
namespace {

using test::ProgramFolder;
using test::read_file;
using test::write_file;

using test::SPH_HEADER;
// Ends with its own line break, as the tests append records to it directly.
const std::string& HEADER = test::WINSTUPAS_HEADER;
// RECORD and SPH_RECORD are one lesson before and after the conversion: slot 3 becomes lesson 2,
// Ma becomes M, G5 becomes 05G, and the column after the Id gains "Stunde". Both carry an umlaut,
// so every comparison with them also checks the encoding. Change one only together with the other.
const std::string RECORD = "1;MÜ;Ma;;R1;Mo;3;A;G5\r\n";
const std::string SPH_RECORD = "1;Stunde;MÜ;M;;R1;Mo;2;A;05G\r\n";

std::string utf8(const std::filesystem::path& path) { return path_text(path); }

// The char8_t string makes std::filesystem read the bytes as UTF-8. From a plain std::string,
// Windows would read them in the system's code page and the umlauts would name another file.
std::filesystem::path from_utf8(const std::string& text) { return std::u8string(text.begin(), text.end()); }

// The names of everything in a folder, to see that no temporary file was left behind.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(utf8(entry.path().filename()));
    // A directory iterator gives its entries in no fixed order, so they are sorted before a test
    // compares them with a list.
    std::sort(names.begin(), names.end());
    return names;
}

// A file held open by another program without sharing, as a spreadsheet program holds the file it shows.
class LockedFile {
public:
    // The share mode 0 makes other attempts to open the file fail for as long as this handle is
    // open. OPEN_EXISTING means that the file must be there already; otherwise the handle is
    // invalid and nothing is locked.
    explicit LockedFile(const std::filesystem::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    // The end of the scope frees the file. A failed open left no handle to close.
    ~LockedFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // A copy would close the same handle a second time.
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    // To be asserted before the program runs: without the lock, the run would be an ordinary
    // conversion and the test would look at the wrong thing.
    bool locked() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Each case gives a path form, the output path the program must print, and the place where the
// file must really be. The printed path is tidied but keeps its form: ".\sub/./dir//plan.csv" is
// shown as "sub\dir\plan_SPH.csv", while a leading "\\?\" or "\\.\" stays.
TEST(WindowsCommandLineTest, PathFormsNameTheFileTheUserMeant) {
    ProgramFolder program;
    const std::filesystem::path work = program.work_dir();
    std::filesystem::create_directories(work / "sub" / "dir");
    // The first two characters are the drive and its colon. The first case sets them straight
    // before the file name, which gives a drive-relative path such as "C:plan.csv".
    const std::string work_text = utf8(work);
    struct Case {
        std::vector<std::string> args;
        std::string shown;              // the path on the "Ausgabe:" line
        std::filesystem::path written;  // where the SPH file must be, below the work folder
    };
    const Case cases[] = {
        // Drive-relative: the current folder of drive C: (the work folder), not C:'s root.
        {{work_text.substr(0, 2) + "plan.csv"}, work_text.substr(0, 2) + "plan_SPH.csv", "plan_SPH.csv"},
        {{"sub/dir\\\\plan.csv"}, "sub\\dir\\plan_SPH.csv", "sub/dir/plan_SPH.csv"},
        {{".\\sub/./dir//plan.csv"}, "sub\\dir\\plan_SPH.csv", "sub/dir/plan_SPH.csv"},
        // The long form and the device form of an absolute path.
        {{"\\\\?\\" + work_text + "\\sub\\dir\\plan.csv"},
         "\\\\?\\" + work_text + "\\sub\\dir\\plan_SPH.csv",
         "sub/dir/plan_SPH.csv"},
        {{"\\\\.\\" + work_text + "\\\\sub\\dir\\plan.csv"},
         "\\\\.\\" + work_text + "\\sub\\dir\\plan_SPH.csv",
         "sub/dir/plan_SPH.csv"},
        {{"plan.csv", "-o", "\\\\?\\" + work_text + "\\sub\\x.csv"},
         "\\\\?\\" + work_text + "\\sub\\x.csv",
         "sub/x.csv"},
    };
    for (const auto& c : cases) {
        // The same input lies in both folders, so a misread path would still convert; the place of
        // the output tells which of the two was taken.
        write_file(work / "plan.csv", HEADER + RECORD);
        write_file(work / "sub" / "dir" / "plan.csv", HEADER + RECORD);
        const auto result = program.run(c.args);
        EXPECT_EQ(result.status, 0) << c.args[0] << "\n" << result.err;
        EXPECT_EQ(result.out, "OK: 1 Datensätze konvertiert.\nAusgabe: " + c.shown + "\n") << c.args[0];
        EXPECT_EQ(read_file(work / c.written), SPH_HEADER + SPH_RECORD) << c.args[0];
        // Several cases expect the same output file. Without the removal, a case could pass on the
        // file that an earlier one wrote.
        std::filesystem::remove(work / c.written);
    }
}

// Wine has no network shares: a share's path can only be shown to reach the system whole. On
// Windows the same call opens \\schulserver\plaene\plan.csv.
TEST(WindowsCommandLineTest, ShareNamesReachTheSystemWhole) {
    ProgramFolder program;
    const auto result = program.run({"\\\\schulserver\\plaene\\plan.csv"});
    // The run fails, but its message must show the name with both leading backslashes. A path
    // tidied too far would have only one and name a folder on the current drive.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("„\\\\schulserver\\plaene\\plan.csv“"), std::string::npos) << result.err;
    // plan.csv does not exist yet, so this run has two reasons to fail and only its status is
    // checked. The next run has its input, and its message must name the output.
    const auto output = program.run({"-o", "//schulserver/plaene//plan_SPH.csv", "plan.csv"});
    EXPECT_EQ(output.status, 1);
    write_file(program.work_dir() / "plan.csv", HEADER + RECORD);
    const auto written = program.run({"plan.csv", "-o", "//schulserver/plaene//aus.csv"});
    EXPECT_EQ(written.status, 1);
    // The two slashes at the start become two backslashes, the doubled one before "aus.csv" a
    // single one.
    EXPECT_NE(written.err.find("„\\\\schulserver\\plaene\\aus.csv“"), std::string::npos) << written.err;
}

// Sets up the program folder by hand, so that the path of the executable and its mapping files has
// such characters too, not just the arguments. The emoji lie beyond the BMP and take two UTF-16
// units each, which a conversion unit by unit would break.
TEST(WindowsCommandLineTest, UmlautsAndCharactersBeyondTheBmpInEveryPath) {
    test::TempDir root;
    const std::filesystem::path program_dir = root.path() / from_utf8("Prögramm ß 🎓");
    const std::filesystem::path work = root.path() / from_utf8("Pläne für Straße 📅");
    std::filesystem::create_directories(program_dir);
    std::filesystem::create_directories(work);
    const std::filesystem::path executable = program_dir / std::filesystem::path(KALVERO_EXECUTABLE).filename();
    std::filesystem::copy_file(KALVERO_EXECUTABLE, executable);
    for (const char* name : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"})
        std::filesystem::copy_file(std::filesystem::path(KALVERO_CONFIG_DIR) / name, program_dir / name);
    write_file(work / from_utf8("Stundenplan Größe 🎓.csv"), HEADER + RECORD);

    // A relative name: the output name is derived from it and printed as UTF-8.
    const auto derived = test::run_process(executable, {"Stundenplan Größe 🎓.csv"}, work);
    EXPECT_EQ(derived.status, 0) << derived.err;
    EXPECT_EQ(derived.out, "OK: 1 Datensätze konvertiert.\nAusgabe: Stundenplan Größe 🎓_SPH.csv\n");
    EXPECT_EQ(read_file(work / from_utf8("Stundenplan Größe 🎓_SPH.csv")), SPH_HEADER + SPH_RECORD);

    // An absolute output path, which also takes the work folder's own umlauts and emoji through
    // the command line and back to the console.
    const std::string output = utf8(work / from_utf8("Ausgabe ß 😀.csv"));
    const auto named = test::run_process(executable, {"-o", output, "Stundenplan Größe 🎓.csv"}, work);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "OK: 1 Datensätze konvertiert.\nAusgabe: " + output + "\n");
    EXPECT_EQ(read_file(from_utf8(output)), SPH_HEADER + SPH_RECORD);

    // The error stream must carry the same characters unharmed.
    const auto missing = test::run_process(executable, {"Grüße 🎓.csv"}, work);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "FEHLER: Die Datei „Grüße 🎓.csv“ wurde nicht gefunden.\n");
}

TEST(WindowsCommandLineTest, ProgramFolderBeyond260Characters) {
    test::TempDir root;
    std::filesystem::path program_dir = root.path();
    // Each round adds some twenty characters. Every single folder name stays short, so that only
    // the length of the whole path goes beyond the limit.
    for (int i = 0; program_dir.native().size() < 300; ++i) program_dir /= L"Programmordner_ä_" + std::to_wstring(i);
    ASSERT_GT(program_dir.native().size(), 260U);
    // The calls that create or copy something in the deep folder go through system_path;
    // run_process below gets the plain path.
    std::filesystem::create_directories(system_path(program_dir));
    const std::filesystem::path executable = program_dir / std::filesystem::path(KALVERO_EXECUTABLE).filename();
    std::filesystem::copy_file(KALVERO_EXECUTABLE, system_path(executable));
    for (const char* name : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"})
        std::filesystem::copy_file(std::filesystem::path(KALVERO_CONFIG_DIR) / name, system_path(program_dir / name));
    // E1/E2 stands for a group whose tutorials are listed in a mapping file. The expected line
    // names E-Tut1 to E-Tut4, which the input does not have, so it also shows that the mapping
    // beside the executable was found and read.
    write_file(root / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;3;A;E1/E2\r\n");
    // Declared outside the try block, since the checks after it need the result.
    test::ProcessResult result;
    try {
        result = test::run_process(executable, {"plan.csv"}, root.path());
    } catch (const std::runtime_error& error) {
        // The program path logic itself is tested in engine_test (ProgramPathOfAnyLength).
        GTEST_SKIP() << "this system starts no program from a folder beyond 260 characters (Wine and Windows "
                        "without long paths cannot): "
                     << error.what();
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(root / "plan_SPH.csv"),
              SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;E1/E2,E-Tut1,E-Tut2,E-Tut3,E-Tut4\r\n");
}

TEST(WindowsCommandLineTest, OutputOpenInAnotherProgramStaysUntouched) {
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + RECORD);
    write_file(program.work_dir() / "plan_SPH.csv", "alt");
    {
        // The braces end the lock before the file is read below: while it is held, the test itself
        // could not open the file either.
        const LockedFile lock(program.work_dir() / "plan_SPH.csv");
        ASSERT_TRUE(lock.locked());
        const auto result = program.run({"plan.csv"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "FEHLER: Die Ausgabedatei „plan_SPH.csv“ kann nicht geschrieben werden: Die Datei ist in einem "
                  "anderen Programm geöffnet (zum Beispiel in einer Tabellenkalkulation). Bitte sie dort schließen "
                  "und es noch einmal versuchen.\n");
    }
    EXPECT_EQ(read_file(program.work_dir() / "plan_SPH.csv"), "alt");
    // The refused run must leave just these two files. The dot sorts before the underscore, hence
    // this order.
    EXPECT_EQ(names_in(program.work_dir()), (std::vector<std::string>{"plan.csv", "plan_SPH.csv"}));
    // Closed in the other program, the same call replaces it.
    const auto again = program.run({"plan.csv"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(program.work_dir() / "plan_SPH.csv"), SPH_HEADER + SPH_RECORD);
}

TEST(WindowsCommandLineTest, ReadOnlyAndMissingPlacesAreRefusedInGerman) {
    ProgramFolder program;
    const std::filesystem::path work = program.work_dir();
    write_file(work / "plan.csv", HEADER + RECORD);
    write_file(work / "plan_SPH.csv", "alt");
    ASSERT_TRUE(SetFileAttributesW((work / "plan_SPH.csv").c_str(), FILE_ATTRIBUTE_READONLY));
    const auto read_only = program.run({"plan.csv"});
    // Taken back before any check, as a read-only file can get in the way of deleting the
    // temporary folder.
    SetFileAttributesW((work / "plan_SPH.csv").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_only.status, 1);
    EXPECT_EQ(read_only.err,
              "FEHLER: Die Ausgabedatei „plan_SPH.csv“ kann nicht geschrieben werden: Die Datei ist "
              "schreibgeschützt. Bitte den Schreibschutz in ihren Eigenschaften aufheben.\n");
    EXPECT_EQ(read_file(work / "plan_SPH.csv"), "alt");

    // The missing folder is reported and not created, as the list of names at the end confirms.
    const auto no_folder = program.run({"plan.csv", "-o", "fehlt\\aus.csv"});
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_EQ(no_folder.err,
              "FEHLER: Die Ausgabedatei „fehlt\\aus.csv“ kann nicht geschrieben werden: Der Ordner „fehlt“ existiert "
              "nicht.\n");

    // A folder in the way of the output cannot be opened as a file: the system denies access.
    std::filesystem::create_directory(work / "ordner.csv");
    const auto folder = program.run({"plan.csv", "-o", "ordner.csv"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "FEHLER: Die Ausgabedatei „ordner.csv“ kann nicht geschrieben werden: Das ist ein Ordner.\n");
    // Checked after all three refused runs: neither a temporary file nor a new folder may remain.
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"ordner.csv", "plan.csv", "plan_SPH.csv"}));
}

TEST(WindowsCommandLineTest, RedirectedLinesAreUtf8WithLineFeeds) {
    ProgramFolder program;
    // The second record repeats Id 1 and has the subject Xy, which no mapping knows: that makes
    // the two warnings counted below. Warnings leave the exit status at 0.
    write_file(program.work_dir() / "plan.csv", HEADER + RECORD + "1;A;Xy;;;;2;;G5\r\n");
    const auto result = program.run({"plan.csv"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "OK: 2 Datensätze konvertiert.\nAusgabe: plan_SPH.csv\nWARNUNGEN: 2\n");
    const auto help = program.run({"--help"});
    EXPECT_EQ(help.status, 0);
    // Output in text mode would turn each line feed into a carriage return and a line feed.
    EXPECT_EQ(help.out.find('\r'), std::string::npos);
    EXPECT_NE(help.out.find("„{Name ohne Endung}_SPH.csv“"), std::string::npos);
    const auto usage = program.run({"--bogus"});
    // A wrong call ends with 2, a failed conversion with 1, so that scripts can tell them apart.
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err,
              "Aufruf: kalvero-konverter [-h] [-w] [-o AUSGABE] [EINGABE]\n"
              "kalvero-konverter: Fehler: Unbekannte Option: --bogus\n");
}

TEST(WindowsCommandLineTest, WithoutAnInputTheWindowOpensAndStaysOpen) {
    ProgramFolder program;
    // The window is part of the program: it opens and runs until it is closed (here: until the
    // test ends it), and says nothing on the console.
    const auto result = program.run({}, std::chrono::seconds(10));
    // Reaching the time limit is the success here; a program that ends earlier, for whatever
    // reason, fails the test.
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.out, "");
    // Other text on the error stream is tolerated; it must just hold no error message of the
    // program.
    EXPECT_EQ(result.err.find("FEHLER"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kalvero
