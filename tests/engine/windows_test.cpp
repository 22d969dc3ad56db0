// What only the Windows program does: Windows error codes, long paths, locked files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <system_error>

#include "engine/core/conversion_run.h"
#include "engine/core/decoding.h"
#include "engine/core/error.h"
#include "engine/core/path_names.h"
#include "engine/files/conversion_run.h"
#include "engine/files/output_file.h"
#include "engine/files/output_interruptions.h"
#include "engine/files/paths.h"
#include "engine/files/program_folder.h"
#include "engine/files/reading.h"
#include "engine/files/system_errors.h"
#include "tests/support/files.h"

#include <windows.h>

namespace kalvero {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the action and hands back the message of the KonverterError it throws. If it throws
// nothing, the marker text comes back, so a search for an expected phrase fails and prints the
// marker. Exceptions of other types pass through and fail the test.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const KonverterError& error) {
        return error.what();
    }
    return "(kein Fehler)";
}

TEST(WindowsErrorTest, SystemCodesAreWindowsCodesNotErrnoValues) {
    struct Case {
        DWORD code;
        std::string text;
    };
    const Case cases[] = {
        {ERROR_SHARING_VIOLATION,
         "Die Datei ist in einem anderen Programm geöffnet (zum Beispiel in einer Tabellenkalkulation). Bitte sie "
         "dort schließen und es noch einmal versuchen"},
        {ERROR_LOCK_VIOLATION,
         "Die Datei ist in einem anderen Programm geöffnet (zum Beispiel in einer Tabellenkalkulation). Bitte sie "
         "dort schließen und es noch einmal versuchen"},
        {ERROR_ACCESS_DENIED, "Keine Berechtigung"},
        {ERROR_FILE_NOT_FOUND, "Datei oder Ordner nicht gefunden"},
        {ERROR_PATH_NOT_FOUND, "Der Ordner wurde nicht gefunden"},
        {ERROR_DISK_FULL, "Auf dem Datenträger ist kein Platz mehr"},
        {ERROR_HANDLE_DISK_FULL, "Auf dem Datenträger ist kein Platz mehr"},
        {ERROR_WRITE_PROTECT, "Der Datenträger ist schreibgeschützt"},
        {ERROR_BAD_NETPATH, "Der Netzwerkpfad wurde nicht gefunden"},
        {ERROR_INVALID_NAME, "Der Datei- oder Ordnername ist ungültig"},
        // 121: it reached users as "Systemfehler Nummer 121".
        {ERROR_SEM_TIMEOUT, "Zeitüberschreitung: Das Netzlaufwerk antwortet nicht"},
    };
    // Each code is checked on two routes: as the bare DWORD, and wrapped in an error_code of the
    // system category, the form std::filesystem reports. Both must give the same text.
    for (const auto& c : cases) {
        EXPECT_EQ(describe_windows_error(c.code), c.text) << c.code;
        EXPECT_EQ(describe_error(std::error_code(static_cast<int>(c.code), std::system_category())), c.text) << c.code;
    }
    // errno values keep their own texts: 32 is EPIPE there, not a sharing violation.
    EXPECT_EQ(describe_error(std::make_error_code(std::errc::permission_denied)), "Keine Berechtigung");
    // make_error_code(std::errc) yields the generic category, so the number alone cannot decide
    // the text: ENOSPC is 28, and 28 as a Windows code means the printer is out of paper.
    EXPECT_EQ(describe_error(std::make_error_code(std::errc::no_space_on_device)),
              "Auf dem Datenträger ist kein Platz mehr");
}

TEST(WindowsErrorTest, OtherCodesGetTheSystemsTextAndTheirNumber) {
    // The system's wording depends on the display language, so only the appended number is
    // compared. System messages normally end in a line break, which must not reach the one-line
    // text.
    const std::string text = describe_windows_error(ERROR_INVALID_FUNCTION);
    EXPECT_NE(text.find("(Windows-Fehler 1)"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    // A code the system has no text for gives the number alone. It is above the range of a signed
    // 32-bit int, so formatting it as int would print -536866252.
    EXPECT_EQ(describe_windows_error(0xE0001234UL), "Windows-Fehler 3758101044");
}

// The input held open by another program without sharing, as spreadsheet programs hold a file.
TEST(WindowsFileTest, InputLockedByAnotherProgramIsNamedSo) {
    TempDir dir;
    write_file(dir / "plan.csv", "Id;Lehrerkuerzel\r\n");
    // Share mode 0 makes every further open of the file fail with a sharing violation until this
    // handle is closed.
    const HANDLE lock = CreateFileW((dir / "plan.csv").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const std::string failure = failure_of([&] { read_source_text(dir / "plan.csv"); });
    // failure_of has already turned the KonverterError into text, so this line is reached and the
    // lock is released before the checks.
    CloseHandle(lock);
    EXPECT_NE(failure.find("kann nicht gelesen werden"), std::string::npos) << failure;
    EXPECT_NE(failure.find("in einem anderen Programm geöffnet"), std::string::npos) << failure;
}

// Lists direct entries only, in the unspecified order of directory_iterator. Callers therefore
// compare the count or a list of one; a longer expected list would need sorting first.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// Ctrl+C or a closed console window: the system ends the process, without unwinding, right after
// the console handler, which removes the unfinished output's temporary file: marked to go with its
// handle, it is gone once the run's handles close, and the older output stays.
TEST(WindowsFileTest, InterruptedRunLeavesTheOlderOutputAndNoTemporaryFile) {
    TempDir dir;
    write_file(dir / "plan_SPH.csv", "alt");
    {
        // The inner block ends the output's lifetime before the folder is listed again, since the
        // temporary file disappears only when its handle closes.
        OutputFile output(dir / "plan_SPH.csv");
        output.write("neu");
        // The older output and the temporary file. Without this check the test would also pass if
        // no temporary file had ever been created.
        ASSERT_EQ(files_in(dir.path()).size(), 2U);
        // Called while the output is still open and uncommitted, the state in which a console
        // handler would find it.
        remove_unfinished_output();
    }
    EXPECT_EQ(files_in(dir.path()), std::vector<std::filesystem::path>{dir / "plan_SPH.csv"});
    EXPECT_EQ(read_file(dir / "plan_SPH.csv"), "alt");
    // The next run is not affected.
    OutputFile next(dir / "plan_SPH.csv");
    next.write("neu");
    next.commit();
    EXPECT_EQ(read_file(dir / "plan_SPH.csv"), "neu");
    remove_unfinished_output();  // after the commit there is nothing left to remove
    EXPECT_EQ(read_file(dir / "plan_SPH.csv"), "neu");
}

TEST(WindowsPathTest, LongPathsGetTheLongForm) {
    // 9 + 250 = 259 characters; with the 9 of "\plan.csv" the path has 268, over the classic limit
    // of 260.
    const std::wstring folder = L"C:\\Daten\\" + std::wstring(250, L'x');
    EXPECT_EQ(system_path(folder + L"\\plan.csv").native(), L"\\\\?\\" + folder + L"\\plan.csv");
    EXPECT_EQ(system_path(L"C:/Daten/./" + std::wstring(250, L'x') + L"/a/../plan.csv").native(),
              L"\\\\?\\" + folder + L"\\plan.csv");
    EXPECT_EQ(system_path(L"\\\\schulserver\\plaene\\" + std::wstring(250, L'y')).native(),
              L"\\\\?\\UNC\\schulserver\\plaene\\" + std::wstring(250, L'y'));
    // Short paths and paths already in a device form stay as they are.
    for (const std::wstring& path :
         {std::wstring(L"C:plan.csv"), std::wstring(L"a\\..\\plan.csv"), L"\\\\?\\C:\\" + std::wstring(300, L'z'),
          L"\\\\.\\C:\\" + std::wstring(300, L'z')})
        EXPECT_EQ(system_path(path).native(), path);
}

// GetModuleFileNameW cuts a path that does not fit off and fills the whole buffer.
TEST(WindowsPathTest, ProgramPathOfAnyLength) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{259}, std::size_t{260}, std::size_t{261},
                                     std::size_t{1000}, std::size_t{32767}}) {
        // The path is two characters longer than `length`: 1 gives the bare "C:\", 259 gives 261
        // characters.
        const std::wstring full = L"C:\\" + std::wstring(length - 1, L'ß');
        int calls = 0;
        // Stands in for GetModuleFileNameW, with size counted in characters including the
        // terminator. For a path of 261 characters, size 261 cuts off the last one and returns
        // 261, while size 262 fits and also returns 261. So a result equal to size means cut off,
        // and a smaller one is the true length.
        const auto fake = [&](wchar_t* buffer, unsigned long size) -> unsigned long {
            ++calls;
            const std::size_t copied = std::min<std::size_t>(size, full.size() + 1);
            std::copy_n(full.c_str(), copied, buffer);
            if (copied == size) buffer[size - 1] = L'\0';
            return static_cast<unsigned long>(copied == full.size() + 1 ? full.size() : size);
        };
        EXPECT_EQ(module_path(fake).native(), full) << length;
        // Bounds the retries, so the buffer has to grow by a factor and not by small steps:
        // doubling from 260, for example, reaches 33280 on the eighth call, enough for the longest
        // path here.
        EXPECT_LE(calls, 8) << length;
    }
    // A return of 0 is the API's failure signal and must end in an empty path, not in another
    // attempt with a larger buffer.
    EXPECT_TRUE(module_path([](wchar_t*, unsigned long) -> unsigned long { return 0; }).empty());
}

TEST(WindowsPathTest, FilesBeyond260CharactersAreReadAndWritten) {
    TempDir dir;
    std::filesystem::path folder = dir.path();
    // Adds numbered folders until the path has at least 300 UTF-16 units. Each name stays far
    // below the 255 allowed for one component, and the emoji takes two units as a surrogate pair.
    for (int i = 0; folder.native().size() < 300; ++i) folder /= L"Ordner_mit_ß_und_🎓_" + std::to_wstring(i);
    // The test's own file access needs the long form as well, or the setup itself could fail on
    // the length.
    std::filesystem::create_directories(system_path(folder));
    const std::string header = "Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";
    write_file(system_path(folder / L"Plan für Straße.csv"), header + "1;MÜ;Ma;;R1;Mo;3;A;G5\r\n");
    write_file(system_path(dir / "GOS_Tutorien_Mapping.csv"), "Bereich;Tutorium\nE1/E2;E-Tut1\n");
    write_file(system_path(dir / "Fach_Mapping.csv"), "WinStupas;Schulportal\nMa;M\n");
    const auto output = folder / L"Plan für Straße_SPH.csv";
    // The input and output paths are passed without system_path, so the engine has to apply the
    // long form itself.
    const ConversionResult result = convert_file(folder / L"Plan für Straße.csv", output,
                                                 dir / "GOS_Tutorien_Mapping.csv", dir / "Fach_Mapping.csv");
    EXPECT_EQ(result.count, 1U);
    // Besides the path handling, this pins the converted row: Ma becomes M through the subject
    // mapping, lesson 3 becomes 2, G5 becomes 05G, and the Art column is added.
    EXPECT_EQ(read_file(system_path(output)),
              "Id;Art;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n"
              "1;Stunde;MÜ;M;;R1;Mo;2;A;05G\r\n");
}

}  // namespace
}  // namespace kalvero
