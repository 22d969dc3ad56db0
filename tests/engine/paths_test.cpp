#include "engine/core/path_names.h"

#include <gtest/gtest.h>

#include "engine/core/error.h"
#include "engine/core/mapping_files.h"
#include "engine/files/program_folder.h"
#include "tests/support/fenced.h"

namespace kalvero {
namespace {

TEST(PathsTest, LastExtensionAndStem) {
    struct Case {
        std::string name, extension, stem;
    };
    const Case cases[] = {
        {"plan.csv", ".csv", "plan"},
        {"plan.2024.csv", ".csv", "plan.2024"},
        {"Plan.CSV", ".CSV", "Plan"},
        {"plan", "", "plan"},
        {".csv", "", ".csv"},
        {"..csv", "", "..csv"},
        {".plan.csv", ".csv", ".plan"},
        {"plan.", ".", "plan"},
        {"plan..csv", ".csv", "plan."},
        {"a.b.c", ".c", "a.b"},
        {"..", "", ".."},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(last_extension(c.name), c.extension) << c.name;
        EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
    }
}

TEST(PathsTest, OutputNameBesideTheInput) {
    struct Case {
        std::string input, output;
        bool windows;
    };
    const Case cases[] = {
        {"plan.csv", "plan_SPH.csv", false},
        {"plan.2024.csv", "plan.2024_SPH.csv", false},
        {"Plan.CSV", "Plan_SPH.csv", false},
        {"plan", "plan_SPH.csv", false},
        {".csv", ".csv_SPH.csv", false},
        {"plan.", "plan_SPH.csv", false},
        {"plan..csv", "plan._SPH.csv", false},
        {"./plan.csv", "plan_SPH.csv", false},
        {"daten//2024/./plan.csv", "daten/2024/plan_SPH.csv", false},
        {"daten/plan.csv/", "daten/plan_SPH.csv", false},
        {"../plan.csv", "../plan_SPH.csv", false},
        {"/plan.csv", "/plan_SPH.csv", false},
        {"//srv/a.csv", "/srv/a_SPH.csv", false},
        {"a\\b.csv", "a\\b_SPH.csv", false},
        {"C:\\Daten\\plan.csv", "C:\\Daten\\plan_SPH.csv", true},
        {"C:/Daten//plan.csv", "C:\\Daten\\plan_SPH.csv", true},
        {"C:plan.csv", "C:plan_SPH.csv", true},
        // Drive-relative: in the current folder of drive Z:, not in its root.
        {"Z:Daten\\.\\plan.csv", "Z:Daten\\plan_SPH.csv", true},
        {"z:./plan.csv", "z:plan_SPH.csv", true},
        {"\\Daten\\plan.csv", "\\Daten\\plan_SPH.csv", true},
        {"C:/Daten\\2024//\\plan.csv", "C:\\Daten\\2024\\plan_SPH.csv", true},
        // Network shares and the device namespaces keep their prefix.
        {"\\\\schulserver\\plaene\\plan.csv", "\\\\schulserver\\plaene\\plan_SPH.csv", true},
        {"//schulserver/plaene//2024/./plan.csv", "\\\\schulserver\\plaene\\2024\\plan_SPH.csv", true},
        {"\\\\?\\C:\\Daten\\plan.csv", "\\\\?\\C:\\Daten\\plan_SPH.csv", true},
        {"\\\\?\\UNC\\schulserver\\plaene\\plan.csv", "\\\\?\\UNC\\schulserver\\plaene\\plan_SPH.csv", true},
        {"\\\\.\\C:\\Daten\\\\plan.csv", "\\\\.\\C:\\Daten\\plan_SPH.csv", true},
        {"\\\\schulserver\\plaene\\Pläne für Straße 🎓.csv", "\\\\schulserver\\plaene\\Pläne für Straße 🎓_SPH.csv",
         true},
        // Not a drive: a digit before the colon.
        {"1:plan.csv", "1:plan_SPH.csv", true},
    };
    for (const auto& c : cases) EXPECT_EQ(derive_output_path(c.input, c.windows), c.output) << c.input;
}

TEST(PathsTest, NoOutputNameWithoutAFileName) {
    for (const char* input : {".", "/", "./", "", "//", "./."}) {
        EXPECT_THROW(derive_output_path(input, false), KonverterError) << input;
    }
    // On Windows a share, a device prefix and a drive alone name no file either.
    for (const char* input : {"\\\\schulserver\\plaene", "\\\\schulserver\\plaene\\", "\\\\plan.csv", "\\\\?\\",
                              "\\\\.\\", "\\\\?\\C:", "\\\\.\\C:\\", "\\\\?\\UNC\\", "C:", "C:\\", "Z:.", "\\"}) {
        EXPECT_THROW(derive_output_path(input, true), KonverterError) << input;
    }
}

// A text a console line shows whole stays as it is unless a character in it would break the line,
// reorder it or drive the terminal: then the whole text is shown in quoted form.
TEST(PathsTest, ShownTextQuotesEveryCharacterThatIsNotPlainlyVisible) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"plan_SPH.csv", "plan_SPH.csv"},
        {"Pläne 2024/Klasse 5a.csv", "Pläne 2024/Klasse 5a.csv"},
        {"C:\\Pläne\\it's.csv", "C:\\Pläne\\it's.csv"},
        {"e\u0301.csv", "e\u0301.csv"},  // a combining mark belongs to its letter
        {"zwei\nzeilen.csv", "'zwei\\nzeilen.csv'"},
        {"\x1b[2J.csv", "'\\x1b[2J.csv'"},
        {"klingel\a.csv", "'klingel\\x07.csv'"},
        {"\xc2\x9b"
         "31m.csv",
         "'\\x9b31m.csv'"},                                          // C1 control sequence introducer
        {"gpj.\u202eevil.csv", "'gpj.\\u202eevil.csv'"},             // right-to-left override (Cf)
        {"\u2066isolate\u2069.csv", "'\\u2066isolate\\u2069.csv'"},  // directional isolates (Cf)
        {"null\u200bbreite.csv", "'null\\u200bbreite.csv'"},         // zero-width space (Cf)
        {"ohne\u00a0umbruch.csv", "'ohne\\xa0umbruch.csv'"},         // no-break space (Zs)
        {"zeile\u2028.csv", "'zeile\\u2028.csv'"},                   // line separator (Zl)
        {"privat\ue000.csv", "'privat\\ue000.csv'"},                 // private use (Co)
        {"frei\U000e0080.csv", "'frei\\U000e0080.csv'"},             // unassigned (Cn)
        {"it's\u202e.csv", "\"it's\\u202e.csv\""},
        {"kaputt\xff.csv", "'kaputt\ufffd.csv'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_path(c.text), c.shown) << c.text;
        EXPECT_EQ(named_text(c.text), c.shown == c.text ? "„" + c.text + "“" : c.shown) << c.text;
    }
}

TEST(PathsTest, NormalForm) {
    struct Case {
        std::string path, normal;
        bool windows;
    };
    const Case cases[] = {
        {"out.csv", "out.csv", false},
        {"./out.csv", "out.csv", false},
        {"a//b/", "a/b", false},
        {"a/./b/../c", "a/b/../c", false},
        {"/", "/", false},
        {".", ".", false},
        {"", ".", false},
        {"a/b\\c", "a/b\\c", false},
        {"a/b\\c", "a\\b\\c", true},
        {"C:/x/", "C:\\x", true},
        {"Z:plan.csv", "Z:plan.csv", true},
        {"Z:./a//b\\", "Z:a\\b", true},
        {"C:", "C:", true},
        {"C", "C", true},
        {"\\", "\\", true},
        {"C:\\", "C:\\", true},
        {"C:/", "C:\\", true},
        {"\\\\schulserver\\plaene\\\\a\\.\\b\\", "\\\\schulserver\\plaene\\a\\b", true},
        {"\\\\schulserver\\plaene", "\\\\schulserver\\plaene", true},
        {"\\\\?\\C:\\a//b", "\\\\?\\C:\\a\\b", true},
        {"//?/C:/x", "\\\\?\\C:\\x", true},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x", true},
        {"\\\\?\\", "\\\\?\\", true},
        {"\\\\schulserver\\plaene\\..\\x", "\\\\schulserver\\plaene\\..\\x", true},
        {"a\\\\b", "a\\b", true},
        {"//srv/share/x", "/srv/share/x", false},
        // Every drive letter, and a name that is none.
        {"A:./a", "A:a", true},
        {"a:./a", "a:a", true},
        {"z:./a", "z:a", true},
        {"1:./a", "1:.\\a", true},
        // Two separators alone or before a third are no share; one letter after them is a server.
        {"\\\\", "\\", true},
        {"///x", "\\x", true},
        {"\\\\s", "\\\\s", true},
        {"\\\\s\\", "\\\\s\\", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normal_path(c.path, c.windows), c.normal) << c.path;
        // The same path where readable memory ends: a look past its last byte is a fault.
        const test::FencedText fenced(c.path);
        EXPECT_EQ(normal_path(fenced.view(), c.windows), c.normal) << c.path;
    }
}

TEST(PathsTest, NormalFormReadsNothingBeyondThePathItIsGiven) {
    // The path is the start of a longer text: what follows it is no part of it.
    struct Case {
        std::string whole;
        std::size_t length;
        std::string normal;
    };
    const Case cases[] = {
        {"C:\\x", 2, "C:"}, {"C:x", 1, "C"}, {"\\\\srvx", 5, "\\\\srv"}, {"\\\\srv\\sharex\\y", 11, "\\\\srv\\share"},
        {"a\\b", 1, "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normal_path(std::string_view(c.whole).substr(0, c.length), true), c.normal) << c.whole;
}

TEST(PathsTest, ProgramFolderOnMacosIsBesideTheBundle) {
    struct Case {
        std::string executable, folder;
        bool macos;
    };
    const Case cases[] = {
        {"/opt/kk/kalvero-konverter", "/opt/kk", false},
        {"/Apps/Kalvero.app/Contents/MacOS/kk", "/Apps/Kalvero.app/Contents/MacOS", false},
        {"/Apps/Kalvero.app/Contents/MacOS/kk", "/Apps", true},
        {"/Apps/Kalvero.APP/Contents/MacOS/kk", "/Apps", true},
        {"/A/Outer.app/Contents/Inner.app/Contents/MacOS/kk", "/A/Outer.app/Contents", true},
        {"/A/.app/Contents/MacOS/kk", "/A/.app/Contents/MacOS", true},
        {"/A/...app/MacOS/kk", "/A/...app/MacOS", true},
        {"/A/x..app/MacOS/kk", "/A", true},
        {"/A/x.app/MacOS/kk", "/A", true},
        {"/A/..app/MacOS/kk", "/A/..app/MacOS", true},
        {"/A/app/MacOS/kk", "/A/app/MacOS", true},
        {"/A/x.apps/MacOS/kk", "/A/x.apps/MacOS", true},
        {"/usr/local/bin/kk", "/usr/local/bin", true},
        {"/Kalvero.app/kk", "/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app_dir_for_executable(c.executable, c.macos), std::filesystem::path(c.folder)) << c.executable;
}

}  // namespace
}  // namespace kalvero
