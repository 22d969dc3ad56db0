// Faults of the input and the mapping files on the command line, run against the real
// executable, and unusual but valid input that must be converted exactly.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/cli/fault_support.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kalvero::test;
using namespace kalvero::test::fault;

// The bytes M, 0xDC, L rule out UTF-8, because 0xDC opens a two-byte sequence there and L cannot
// continue it. The undefined byte ends the Raum field, right after "R1". The
// InputWithUndefinedByte rows pass the five values that Windows-1252 leaves open (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) and expect the message to name the byte in hexadecimal.
std::string cp1252_plan_with(char undefined_byte) {
    // Windows-1252 text (ü = 0xFC, so not UTF-8) with one byte that the code page leaves undefined.
    return WINSTUPAS_HEADER + "1;M\xDCL;Ma;;R1" + std::string(1, undefined_byte) + ";Mo;2;A;G5\r\n";
}

// Reason text shared by the rows of the table that create symbolic links; they carry it in
// posix_only and wrap their preparation in POSIX_ONLY.
const char* const NO_SYMLINKS =
    "symbolic links: on Windows only a user with the privilege to create them may make them";
const char* const NO_DEVICES = "the devices under /dev exist only on POSIX systems";
const char* const NO_PROC = "/proc exists only on Linux";

// Each row is one run that must fail, with message_part as text to look for in its message. Fields
// left out keep the defaults of FailureCase. The designators have to stay in the order in which
// the struct declares its members (posix_only or plan, prepare, args, message_part), or the row
// does not compile.
const FailureCase INPUT_FAILURES[] = {
    // Input that cannot be read.
    {.name = "InputMissing", .args = {"gibtsnicht.csv", "-o", "aus.csv"}, .message_part = "gibtsnicht.csv"},
    {.name = "InputMissingWithDefaultOutput",
     .prepare = [](const ProgramFolder& f) { fs::rename(f.work_dir() / "plan.csv", f.work_dir() / "weg.csv"); },
     .message_part = "plan.csv"},
    {.name = "InputIsAFolder",
     .prepare = [](const ProgramFolder& f) { fs::create_directory(f.work_dir() / "eingabe.csv"); },
     .args = {"eingabe.csv", "-o", "aus.csv"},
     .message_part = "eingabe.csv"},
    {.name = "InputIsAFifo",
     .posix_only = "FIFOs (named pipes in a folder) exist only on POSIX systems",
     .prepare = POSIX_ONLY([](const ProgramFolder& f) {
         // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang.
         // The throw matters: if the FIFO were not made, the run would fail over a file that does
         // not exist, and that message names rohr.csv just as well, so the case would pass without
         // testing a FIFO.
         if (mkfifo((f.work_dir() / "rohr.csv").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
     }),
     .args = {"rohr.csv", "-o", "aus.csv"},
     .message_part = "rohr.csv"},
    {.name = "InputIsDevZero",
     .posix_only = NO_DEVICES,
     .args = {"/dev/zero", "-o", "aus.csv"},
     .message_part = "/dev/zero"},
    {.name = "InputIsDevNull",
     .posix_only = NO_DEVICES,
     .args = {"/dev/null", "-o", "aus.csv"},
     .message_part = "/dev/null"},
    {.name = "InputIsDevUrandom",
     .posix_only = NO_DEVICES,
     .args = {"/dev/urandom", "-o", "aus.csv"},
     .message_part = "/dev/urandom"},
    {.name = "InputIsALinkToAFolder",
     .posix_only = NO_SYMLINKS,
     .prepare = POSIX_ONLY(
         [](const ProgramFolder& f) { fs::create_directory_symlink(f.program_dir(), f.work_dir() / "verweis.csv"); }),
     .args = {"verweis.csv", "-o", "aus.csv"},
     .message_part = "verweis.csv"},
    {.name = "InputIsADanglingLink",
     .posix_only = NO_SYMLINKS,
     .prepare = POSIX_ONLY([](const ProgramFolder& f) {
         // The target nirgends.csv is never created. The message has to name haengt.csv, the link
         // given on the command line, and not the place it leads to.
         fs::create_symlink(f.work_dir() / "nirgends.csv", f.work_dir() / "haengt.csv");
     }),
     .args = {"haengt.csv", "-o", "aus.csv"},
     .message_part = "haengt.csv"},
    {.name = "InputWithUndefinedByte81", .plan = cp1252_plan_with('\x81'), .message_part = "0x81"},
    {.name = "InputWithUndefinedByte8D", .plan = cp1252_plan_with('\x8D'), .message_part = "0x8D"},
    {.name = "InputWithUndefinedByte8F", .plan = cp1252_plan_with('\x8F'), .message_part = "0x8F"},
    {.name = "InputWithUndefinedByte90", .plan = cp1252_plan_with('\x90'), .message_part = "0x90"},
    {.name = "InputWithUndefinedByte9D", .plan = cp1252_plan_with('\x9D'), .message_part = "0x9D"},
    {.name = "InputMissingWithALineBreakInItsName",
     .posix_only = "a line break in a file name: Windows allows none",
     .args = {"zwei\nzeilen.csv", "-o", "aus.csv"},
     .message_part = "zwei\\nzeilen.csv' wurde nicht gefunden."},
    {.name = "InputMissingWithAnEscapeSequenceInItsName",
     .posix_only = "an escape character in a file name: Windows allows none",
     .args = {"\x1b[2Jplan.csv", "-o", "aus.csv"},
     .message_part = "\\x1b[2Jplan.csv' wurde nicht gefunden."},

    // Records the rules refuse.
    {.name = "UnknownSlot",
     .plan = PLAN + "3;MUE;Ma;;R1;Mo;16;;G5\r\n",
     .message_part = "FEHLER: Zeile 4: Unbekannte Stundennummer: '16'\n"},
    {.name = "NulByteInSlot",
     .plan = WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2\0;;G5\r\n"s,
     .message_part = "FEHLER: Zeile 2: Unbekannte Stundennummer: '2\\x00'\n"},
    {.name = "UpperSchoolAreaWithoutTutorials",
     .plan = PLAN + "3;MUE;Ma;;R1;Mo;2;;Q1/Q2\r\n",
     .prepare = [](const ProgramFolder& f) { write_file(f.tutorien(), "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\n"); },
     .message_part = "FEHLER: Für Q1/Q2 sind keine Oberstufen-Tutorien hinterlegt.\n"},
    {.name = "OneMillionBlankLinesOnly",
     .plan = repeat("\r\n", 1000000),
     .message_part = "FEHLER: Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
                     "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n"},
    // Blank records get no number: the record after them is still Zeile 2.
    {.name = "OneMillionBlankLinesBeforeABadRecord",
     .plan = WINSTUPAS_HEADER + repeat("\n", 1000000) + "1;MUE;Ma;;R1;Mo;16;;G5\n",
     .message_part = "FEHLER: Zeile 2: Unbekannte Stundennummer: '16'\n"},

    // Mapping files.
    {.name = "FachMappingIsAFolder",
     .prepare =
         [](const ProgramFolder& f) {
             // The mapping file has to go first, since create_directory cannot make a folder under
             // a name that a regular file holds.
             fs::remove(f.fach_mapping());
             fs::create_directory(f.fach_mapping());
         },
     .message_part = "Fach_Mapping.csv"},
    {.name = "TutorienIsAFolder",
     .prepare =
         [](const ProgramFolder& f) {
             // Same order as for the Fach mapping: free the name, then make the folder under it.
             fs::remove(f.tutorien());
             fs::create_directory(f.tutorien());
         },
     .message_part = "GOS_Tutorien_Mapping.csv"},
    {.name = "FachMappingUndecodable",
     .prepare =
         [](const ProgramFolder& f) {
             // 0xF6 cannot occur in UTF-8, which leaves Windows-1252, where it is ö. The 0x81 in
             // the last line is undefined there, so neither encoding can decode the file.
             write_file(f.fach_mapping(), "WinStupas;Schulportal\r\nF\xF6;FOE\r\nMa;M\x81\r\n");
         },
     .message_part = "Fach_Mapping.csv"},
    {.name = "TutorienUndecodable",
     .prepare = [](const ProgramFolder& f) { write_file(f.tutorien(), "Bereich;Tutorium\r\nQ1/Q2;Q1\xE4\x9D\r\n"); },
     .message_part = "GOS_Tutorien_Mapping.csv"},
    {.name = "FachMappingMissing",
     .prepare = [](const ProgramFolder& f) { fs::remove(f.fach_mapping()); },
     .message_part = "FEHLER: Die Fach-Mapping-Datei fehlt: Fach_Mapping.csv\n\nBitte 'Fach_Mapping.csv' im "
                     "Programmordner ablegen.\n"},
    {.name = "TutorienMissing",
     .prepare = [](const ProgramFolder& f) { fs::remove(f.tutorien()); },
     .message_part = "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
                     "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n"},
    {.name = "BothMappingFilesMissing",
     .prepare =
         [](const ProgramFolder& f) {
             // With both files gone the expected message speaks of the Tutorien file alone. The
             // row thereby fixes which of the two is reported first; the other is not mentioned in
             // the expected text.
             fs::remove(f.fach_mapping());
             fs::remove(f.tutorien());
         },
     .message_part = "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
                     "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n"},
    // The mapping files lie beside a link to the executable, but the program folder is the folder
    // of its real path, which now has none.
    {.name = "MappingFilesBesideALinkOnly",
     .posix_only = NO_SYMLINKS,
     .prepare = POSIX_ONLY([](const ProgramFolder& f) {
         // The executable moves to echt/ and a link takes its old place, so the path that is
         // started stays the same while the real path changes. The rename has to precede the link,
         // which needs the name to be free. The mapping files stay behind beside the link.
         fs::create_directory(f.root() / "echt");
         fs::rename(f.executable(), f.root() / "echt" / "kalvero-konverter");
         fs::create_symlink(f.root() / "echt" / "kalvero-konverter", f.executable());
     }),
     .message_part = "Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv"},
    {.name = "FachMappingIsALoopOfLinks",
     .posix_only = NO_SYMLINKS,
     .prepare = POSIX_ONLY([](const ProgramFolder& f) {
         // Two links that point at each other: Fach_Mapping.csv leads to Schleife.csv and that one
         // back again. The targets are bare names, which the system resolves from the folder of
         // the link and not from the working folder of the run.
         fs::remove(f.fach_mapping());
         fs::create_symlink("Schleife.csv", f.fach_mapping());
         fs::create_symlink("Fach_Mapping.csv", f.program_dir() / "Schleife.csv");
     }),
     .message_part = "Fach_Mapping.csv“ kann nicht gelesen werden: Sie ist eine Schleife symbolischer Verknüpfungen"},
    {.name = "TutorienIsALinkToItself",
     .posix_only = NO_SYMLINKS,
     .prepare = POSIX_ONLY([](const ProgramFolder& f) {
         // The shortest loop: the link's target is its own name, so following it arrives at the
         // same link again.
         fs::remove(f.tutorien());
         fs::create_symlink("GOS_Tutorien_Mapping.csv", f.tutorien());
     }),
     .message_part =
         "GOS_Tutorien_Mapping.csv“ kann nicht gelesen werden: Sie ist eine Schleife symbolischer Verknüpfungen"},
    {.name = "InputIsALoopOfLinks",
     .posix_only = NO_SYMLINKS,
     .prepare =
         POSIX_ONLY([](const ProgramFolder& f) { fs::create_symlink("schleife.csv", f.work_dir() / "schleife.csv"); }),
     .args = {"schleife.csv"},
     .message_part = "schleife.csv“ kann nicht gelesen werden: Sie ist eine Schleife symbolischer Verknüpfungen"},

    // Inputs that report no size or would never end.
    {.name = "InputIsProcPagemap",
     .posix_only = NO_PROC,
     .args = {"/proc/self/pagemap", "-o", "aus.csv"},
     .message_part = "Sie meldet keine Größe"},
    // Root may read it, and a read waits for the next kernel message; others are refused.
    {.name = "InputIsProcKmsg",
     .posix_only = NO_PROC,
     .args = {"/proc/kmsg", "-o", "aus.csv"},
     .message_part = "/proc/kmsg"},
};

// An empty fixture; it ties the parameter type FailureCase to the suite name that TEST_P and the
// instantiation below refer to.
class FailingInput : public ::testing::TestWithParam<FailureCase> {};

// Runs once for each row of INPUT_FAILURES. A new kind of bad input needs a new row there and no
// new test body.
TEST_P(FailingInput, ReportsOneGermanMessageAndLeavesEveryFileAsItWas) { check_failing_run(GetParam()); }

// case_name supplies the last part of each test's name, in place of the running index that
// GoogleTest would use.
INSTANTIATE_TEST_SUITE_P(Cli, FailingInput, ::testing::ValuesIn(INPUT_FAILURES), case_name);

// Complements the InputIsAFifo row, where no process has the FIFO open. Here the test holds it
// open itself, so an open for reading succeeds at once and it is the read that would block.
TEST(FaultTest, FifoWithAWriterIsRefusedToo) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs (named pipes in a folder) exist only on POSIX systems";
#else
    // A FIFO that some other process keeps open for writing: reading it would wait for ever.
    ProgramFolder folder;
    const fs::path fifo = folder.work_dir() / "rohr.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // O_RDWR lets one descriptor hold both ends, so the open need not wait for a partner. As long
    // as the writing end exists, a reader of the empty FIFO gets no end of file.
    const int keep = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a reader and a writer of our own
    ASSERT_GE(keep, 0);
    const ProcessResult run = folder.run({s(fifo), "-o", s(folder.work_dir() / "aus.csv")});
    // The descriptor is closed after the run has ended. Closed any earlier, the FIFO would lose
    // its writer and the case would be the same as InputIsAFifo.
    close(keep);
    expect_failure(run, "rohr.csv");
    EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
#endif
}

// Another program swaps the input or a mapping file for a FIFO that nobody writes, right after one
// of the program's looks at it, the look just before the open among them: opening it must not wait
// for a writer that never comes. The program refuses it, or has read the file already.
TEST(FaultTest, FileSwappedForAFifoAfterItWasCheckedIsRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and a library preloaded with LD_PRELOAD exist only on POSIX systems";
#else
    // Covers the input and both mapping files, with a new folder for every run. A single run may
    // succeed or be refused, depending on whether the file was read before the swap, but for each
    // file at least one of its three runs must be refused.
    for (const char* name : {"plan.csv", "GOS_Tutorien_Mapping.csv", "Fach_Mapping.csv"}) {
        bool refused = false;
        for (int look = 1; look <= 3; ++look) {
            SCOPED_TRACE(std::string(name) + " swapped after look " + std::to_string(look));
            ProgramFolder folder;
            write_file(folder.work_dir() / "plan.csv", PLAN);
            // The probe library is loaded into the program through LD_PRELOAD and learns from the
            // two KALVERO_FIFO variables which file to swap and after which look. The 30 seconds
            // are the limit after which a hanging run counts as timed out.
            const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 30s, [name, look] {
                setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
                setenv("KALVERO_FIFO_FILE", name, 1);
                setenv("KALVERO_FIFO_AT", std::to_string(look).c_str(), 1);
                // AddressSanitizer insists on being the first library loaded, and a preloaded one
                // comes before it. This option turns that check off; in a build without the
                // sanitizer the variable has no effect.
                setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
            });
            // Checked before the status, so that a run that hung is reported as waiting and is not
            // taken for an ordinary refusal.
            ASSERT_FALSE(run.timed_out) << "the program waited for a writer of the FIFO\n" << run;
            // Success is allowed where the program was done with the file before the swap. Its
            // output must then be the complete conversion, and the round does not count as a
            // refusal.
            if (run.status == 0) {
                EXPECT_EQ(read_file(folder.work_dir() / "aus.csv"), PLAN_SPH);
                continue;
            }
            refused = true;
            expect_failure(run, "keine gewöhnliche Datei, sondern ein Gerät, eine Pipe oder Ähnliches");
            EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
        }
        // Without this check three successful runs would pass even if the probe had never swapped
        // the file.
        EXPECT_TRUE(refused) << name << " was never swapped: the case tested nothing";
    }
#endif
}

// The counterpart of the row MappingFilesBesideALinkOnly: there the real folder has no mapping
// files, here it has them and the link's folder has none. The run can succeed only if the program
// resolves the link to itself before it looks for them.
TEST(FaultTest, ExecutableReachedThroughALinkUsesTheFolderOfItsRealPath) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: on Windows only a user with the privilege to create them may make them";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    fs::create_directory(folder.root() / "anderswo");
    fs::create_symlink(folder.executable(), folder.root() / "anderswo" / "kalvero");
    // run_process takes the path to start, here the link. The working folder stays work_dir(),
    // where plan.csv lies and where the derived output plan_SPH.csv is expected.
    const ProcessResult run = run_process(folder.root() / "anderswo" / "kalvero", {"plan.csv"}, folder.work_dir());
    expect_success(run, 2, "plan_SPH.csv");
    EXPECT_EQ(read_file(folder.work_dir() / "plan_SPH.csv"), PLAN_SPH);
#endif
}

// ---------------------------------------------------------------------------------------------
// Inputs are read as far as they were when opened.

TEST(InputSize, FileStillBeingWrittenIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    // Another program appends a record right after the size was taken, as `yes … >> plan.csv` would,
    // or only after the last byte was read: either way what was read is not the whole file.
    for (const bool after_read : {false, true}) {
        SCOPED_TRACE(after_read ? "appended after the read" : "appended during the read");
        ProgramFolder folder;
        const fs::path input = folder.work_dir() / "plan.csv";
        write_file(input, PLAN);
        // The probe gets the real path, with links in the folder's path resolved, while the
        // program is given the relative name plan.csv for the same file.
        const std::string grow = fs::canonical(input).string();
        const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [grow, after_read] {
            setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
            setenv("KALVERO_GROW_FILE", grow.c_str(), 1);
            // Set in the second round alone. Without it the probe appends as soon as the size has
            // been taken, so the two rounds cover both moments.
            if (after_read) setenv("KALVERO_GROW_AFTER_READ", "1", 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        });
        expect_failure(run, "Sie ist während des Lesens länger geworden");
        EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
        EXPECT_GT(read_file(input).size(), PLAN.size()) << "the file did not grow: the case tested nothing";
    }
#endif
}

// Another program cuts the file short right after its size was taken, or after it was read: what
// was read is not what the file holds.
TEST(InputSize, FileCutShortWhileReadIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    // Two moments again: a cut before the read makes the read come up short, while a cut after it
    // leaves a complete read of content that the file no longer holds.
    for (const bool after_read : {false, true}) {
        SCOPED_TRACE(after_read ? "cut after the read" : "cut during the read");
        ProgramFolder folder;
        const fs::path input = folder.work_dir() / "plan.csv";
        write_file(input, PLAN);
        const std::string cut = fs::canonical(input).string();
        const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [cut, after_read] {
            setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
            setenv("KALVERO_SHRINK_FILE", cut.c_str(), 1);
            if (after_read) setenv("KALVERO_SHRINK_AFTER_READ", "1", 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        });
        expect_failure(run, "Sie ist während des Lesens kürzer geworden. Bitte es erneut versuchen.");
        EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
        // The probe cuts the file down to one byte, so a size of exactly 1 shows that it acted; an
        // untouched file would still have the length of PLAN.
        EXPECT_EQ(read_file(input).size(), 1U) << "the file was not cut: the case tested nothing";
    }
#endif
}

// Another program saved the file while it was read, keeping its size: its time of last change
// tells, to the nanosecond or, on a file system that keeps only whole seconds, by a second.
TEST(InputSize, FileSavedWhileReadIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    // Nanoseconds by which the time of last change moves: the smallest step, one second forward
    // and one second back. The negative value demands a comparison for any difference, since a
    // check for a newer time would let it through.
    for (const char* moved : {"1", "1000000000", "-1000000000"}) {
        SCOPED_TRACE(moved);
        ProgramFolder folder;
        const fs::path input = folder.work_dir() / "plan.csv";
        write_file(input, PLAN);
        const std::string change = fs::canonical(input).string();
        const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [change, moved] {
            setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
            setenv("KALVERO_CHANGE_FILE", change.c_str(), 1);
            setenv("KALVERO_CHANGE_NS", moved, 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        });
        expect_failure(run, "Sie wurde während des Lesens geändert");
        EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
    }
#endif
}

// A Windows-1252 export of characters that take three bytes each in UTF-8 (€, „, …, –): its text
// is three times its size, and its bytes are not held beside it. The bound is three times the
// input and a constant, as for the output; holding both took four times the input.
TEST(InputMemory, Windows1252TextIsNotHeldBesideItsBytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the peak says nothing here";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Clang announces the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The
    // inner condition stands on a line of its own because a preprocessor without __has_feature
    // could not parse the call.
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the peak says nothing here";
#endif
#endif
#ifdef _WIN32
    GTEST_SKIP() << "peak memory as wait4 reports it";
#else
    ProgramFolder folder;
    const fs::path input = folder.work_dir() / "plan.csv";
    // Sixteen characters, 60 times each: 960 bytes in Windows-1252 and 2880 in UTF-8. The expected
    // text further down lists the same characters in the same order, so both lists have to change
    // together.
    std::string kurs;
    for (const char c : std::string("\x80\x84\x85\x86\x87\x89\x8B\x91\x92\x93\x94\x95\x96\x97\x99\x9B"))
        kurs.append(60, c);
    // Enough records to make an extra copy show. At about 988 bytes each the input is some 47 MiB,
    // so the bound is about 3 * 47 + 32 = 173 MiB, while holding the bytes beside the text would
    // take about 188 MiB. With a much smaller input the constant 32 MiB would hide the copy.
    constexpr std::size_t RECORDS = 50'000;
    {
        // Written record by record: the test's own memory at the start of the run counts in its peak.
        std::ofstream out(input, std::ios::binary);
        out << WINSTUPAS_HEADER;
        for (std::size_t i = 1; i <= RECORDS; ++i) out << i << ";MUE;Ma;" << kurs << ";R1;Mo;2;A;G5\r\n";
    }
    // Taken after the block above has ended, because the stream's destructor writes out what it
    // still buffers; inside the block the size could be too small.
    const auto size = static_cast<long>(fs::file_size(input));
    const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"});
    expect_success(run, RECORDS, "aus.csv");
    // Both sides are in KiB: the size in bytes is divided by 1024, and 32 * 1024 KiB are the
    // constant 32 MiB.
    EXPECT_LT(run.peak_rss_kib, 3 * size / 1024 + 32 * 1024)
        << "the run took " << run.peak_rss_kib / 1024 << " MiB for " << size / (1 << 20) << " MiB of input";
    // Every character in its place: the last record's subject column holds them in their order.
    std::ifstream written(folder.work_dir() / "aus.csv", std::ios::binary | std::ios::ate);
    // Reads 3 * 960 + 100 = 2980 bytes from the end of the output. The last record takes 2915
    // bytes, so the line break before it is included as well.
    std::string last(kurs.size() * 3 + 100, '\0');
    written.seekg(-static_cast<std::streamoff>(last.size()), std::ios::end);
    written.read(last.data(), static_cast<std::streamsize>(last.size()));
    std::string expected_kurs;
    for (const char* c : {"€", "„", "…", "†", "‡", "‰", "‹", "‘", "’", "“", "”", "•", "–", "—", "™", "›"})
        for (int i = 0; i < 60; ++i) expected_kurs += c;
    // The leading line break shows that 50000 starts a record of its own, and ends_with shows that
    // nothing follows it. Slot 2 has become 1, Ma has become M and G5 has become 05G.
    EXPECT_TRUE(last.ends_with("\r\n50000;Stunde;MUE;M;" + expected_kurs + ";R1;Mo;1;A;05G\r\n"))
        << "the last record was decoded wrongly";
#endif
}

// ---------------------------------------------------------------------------------------------
// Unusual input that the rules still convert exactly.

struct ConvertCase {
    // Also becomes the name of the test, so it must be unique in the table and consist of letters,
    // digits and underscores.
    const char* name;
    // A function instead of a string, so that the text, up to some 50 MB, is built when its case
    // runs and not when the table is initialised.
    std::function<std::string()> input;
    std::function<std::string()> expected_output;  // the whole SPH file
    // The number of converted records that the run must report, followed by the number of
    // warnings.
    std::size_t count;
    std::size_t warnings;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ConvertCase& c) { return os << c.name; }

class UnusualInput : public ::testing::TestWithParam<ConvertCase> {};

// Writes the input, converts it without -o and compares plan_SPH.csv byte for byte with the
// expected text. It then checks that the folder holds these two files and nothing else, so a
// forgotten temporary file fails the test too.
TEST_P(UnusualInput, IsConvertedExactly) {
    const ConvertCase& c = GetParam();
    ProgramFolder folder;
    // Replaces the tutorial mapping before the run, because the expected outputs spell out its
    // groups, such as E-Tut1 and E-Tut2 after E1/E2.
    write_file(folder.tutorien(), TUTORIEN_FIXED);
    write_file(folder.work_dir() / "plan.csv", c.input());

    const ProcessResult run = folder.run({"plan.csv"}, 120s);

    expect_success(run, c.count, "plan_SPH.csv", c.warnings);
    // An ASSERT, since everything below needs the file to exist.
    ASSERT_TRUE(fs::exists(folder.work_dir() / "plan_SPH.csv"));
    const std::string written = read_file(folder.work_dir() / "plan_SPH.csv");
    const std::string expected = c.expected_output();
    // The texts are compared by size and then with !=, not handed to EXPECT_EQ, which on a
    // difference would put both of them into the test log, tens of megabytes each.
    EXPECT_EQ(written.size(), expected.size());
    if (written != expected) {
        // With both ends given, the search stops at the end of the shorter text. If one text is
        // the beginning of the other, the position is the shorter one's length.
        const auto diff = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
        const std::size_t at = static_cast<std::size_t>(diff.first - written.begin());
        // Shows up to 40 bytes before the difference and 120 in total: a difference at byte 100
        // prints bytes 60 to 179. Near the start the excerpt begins at 0, as the unsigned
        // subtraction would wrap around.
        ADD_FAILURE() << "output differs from byte " << at << ": written \""
                      << written.substr(at > 40 ? at - 40 : 0, 120) << "\", expected \""
                      << expected.substr(at > 40 ? at - 40 : 0, 120) << "\"";
    }
    EXPECT_EQ(names_in(folder.work_dir()), (std::vector<std::string>{"plan.csv", "plan_SPH.csv"}));
}

// A 50 MB value with separators, quotes and line breaks inside: it must be re-quoted as it came.
const std::string& big_value() {
    // Built on the first call and then shared, so the input and the expected output of the case
    // use the same 50 MB value.
    static const std::string value = [] {
        const std::string piece = "Förder;Gruppe \"A\"\r\nZeile\t\x01 ";
        std::string v;
        // The loop below stops at the first length of 50,000,000 or more and so overshoots by less
        // than one piece. Reserving two pieces extra means that v does not grow again while it is
        // filled.
        v.reserve(50u * 1000 * 1000 + 2 * piece.size());
        v += "Anfang ";
        while (v.size() < 50u * 1000 * 1000) v += piece;
        return v + "Ende";
    }();
    return value;
}

// Puts a value into CSV quotes and doubles the quotes inside, so a"b becomes "a""b". It quotes
// even a value that would not need it, so it suits expected outputs only where the program has to
// quote.
std::string quoted(const std::string& value) {
    std::string out;
    // An eighth is set aside for doubled quotes. The repeated piece of big_value() has 2 quotes in
    // 28 bytes, a fourteenth, so the text fits without growing.
    out.reserve(value.size() + value.size() / 8 + 2);
    out += '"';
    for (const char ch : value) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

// Concatenates without the repeated copies of a chain of operator+ on 50 MB strings.
std::string concat(std::initializer_list<std::string_view> parts) {
    // Adding up the sizes first allows a single allocation. The parts are views: a temporary such
    // as quoted(big_value()) lives until the calling expression ends, and by then its bytes are
    // copied into out.
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view part : parts) out.append(part);
    return out;
}

// Places the separator between items and not after the last: a and b with ";" give a;b, and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// The two numbers that end a row are the records and the warnings expected. In NulBytesInValues
// the suffix s keeps the literal whole past its first NUL, and the blank in "R\0 1" keeps the 1
// from joining the octal escape. In RecordOfOneHundredThousandColumns nine columns are filled and
// 99,991 surplus ones follow, which the output drops.
const ConvertCase CONVERT_CASES[] = {
    {"NulBytesInValues", [] { return WINSTUPAS_HEADER + "1;\0MU\0E;Ma;\0K\0;R\0 1;Mo;2;\0;G5\r\n"s; },
     [] { return SPH_HEADER + "1;Stunde;\0MU\0E;M;\0K\0;R\0 1;Mo;1;\0;05G\r\n"s; }, 1, 0},
    {"FiftyMegabyteValue",
     [] {
         // The big value stands in the Kurs column, and its separators and line breaks must not
         // split the record.
         return concat({WINSTUPAS_HEADER, "1;MUE;Ma;", quoted(big_value()), ";R1;Mo;3;A;G5\r\n"});
     },
     [] {
         return concat({SPH_HEADER, "1;Stunde;MUE;M;", quoted(big_value()), ";R1;Mo;2;A;05G\r\n"});
     },
     1, 0},
    {"FiftyMegabyteUnquotedClassList",
     [] {
         // Seven bytes repeated seven million times make 49 MB in one field. It needs no quotes,
         // since the columns are separated by semicolons and commas are ordinary text.
         return concat({WINSTUPAS_HEADER, "1;MUE;Ma;;R1;Mo;3;A;", repeat("G5,R7b,", 7000000), "H10a\r\n"});
     },
     [] {
         // Every class name grows by one byte (G5 to 05G, R7b to 07Rb), so the list becomes 63 MB
         // long, and the last class, H10a, turns into 10Ha.
         return concat({SPH_HEADER, "1;Stunde;MUE;M;;R1;Mo;2;A;", repeat("05G,07Rb,", 7000000), "10Ha\r\n"});
     },
     1, 0},
    {"RecordOfOneHundredThousandColumns",
     [] { return WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2;A;G5" + repeat(";x", 100000 - 9) + "\r\n2;A;De;;;Di;5;;\r\n"; },
     [] { return SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;A;05G\r\n2;Stunde;A;D;;;Di;3;;\r\n"; }, 2, 0},
    {"HeaderOfTenThousandColumns",
     [] {
         // The required columns lie far apart; Id comes twice, and the later column counts.
         std::vector<std::string> header, record;
         // Gives every column a name and a value that carry its index. Columns not overwritten
         // below can be recognised in the output: Kurs at index 4000 must come out as w4000.
         for (int i = 0; i < 10000; ++i) {
             header.push_back(std::string("Spalte").append(std::to_string(i)));
             record.push_back(std::string("w").append(std::to_string(i)));
         }
         // Index and name of each column the converter needs, from 3 up to the very last, 9999.
         // The two entries for Id set up the duplicate.
         const std::pair<std::size_t, const char*> placed[] = {
             {3, "Id"},      {9998, "Id"},        {17, "Lehrerkuerzel"}, {2500, "Fach"},  {4000, "Kurs"},
             {5000, "Raum"}, {6000, "Wochentag"}, {7000, "Stunde"},      {8000, "Woche"}, {9999, "Klassen"}};
         for (const auto& [at, name] : placed) header[at] = name;
         // The values of the two Id columns differ, so the expected "neu" at the start of the
         // output shows that column 9998 was used and not column 3.
         record[3] = "alt";
         record[9998] = "neu";
         record[17] = "MUE";
         record[2500] = "Ma";
         // Slot 7 is converted differently from the slots in the other rows: the output has
         // Pausenaufsicht in place of Stunde, and 4/5 as its slot.
         record[7000] = "7";
         record[9999] = "G5";
         return join(header, ";") + "\r\n" + join(record, ";") + "\r\n";
     },
     [] { return SPH_HEADER + "neu;Pausenaufsicht;MUE;M;w4000;w5000;w6000;4/5;w8000;05G\r\n"; }, 1, 0},
    {"TenThousandUpperSchoolClasses",
     [] {
         std::vector<std::string> items;
         // Cycles through the three areas, two of them with a blank before or after the name,
         // which must be gone from the output.
         for (int i = 0; i < 10000; ++i) items.push_back(i % 3 == 0 ? "E1/E2" : i % 3 == 1 ? " Q1/Q2" : "Q3/Q4 ");
         return WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2;;\"" + join(items, ",") + "\"\r\n";
     },
     [] {
         // Each area is followed by its tutorial groups. Repeated areas are written out again
         // every time, so all 10,000 entries come back in their order, and without quotes, as the
         // list contains no semicolon.
         std::vector<std::string> items;
         for (int i = 0; i < 10000; ++i)
             items.push_back(i % 3 == 0 ? "E1/E2,E-Tut1,E-Tut2" : i % 3 == 1 ? "Q1/Q2,Q1a" : "Q3/Q4,Q3a,Q3b");
         return SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;;" + join(items, ",") + "\r\n";
     },
     1, 0},
    {"OneMillionBlankLinesBetweenRecords",
     [] {
         // Mixes two orders of the line-break characters. The last "\r" stands directly before the
         // second record, so it has to end a line without a "\n" after it. Both records carry the
         // Id 1, and both must appear in the output.
         return WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2;;G5\r\n" + repeat("\r\n", 500000) + repeat("\n\r", 250000) +
                "1;B;De;;;Di;15;;\r\n";
     },
     [] { return SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;;05G\r\n1;Stunde;B;D;;;Di;10;;\r\n"; }, 2, 1},
};

// Uses a lambda for the test names, as the rows here are of the type ConvertCase and not
// FailureCase.
INSTANTIATE_TEST_SUITE_P(Cli, UnusualInput, ::testing::ValuesIn(CONVERT_CASES),
                         [](const ::testing::TestParamInfo<ConvertCase>& param_info) {
                             return std::string(param_info.param.name);
                         });
}  // namespace
