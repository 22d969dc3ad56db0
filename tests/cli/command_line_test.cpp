#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kalvero {
namespace {

using test::ProgramFolder;
using test::read_file;
using test::write_file;

using test::SPH_HEADER;
const std::string& HEADER = test::WINSTUPAS_HEADER;

std::string records(int count, int first_id = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::to_string(first_id + i) + ";MUE;Ma;;R1;Mo;3;A;G5\r\n";
    return text;
}

TEST(CommandLineTest, ConvertsAndReportsCountOutputAndWarnings) {
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv",
               HEADER + records(1232) + records(1, 5) + "\n" + ";A;Xy;;;;2;;Q1/Q2\r\n");
    const auto result = program.run({"plan.csv"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "OK: 1234 Datensätze konvertiert.\nAusgabe: plan_SPH.csv\nWARNUNGEN: 3\n");
    EXPECT_EQ(result.err, "");
    const std::string output = read_file(program.work_dir() / "plan_SPH.csv");
    EXPECT_EQ(output.rfind(SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n2;", 0), 0U);
    EXPECT_NE(output.find("\r\n;Stunde;A;Xy;;;;1;;Q1/Q2,Q1a,Q1b,Q1c\r\n"), std::string::npos);
}

TEST(CommandLineTest, OutputLineShowsThePathInNormalForm) {
    ProgramFolder program;
    std::filesystem::create_directories(program.work_dir() / "in" / "sub");
    std::filesystem::create_directories(program.work_dir() / "aus");
    write_file(program.work_dir() / "in" / "sub" / "Plan.2024.CSV", HEADER + records(1));
    struct Case {
        std::vector<std::string> args;
        std::string shown;
        std::filesystem::path written;
    };
    const Case cases[] = {
        {{"./in//sub/./Plan.2024.CSV"}, "in/sub/Plan.2024_SPH.csv", "in/sub/Plan.2024_SPH.csv"},
        // A trailing separator names a folder, which the output cannot be (refused, as the shell's
        // ">" refuses it); inner single dots and doubled separators go.
        {{"-o", ".//aus/./x.csv", "in/sub/Plan.2024.CSV"}, "aus/x.csv", "aus/x.csv"},
        {{"in/sub/Plan.2024.CSV", "--out=aus/../y.csv"}, "aus/../y.csv", "y.csv"},
    };
    for (const auto& c : cases) {
        const auto result = program.run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string shown = c.shown;
        // Windows writes its own separator.
        if (std::filesystem::path::preferred_separator == '\\') std::replace(shown.begin(), shown.end(), '/', '\\');
        EXPECT_EQ(result.out, "OK: 1 Datensätze konvertiert.\nAusgabe: " + shown + "\n");
        EXPECT_EQ(read_file(program.work_dir() / c.written), SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n");
    }
}

TEST(CommandLineTest, FailuresGoToStandardErrorWithStatusOne) {
    ProgramFolder program;
    struct Case {
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {HEADER + records(3) + "\r\n" + "4;MUE;Ma;;R1;Mo;16;A;G5\r\n",
         "FEHLER: Zeile 5: Unbekannte Stundennummer: '16'\n"},
        {"Id;Fach\r\n1;Ma\r\n",
         "FEHLER: Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
         "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n"},
        {"",
         "FEHLER: Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
         "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n"},
        {HEADER + "1;MUE;Ma;;R1;Mo;3;A;Q9/Q9,E1/E2x\r\n2;A;Ma;;;;2;;G5\r\n" + "3;A;Ma;;;;x;;G5\r\n",
         "FEHLER: Zeile 4: Unbekannte Stundennummer: 'x'\n"},
    };
    for (const auto& c : cases) {
        write_file(program.work_dir() / "plan.csv", c.input);
        const auto result = program.run({"plan.csv"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(program.work_dir() / "plan_SPH.csv"));
    }
}

TEST(CommandLineTest, InputWithoutFileNameNeedsAnOutput) {
    ProgramFolder program;
    for (const char* input : {".", "/", "./"}) {
        const auto result = program.run({input});
        EXPECT_EQ(result.status, 1) << input;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("FEHLER: ", 0), 0U) << result.err;
        EXPECT_NE(result.err.find("-o"), std::string::npos) << result.err;
    }
    const auto with_output = program.run({".", "-o", "x.csv"});
    EXPECT_EQ(with_output.status, 1);
    EXPECT_EQ(with_output.err.rfind("FEHLER: ", 0), 0U);
    EXPECT_FALSE(std::filesystem::exists(program.work_dir() / "x.csv"));
}

TEST(CommandLineTest, EmptyOutputValueFailsTheRunNotTheCall) {
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + records(2));
    for (const char* option : {"-o=", "--output="}) {
        const auto result = program.run({"plan.csv", option});
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "FEHLER: Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie "
                  "angegeben.\n");
    }
    // The input is still read first: its failure is the one reported.
    const auto missing = program.run({"fehlt.csv", "-o", ""});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("fehlt.csv"), std::string::npos) << missing.err;
}

TEST(CommandLineTest, HelpAndUsageErrors) {
    ProgramFolder program;
    const auto help = program.run({"plan.csv", "--hel", "--bogus"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Aufruf: kalvero-konverter", 0), 0U);
    EXPECT_NE(help.out.find("--output"), std::string::npos);
    EXPECT_EQ(help.err, "");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x", "plan.csv"}, {"a.csv", "b.csv"}, {"plan.csv", "-o"}}) {
        const auto usage = program.run(args);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.out, "");
        const auto newline = usage.err.find('\n');
        ASSERT_NE(newline, std::string::npos);
        EXPECT_EQ(usage.err.substr(0, newline), "Aufruf: kalvero-konverter [-h] [-o AUSGABE] [EINGABE]");
        EXPECT_EQ(usage.err.substr(newline + 1).rfind("kalvero-konverter: Fehler: ", 0), 0U) << usage.err;
        EXPECT_EQ(std::count(usage.err.begin(), usage.err.end(), '\n'), 2);
    }
}

TEST(CommandLineTest, MappingFilesComeFromTheExecutablesRealFolder) {
    if (const char* reason = test::symlinks_unavailable()) GTEST_SKIP() << reason;
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;3;A;E1/E2\r\n");
    // Started through a link in another folder, the program still finds the files beside itself.
    std::filesystem::create_directories(program.root() / "bin");
    std::filesystem::create_symlink(program.executable(), program.root() / "bin" / "kk");
    const auto linked = test::run_process(program.root() / "bin" / "kk", {"plan.csv"}, program.work_dir());
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(read_file(program.work_dir() / "plan_SPH.csv"),
              SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;E1/E2,E-Tut1,E-Tut2,E-Tut3,E-Tut4\r\n");
}

TEST(CommandLineTest, AFolderNamedLikeAnApplicationBundleMeansNothingOutsideMacos) {
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;3;A;E1/E2\r\n");
    // Only on macOS is the program folder the one beside a folder named *.app above the program.
    std::filesystem::create_directories(program.root() / "Kalvero.app");
    const std::filesystem::path inside = program.root() / "Kalvero.app" / "MacOS";
    std::filesystem::rename(program.program_dir(), inside);
    const auto result = test::run_process(inside / program.executable().filename(), {"plan.csv"}, program.work_dir());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(program.work_dir() / "plan_SPH.csv"),
              SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;E1/E2,E-Tut1,E-Tut2,E-Tut3,E-Tut4\r\n");
}

TEST(CommandLineTest, MappingFilesAreNotLookedForInTheWorkingFolder) {
    ProgramFolder bare(false);
    write_file(bare.work_dir() / "plan.csv", HEADER);
    write_file(bare.work_dir() / "GOS_Tutorien_Mapping.csv", "Bereich;Tutorium\n");  // not the program folder
    const auto missing = bare.run({"plan.csv"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
              "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n");
}

TEST(CommandLineTest, ExistingOutputIsReplacedAndOutputMayBeTheInput) {
    ProgramFolder program;
    write_file(program.work_dir() / "plan.csv", HEADER + "1;MUE;Ma;;R1;Mo;1;A;G5\r\n2;MUE;Ma;;R1;Mo;3;A;G5\r\n");
    write_file(program.work_dir() / "plan_SPH.csv", "old");
    EXPECT_EQ(program.run({"plan.csv"}).status, 0);
    const std::string converted = read_file(program.work_dir() / "plan_SPH.csv");
    EXPECT_EQ(converted, SPH_HEADER + "1;Pausenaufsicht;MUE;M;;R1;Mo;0/1;A;05G\r\n2;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n");

    EXPECT_EQ(program.run({"-o", "plan.csv", "plan.csv"}).status, 0);
    EXPECT_EQ(read_file(program.work_dir() / "plan.csv"), converted);
    // Converted again, the SPH file is refused by its header and stays as it is.
    const auto again = program.run({"plan.csv", "-o", "plan.csv"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err,
              "FEHLER: Diese Datei ist bereits eine Schulportal-CSV.\n\n"
              "Bitte die ursprüngliche WinStupas-CSV auswählen.\n");
    EXPECT_EQ(read_file(program.work_dir() / "plan.csv"), converted);
}

TEST(CommandLineTest, AnSphFileWhoseLessonsAreAlsoSlotsIsRefused) {
    // Every lesson number here is a WinStupas slot as well: read as WinStupas, each would become
    // something else ("2" a lesson "1") and the run would report success.
    ProgramFolder program;
    const std::string sph = SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;2;A;05G\r\n2;Stunde;MUE;M;;R1;Mo;3;A;05G\r\n";
    write_file(program.work_dir() / "plan_SPH.csv", sph);
    const auto run = program.run({"plan_SPH.csv", "-o", "wieder.csv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "FEHLER: Diese Datei ist bereits eine Schulportal-CSV.\n\n"
              "Bitte die ursprüngliche WinStupas-CSV auswählen.\n");
    EXPECT_FALSE(std::filesystem::exists(program.work_dir() / "wieder.csv"));
    EXPECT_EQ(read_file(program.work_dir() / "plan_SPH.csv"), sph);
}

TEST(CommandLineTest, WithoutInputAndWithoutDisplayTheWindowIsRefusedCleanly) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows always has a display: there the window opens (WindowsCommandLineTest)";
#endif
    ProgramFolder program;
    const auto result = program.run({"-o", "x.csv"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("FEHLER: ", 0), 0U) << result.err;
}

}  // namespace
}  // namespace kalvero
