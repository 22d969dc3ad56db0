// The program folder of a program whose file changes while it runs: a package update replaces the
// file of the open window, a user deletes it, moves its folder or deletes that. Each case runs the probe in a
// folder of its own (program_folder_probe.cpp).

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kalvero {
namespace {

using test::read_file;
using test::write_file;

TEST(ProgramFolderTest, FolderOfAReplacedOrDeletedExecutableStillHoldsTheMappingFiles) {
    struct Case {
        const char* how;
        int status;
        std::string out, err;
    };
    test::TempDir temp;
    const std::filesystem::path folder = std::filesystem::canonical(temp.path()) / "programm";
    const Case cases[] = {
        {"replace", 0, folder.string() + "\n1\n", ""},
        {"delete", 0, folder.string() + "\n1\n", ""},
        // The file moved with its folder: the mapping files are beside it still.
        {"move-folder", 0, folder.string() + "-verschoben\n1\n", ""},
        // Where the folder is gone, there are no mapping files to name either.
        {"delete-folder", 1, "",
         "Der Programmordner lässt sich nicht bestimmen: Der Pfad des laufenden Programms ist nicht lesbar.\n"},
    };
    write_file(temp / "plan.csv", test::WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;3;A;Q1/Q2\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(folder.string() + "-verschoben");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(KALVERO_PROGRAM_FOLDER_PROBE, folder / "probe");
        // Mapping files of this folder alone, so that the output shows where they came from.
        write_file(folder / "Fach_Mapping.csv", "WinStupas;Schulportal\r\nMa;Mathe-hier\r\n");
        write_file(folder / "GOS_Tutorien_Mapping.csv", "Bereich;Tutorium\r\nQ1/Q2;Tut-hier\r\n");
        std::filesystem::remove(temp / "plan_SPH.csv");
        const auto result = test::run_process(folder / "probe", {c.how, "plan.csv", "plan_SPH.csv"}, temp.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        if (c.status == 0) {
            EXPECT_EQ(read_file(temp / "plan_SPH.csv"),
                      test::SPH_HEADER + "1;Stunde;MUE;Mathe-hier;;R1;Mo;2;A;Q1/Q2,Tut-hier\r\n");
        }
    }
}

}  // namespace
}  // namespace kalvero
