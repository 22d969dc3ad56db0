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
#include <string>
#include <vector>

namespace {

using namespace kalvero::testing;
using namespace kalvero::testing::fault;

std::string cp1252_plan_with(char undefined_byte) {
    // Windows-1252 text (ü = 0xFC, so not UTF-8) with one byte that the code page leaves undefined.
    return WINSTUPAS_HEADER + "1;M\xDCL;Ma;;R1" + std::string(1, undefined_byte) + ";Mo;2;A;G5\r\n";
}

const FailureCase INPUT_FAILURES[] = {
    // Input that cannot be read.
    CASE(
        "InputMissing",
        [](const ProgramFolder& f) {
            return std::vector<std::string>{s(f.work_dir() / "gibtsnicht.csv"), "-o", s(f.work_dir() / "aus.csv")};
        },
        "gibtsnicht.csv"),
    CASE(
        "InputMissingWithDefaultOutput",
        [](const ProgramFolder& f) {
            fs::rename(f.work_dir() / "plan.csv", f.work_dir() / "weg.csv");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "plan.csv"),
    // A name with a line break or an escape sequence is named in quoted form: the message stays
    // one line and sends nothing to the terminal.
    POSIX_ONLY_CASE(
        "InputMissingWithALineBreakInItsName", "a line break in a file name: Windows allows none",
        [](const ProgramFolder&) { return std::vector<std::string>{"zwei\nzeilen.csv", "-o", "aus.csv"}; },
        "FEHLER: Die Datei 'zwei\\nzeilen.csv' wurde nicht gefunden.\n"),
    POSIX_ONLY_CASE(
        "InputMissingWithAnEscapeSequenceInItsName", "an escape character in a file name: Windows allows none",
        [](const ProgramFolder&) { return std::vector<std::string>{"\x1b[2Jplan.csv", "-o", "aus.csv"}; },
        "FEHLER: Die Datei '\\x1b[2Jplan.csv' wurde nicht gefunden.\n"),
    CASE(
        "InputIsAFolder",
        [](const ProgramFolder& f) {
            fs::create_directory(f.work_dir() / "eingabe.csv");
            return std::vector<std::string>{s(f.work_dir() / "eingabe.csv"), "-o", s(f.work_dir() / "aus.csv")};
        },
        "eingabe.csv"),
    POSIX_ONLY_CASE(
        "InputIsAFifo", "FIFOs (named pipes in a folder) exist only on POSIX systems",
        [](const ProgramFolder& f) {
            if (mkfifo((f.work_dir() / "rohr.csv").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
            return std::vector<std::string>{s(f.work_dir() / "rohr.csv"), "-o", s(f.work_dir() / "aus.csv")};
        },
        "rohr.csv"),
    POSIX_ONLY_CASE(
        "InputIsDevZero", "the devices under /dev exist only on POSIX systems",
        [](const ProgramFolder& f) {
            return std::vector<std::string>{"/dev/zero", "-o", s(f.work_dir() / "aus.csv")};
        },
        "/dev/zero"),
    POSIX_ONLY_CASE(
        "InputIsDevNull", "the devices under /dev exist only on POSIX systems",
        [](const ProgramFolder& f) {
            return std::vector<std::string>{"/dev/null", "-o", s(f.work_dir() / "aus.csv")};
        },
        "/dev/null"),
    POSIX_ONLY_CASE(
        "InputIsDevUrandom", "the devices under /dev exist only on POSIX systems",
        [](const ProgramFolder& f) {
            return std::vector<std::string>{"/dev/urandom", "-o", s(f.work_dir() / "aus.csv")};
        },
        "/dev/urandom"),
    POSIX_ONLY_CASE(
        "InputIsALinkToAFolder",
        "symbolic links: on Windows only a user with the privilege to create them may make them",
        [](const ProgramFolder& f) {
            fs::create_directory_symlink(f.program_dir(), f.work_dir() / "verweis.csv");
            return std::vector<std::string>{s(f.work_dir() / "verweis.csv"), "-o", s(f.work_dir() / "aus.csv")};
        },
        "verweis.csv"),
    POSIX_ONLY_CASE(
        "InputIsADanglingLink",
        "symbolic links: on Windows only a user with the privilege to create them may make them",
        [](const ProgramFolder& f) {
            fs::create_symlink(f.work_dir() / "nirgends.csv", f.work_dir() / "haengt.csv");
            return std::vector<std::string>{s(f.work_dir() / "haengt.csv"), "-o", s(f.work_dir() / "aus.csv")};
        },
        "haengt.csv"),
    CASE(
        "InputWithUndefinedByte81",
        [](const ProgramFolder& f) {
            write_file(f.work_dir() / "plan.csv", cp1252_plan_with('\x81'));
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "0x81"),
    CASE(
        "InputWithUndefinedByte8D",
        [](const ProgramFolder& f) {
            write_file(f.work_dir() / "plan.csv", cp1252_plan_with('\x8D'));
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "0x8D"),
    CASE(
        "InputWithUndefinedByte8F",
        [](const ProgramFolder& f) {
            write_file(f.work_dir() / "plan.csv", cp1252_plan_with('\x8F'));
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "0x8F"),
    CASE(
        "InputWithUndefinedByte90",
        [](const ProgramFolder& f) {
            write_file(f.work_dir() / "plan.csv", cp1252_plan_with('\x90'));
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "0x90"),
    CASE(
        "InputWithUndefinedByte9D",
        [](const ProgramFolder& f) {
            write_file(f.work_dir() / "plan.csv", cp1252_plan_with('\x9D'));
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "0x9D"),

    // Records the rules refuse.
    CASE(
        "UnknownSlot",
        [](const ProgramFolder& f) {
            write_file(f.work_dir() / "plan.csv", PLAN + "3;MUE;Ma;;R1;Mo;16;;G5\r\n");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Zeile 4: Unbekannte Stundennummer: '16'\n"),
    CASE(
        "NulByteInSlot",
        [](const ProgramFolder& f) {
            write_file(f.work_dir() / "plan.csv", WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2\0;;G5\r\n"s);
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Zeile 2: Unbekannte Stundennummer: '2\\x00'\n"),
    CASE(
        "UpperSchoolAreaWithoutTutorials",
        [](const ProgramFolder& f) {
            write_file(f.tutorien(), "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\n");
            write_file(f.work_dir() / "plan.csv", PLAN + "3;MUE;Ma;;R1;Mo;2;;Q1/Q2\r\n");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Für Q1/Q2 sind keine Oberstufen-Tutorien hinterlegt.\n"),
    CASE(
        "OneMillionBlankLinesOnly",
        [](const ProgramFolder& f) {
            write_file(f.work_dir() / "plan.csv", repeat("\r\n", 1000000));
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
        "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n"),
    CASE(
        "OneMillionBlankLinesBeforeABadRecord",
        [](const ProgramFolder& f) {
            // Blank records get no number: the record after them is still Zeile 2.
            write_file(f.work_dir() / "plan.csv",
                       WINSTUPAS_HEADER + repeat("\n", 1000000) + "1;MUE;Ma;;R1;Mo;16;;G5\n");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Zeile 2: Unbekannte Stundennummer: '16'\n"),

    // Mapping files.
    CASE(
        "FachMappingIsAFolder",
        [](const ProgramFolder& f) {
            fs::remove(f.fach_mapping());
            fs::create_directory(f.fach_mapping());
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "Fach_Mapping.csv"),
    CASE(
        "TutorienIsAFolder",
        [](const ProgramFolder& f) {
            fs::remove(f.tutorien());
            fs::create_directory(f.tutorien());
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "GOS_Tutorien_Mapping.csv"),
    CASE(
        "FachMappingUndecodable",
        [](const ProgramFolder& f) {
            write_file(f.fach_mapping(), "WinStupas;Schulportal\r\nF\xF6;FOE\r\nMa;M\x81\r\n");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "Fach_Mapping.csv"),
    CASE(
        "TutorienUndecodable",
        [](const ProgramFolder& f) {
            write_file(f.tutorien(), "Bereich;Tutorium\r\nQ1/Q2;Q1\xE4\x9D\r\n");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "GOS_Tutorien_Mapping.csv"),
    CASE(
        "FachMappingMissing",
        [](const ProgramFolder& f) {
            fs::remove(f.fach_mapping());
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Die Fach-Mapping-Datei fehlt: Fach_Mapping.csv\n\nBitte 'Fach_Mapping.csv' im Programmordner "
        "ablegen.\n"),
    CASE(
        "TutorienMissing",
        [](const ProgramFolder& f) {
            fs::remove(f.tutorien());
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
        "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n"),
    CASE(
        "BothMappingFilesMissing",
        [](const ProgramFolder& f) {
            fs::remove(f.fach_mapping());
            fs::remove(f.tutorien());
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
        "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n"),
    // A loop of links is no missing file: the message says what it is.
    POSIX_ONLY_CASE(
        "FachMappingIsALoopOfLinks",
        "symbolic links: on Windows only a user with the privilege to create them may make them",
        [](const ProgramFolder& f) {
            fs::remove(f.fach_mapping());
            fs::create_symlink("Schleife.csv", f.fach_mapping());
            fs::create_symlink("Fach_Mapping.csv", f.program_dir() / "Schleife.csv");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "Fach_Mapping.csv“ kann nicht gelesen werden: Sie ist eine Schleife symbolischer Verknüpfungen"),
    POSIX_ONLY_CASE(
        "TutorienIsALinkToItself",
        "symbolic links: on Windows only a user with the privilege to create them may make them",
        [](const ProgramFolder& f) {
            fs::remove(f.tutorien());
            fs::create_symlink("GOS_Tutorien_Mapping.csv", f.tutorien());
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "GOS_Tutorien_Mapping.csv“ kann nicht gelesen werden: Sie ist eine Schleife symbolischer Verknüpfungen"),
    POSIX_ONLY_CASE(
        "InputIsALoopOfLinks", "symbolic links: on Windows only a user with the privilege to create them may make them",
        [](const ProgramFolder& f) {
            fs::create_symlink("schleife.csv", f.work_dir() / "schleife.csv");
            return std::vector<std::string>{s(f.work_dir() / "schleife.csv")};
        },
        "schleife.csv“ kann nicht gelesen werden: Sie ist eine Schleife symbolischer Verknüpfungen"),
    POSIX_ONLY_CASE(
        "MappingFilesBesideALinkOnly",
        "symbolic links: on Windows only a user with the privilege to create them may make them",
        [](const ProgramFolder& f) {
            // The mapping files lie beside a link to the executable, but the program folder is the
            // folder of its real path, which now has none.
            fs::create_directory(f.root() / "echt");
            fs::rename(f.executable(), f.root() / "echt" / "kalvero-konverter");
            fs::create_symlink(f.root() / "echt" / "kalvero-konverter", f.executable());
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv"),

    // Inputs that report no size or would never end.
    POSIX_ONLY_CASE(
        "InputIsProcPagemap", "/proc exists only on Linux",
        [](const ProgramFolder& f) {
            return std::vector<std::string>{"/proc/self/pagemap", "-o", s(f.work_dir() / "aus.csv")};
        },
        "Sie meldet keine Größe"),
    POSIX_ONLY_CASE(
        "InputIsProcKmsg", "/proc exists only on Linux",
        [](const ProgramFolder& f) {
            // Root may read it, and a read waits for the next kernel message; others are refused.
            return std::vector<std::string>{"/proc/kmsg", "-o", s(f.work_dir() / "aus.csv")};
        },
        "/proc/kmsg"),
};

class FailingInput : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingInput, ReportsOneGermanMessageAndLeavesEveryFileAsItWas) { check_failing_run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cli, FailingInput, ::testing::ValuesIn(INPUT_FAILURES), case_name);

TEST(FaultTest, FifoWithAWriterIsRefusedToo) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs (named pipes in a folder) exist only on POSIX systems";
#else
    // A FIFO that some other process keeps open for writing: reading it would wait for ever.
    ProgramFolder folder;
    const fs::path fifo = folder.work_dir() / "rohr.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int keep = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a reader and a writer of our own
    ASSERT_GE(keep, 0);
    const ProcessResult run = folder.run({s(fifo), "-o", s(folder.work_dir() / "aus.csv")});
    close(keep);
    expect_failure(run, "rohr.csv");
    EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
#endif
}

TEST(FaultTest, ExecutableReachedThroughALinkUsesTheFolderOfItsRealPath) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: on Windows only a user with the privilege to create them may make them";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    fs::create_directory(folder.root() / "anderswo");
    fs::create_symlink(folder.executable(), folder.root() / "anderswo" / "kalvero");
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
        const std::string grow = fs::canonical(input).string();
        const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [grow, after_read] {
            setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
            setenv("KALVERO_GROW_FILE", grow.c_str(), 1);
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

// ---------------------------------------------------------------------------------------------
// Unusual input that the rules still convert exactly.

struct ConvertCase {
    const char* name;
    std::function<std::string()> input;
    std::function<std::string()> expected_output;  // the whole SPH file
    std::size_t count;
    std::size_t warnings;
};

std::ostream& operator<<(std::ostream& os, const ConvertCase& c) { return os << c.name; }

class UnusualInput : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(UnusualInput, IsConvertedExactly) {
    const ConvertCase& c = GetParam();
    ProgramFolder folder;
    write_file(folder.tutorien(), TUTORIEN_FIXED);
    write_file(folder.work_dir() / "plan.csv", c.input());

    const ProcessResult run = folder.run({"plan.csv"}, 120s);

    expect_success(run, c.count, "plan_SPH.csv", c.warnings);
    ASSERT_TRUE(fs::exists(folder.work_dir() / "plan_SPH.csv"));
    const std::string written = read_file(folder.work_dir() / "plan_SPH.csv");
    const std::string expected = c.expected_output();
    EXPECT_EQ(written.size(), expected.size());
    if (written != expected) {
        const auto diff = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
        const std::size_t at = static_cast<std::size_t>(diff.first - written.begin());
        ADD_FAILURE() << "output differs from byte " << at << ": written \""
                      << written.substr(at > 40 ? at - 40 : 0, 120) << "\", expected \""
                      << expected.substr(at > 40 ? at - 40 : 0, 120) << "\"";
    }
    EXPECT_EQ(names_in(folder.work_dir()), (std::vector<std::string>{"plan.csv", "plan_SPH.csv"}));
}

// A 50 MB value with separators, quotes and line breaks inside: it must be re-quoted as it came.
const std::string& big_value() {
    static const std::string value = [] {
        const std::string piece = "Förder;Gruppe \"A\"\r\nZeile\t\x01 ";
        std::string v;
        v.reserve(50u * 1000 * 1000 + 2 * piece.size());
        v += "Anfang ";
        while (v.size() < 50u * 1000 * 1000) v += piece;
        return v + "Ende";
    }();
    return value;
}

std::string quoted(const std::string& value) {
    std::string out;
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
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view part : parts) out.append(part);
    return out;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

const ConvertCase CONVERT_CASES[] = {
    {"NulBytesInValues", [] { return WINSTUPAS_HEADER + "1;\0MU\0E;Ma;\0K\0;R\0 1;Mo;2;\0;G5\r\n"s; },
     [] { return SPH_HEADER + "1;Stunde;\0MU\0E;M;\0K\0;R\0 1;Mo;1;\0;05G\r\n"s; }, 1, 0},
    {"FiftyMegabyteValue",
     [] {
         return concat({WINSTUPAS_HEADER, "1;MUE;Ma;", quoted(big_value()), ";R1;Mo;3;A;G5\r\n"});
     },
     [] {
         return concat({SPH_HEADER, "1;Stunde;MUE;M;", quoted(big_value()), ";R1;Mo;2;A;05G\r\n"});
     },
     1, 0},
    {"FiftyMegabyteUnquotedClassList",
     [] {
         return concat({WINSTUPAS_HEADER, "1;MUE;Ma;;R1;Mo;3;A;", repeat("G5,R7b,", 7000000), "H10a\r\n"});
     },
     [] {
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
         for (int i = 0; i < 10000; ++i) {
             header.push_back(std::string("Spalte").append(std::to_string(i)));
             record.push_back(std::string("w").append(std::to_string(i)));
         }
         const std::pair<std::size_t, const char*> placed[] = {
             {3, "Id"},      {9998, "Id"},        {17, "Lehrerkuerzel"}, {2500, "Fach"},  {4000, "Kurs"},
             {5000, "Raum"}, {6000, "Wochentag"}, {7000, "Stunde"},      {8000, "Woche"}, {9999, "Klassen"}};
         for (const auto& [at, name] : placed) header[at] = name;
         record[3] = "alt";
         record[9998] = "neu";
         record[17] = "MUE";
         record[2500] = "Ma";
         record[7000] = "7";
         record[9999] = "G5";
         return join(header, ";") + "\r\n" + join(record, ";") + "\r\n";
     },
     [] { return SPH_HEADER + "neu;Pausenaufsicht;MUE;M;w4000;w5000;w6000;4/5;w8000;05G\r\n"; }, 1, 0},
    {"TenThousandUpperSchoolClasses",
     [] {
         std::vector<std::string> items;
         for (int i = 0; i < 10000; ++i) items.push_back(i % 3 == 0 ? "E1/E2" : i % 3 == 1 ? " Q1/Q2" : "Q3/Q4 ");
         return WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2;;\"" + join(items, ",") + "\"\r\n";
     },
     [] {
         std::vector<std::string> items;
         for (int i = 0; i < 10000; ++i)
             items.push_back(i % 3 == 0 ? "E1/E2,E-Tut1,E-Tut2" : i % 3 == 1 ? "Q1/Q2,Q1a" : "Q3/Q4,Q3a,Q3b");
         return SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;;" + join(items, ",") + "\r\n";
     },
     1, 0},
    {"OneMillionBlankLinesBetweenRecords",
     [] {
         return WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2;;G5\r\n" + repeat("\r\n", 500000) + repeat("\n\r", 250000) +
                "1;B;De;;;Di;15;;\r\n";
     },
     [] { return SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;;05G\r\n1;Stunde;B;D;;;Di;10;;\r\n"; }, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Cli, UnusualInput, ::testing::ValuesIn(CONVERT_CASES),
                         [](const ::testing::TestParamInfo<ConvertCase>& param_info) {
                             return std::string(param_info.param.name);
                         });
}  // namespace
