// Faults and bad input on the command line, run against the real executable.
//
// Every test copies the executable with the two mapping files into a fresh program folder (the
// program looks for the mapping files beside the real path of its executable) and runs it as a
// child process with a time limit. A run that cannot succeed must end with status 1, one
// "FEHLER: …" message on standard error, nothing on standard output, no new or partial file and
// every older file unchanged. Unusual but valid input must be converted exactly.
//
// The Windows program runs the same cases as far as Windows has them; a case that needs what only
// a POSIX system has (signals, other users, /dev and /proc, FIFOs, sockets, mounts, links, a
// preloaded library, a shell's redirections) is skipped there with its reason.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/process.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using kalvero::testing::ProcessResult;
using kalvero::testing::ProgramFolder;
using kalvero::testing::read_file;
using kalvero::testing::run_process;
using kalvero::testing::write_file;
using namespace std::chrono_literals;
using namespace std::string_literals;

using kalvero::testing::SPH_HEADER;
using kalvero::testing::WINSTUPAS_HEADER;

// A small valid export and its SPH form with the shipped mapping files (Ma → M, De → D).
const std::string PLAN = WINSTUPAS_HEADER +
                         "1;MUE;Ma;;R101;Mo;2;A;G5\r\n"
                         "2;SCH;De;;R102;Di;4;;R7b\r\n";
// The exact conversion of PLAN, compared byte for byte. In the first record slot 2 becomes lesson
// 1 and G5 becomes 05G; in the second, slot 4 becomes the break supervision 2/3 and R7b becomes
// 07Rb. A change to PLAN needs the matching change here.
const std::string PLAN_SPH = SPH_HEADER +
                             "1;Stunde;MUE;M;;R101;Mo;1;A;05G\r\n"
                             "2;Pausenaufsicht;SCH;D;;R102;Di;2/3;;07Rb\r\n";

// The tutorial groups that the tests which expand upper-school areas write for themselves.
const std::string TUTORIEN_FIXED =
    "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\nE1/E2;E-Tut2\r\nQ1/Q2;Q1a\r\n"
    "Q3/Q4;Q3a\r\nQ3/Q4;Q3b\r\n";

// The full length is reserved first, so that the texts of several million pieces below do not grow
// step by step. Zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of UTF-8 umlauts are where char is signed. In the C locale those bytes stay
    // unchanged, so the comparison ignores case for ASCII letters only.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The names in one folder.
std::vector<std::string> names_in(const fs::path& folder) {
    // A directory iterator gives no fixed order, so the names are sorted before tests compare them
    // with written-out lists. Names that start with a dot are included, which is how a temporary
    // file left behind shows up in such a comparison.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// The temporary files of the output that a run left in a folder.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    // The prefix is tested with rfind at position 0, which looks at the start of the name and
    // nowhere else. The tests below use this both to catch a temporary file while the program runs
    // and to prove that none remains.
    for (const std::string& name : names_in(folder))
        if (name.rfind(".kalvero-", 0) == 0) found.push_back(name);
    return found;
}

// A Unix socket at `path`, as a server would leave it.
void make_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    // The path must be shorter than the address field, because the copy below takes the
    // terminating zero as well: where the field has 108 bytes, 107 characters are the most that
    // fit.
    if (fd < 0 || name.size() >= sizeof address.sun_path) throw std::runtime_error("no socket");
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Closing the descriptor does not remove the socket from the folder; its name stays there
    // until it is unlinked. What remains is a socket that nobody listens on. The result of bind is
    // tested after the close, so the descriptor is released in both outcomes.
    close(fd);
    if (bound != 0) throw std::runtime_error("cannot bind " + name);
}
#endif

// Everything in one folder (not recursive): name → file content, or a marker for other kinds.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The order of the tests matters. The queries for files and folders follow links, so a
        // link must be recognised first, and a dangling one must not be opened. For links and
        // folders the kind alone is recorded, neither target nor contents. FIFOs and sockets fall
        // through to the last branch without being read, since a read could wait without end.
        if (entry.is_symlink())
            entries[name] = "<link>";
        else if (entry.is_regular_file())
            entries[name] = read_file(entry.path());
        else if (entry.is_directory())
            entries[name] = "<folder>";
        else
            entries[name] = "<other>";
    }
    return entries;
}

// The failure as the command line must report it: status 1, nothing on standard output, one
// message on standard error that starts with "FEHLER: ", is German and contains `part`.
void expect_failure(const ProcessResult& run, std::string_view part) {
    // The checks up to the assertion do not stop at a mismatch, so one bad run shows all of its
    // differences at once, each with the whole process result.
    EXPECT_FALSE(run.timed_out) << run;
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_EQ(run.out, "") << "a failed run printed to standard output\n" << run;
    // rfind with position 0 can match at the very start only, so the result 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(run.err.rfind("FEHLER: ", 0), 0u) << run;
    // The search starts at index 1 to pass over the prefix just checked; a hit means that a second
    // message follows.
    EXPECT_EQ(run.err.find("FEHLER: ", 1), std::string::npos) << "more than one message\n" << run;
    // back() on an empty string is undefined, so the function ends here when there is no message.
    // An assertion leaves this function alone: the calling test continues and still compares files
    // and folders.
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n') << run;
    // Both sides are lowered, so an expected part may start in the middle of a sentence or at its
    // head. Several cases pass a complete message with prefix and line feed, which pins the text
    // as a whole apart from case.
    EXPECT_NE(lower(run.err).find(lower(std::string(part))), std::string::npos)
        << "the message lacks \"" << part << "\"\n"
        << run;
    // The system's reasons reach the user in German, not as the C library's English texts.
    for (const char* english : {"No such file", "Permission denied", "No space left", "Is a directory",
                                "Not a directory", "Read-only file system", "Operation not permitted",
                                "Input/output error", "Invalid argument", "No such device", "Too many levels",
                                "Broken pipe", "Bad file descriptor", "basic_string", "filesystem error", "std::"})
        EXPECT_EQ(run.err.find(english), std::string::npos) << "English or internal text in the message\n" << run;
}

void expect_success(const ProcessResult& run, std::size_t count, const std::string& output_shown,
                    std::size_t warnings = 0) {
    EXPECT_FALSE(run.timed_out) << run;
    EXPECT_EQ(run.status, 0) << run;
    // The whole of standard output is compared, not a part of it. Two records written to aus.csv
    // must give "OK: 2 Datensätze konvertiert." and "Ausgabe: aus.csv", each on its own line. The
    // path is expected as the test passed it, relative or absolute.
    std::string expected = "OK: " + std::to_string(count) + " Datensätze konvertiert.\nAusgabe: " + output_shown + "\n";
    // The line about warnings exists only when there are some; a run without warnings must not
    // print a zero.
    if (warnings > 0) expected += "WARNUNGEN: " + std::to_string(warnings) + "\n";
    EXPECT_EQ(run.out, expected) << run;
    EXPECT_EQ(run.err, "") << run;
}

// ---------------------------------------------------------------------------------------------
// Runs that cannot succeed. Each case prepares the folder and names the arguments; the data
// folder, with an older output file in it, must look the same afterwards.

struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // ASCII letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Prepares the folder; returns the arguments of the run.
    std::function<std::vector<std::string>(const ProgramFolder&)> setup;
    // A part of the message (compared without regard to case).
    std::string message_part;
#ifdef _WIN32
    // Why the case cannot exist on Windows, or null.
    const char* not_on_windows;
#endif
};

// A case that needs what only a POSIX system has: on Windows it is skipped with `why`, and its
// setup is not even compiled.
#ifdef _WIN32
#define POSIX_ONLY_CASE(name, why, ...) \
    { name, nullptr, "", why }
// The arguments are variadic because the setup lambdas contain commas inside braces, which the
// preprocessor takes for separators; __VA_ARGS__ puts them together again. On Windows the macro
// adds the null that marks a case as one that runs there.
#define CASE(name, ...) \
    { name, __VA_ARGS__, nullptr }
#else
// Here the reason is dropped, since the structure has no field for it outside Windows. A row thus
// keeps one spelling for both systems.
#define POSIX_ONLY_CASE(name, why, ...) \
    { name, __VA_ARGS__ }
#define CASE(name, ...) \
    { name, __VA_ARGS__ }
#endif

// GoogleTest prints a parameter through this operator when a test fails; without it the report
// would show the raw bytes of the structure.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

class FailingRun : public ::testing::TestWithParam<FailureCase> {};

// The common course of all rows in FAILURE_CASES. Both an input and an older output exist
// beforehand, so a run that deletes, empties or replaces the older file is noticed just like one
// that leaves a new file behind.
TEST_P(FailingRun, ReportsOneGermanMessageAndLeavesEveryFileAsItWas) {
    const FailureCase& c = GetParam();
#ifdef _WIN32
    if (c.not_on_windows != nullptr) GTEST_SKIP() << c.not_on_windows;
#endif
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "plan_SPH.csv", "ältere Ausgabe\r\n");
    // The setup runs after the default files are written, so it may overwrite, rename or remove
    // them. It has to run before the snapshots, which would otherwise report its own work as a
    // change made by the program.
    const std::vector<std::string> args = c.setup(folder);
    const auto data_before = snapshot(folder.work_dir());
    const auto prog_before = snapshot(folder.program_dir());

    // Time is limited as well: a program that waits on a FIFO or reads an endless device is ended
    // by the limit, and expect_failure reports timed_out.
    const ProcessResult run = folder.run(args);

    expect_failure(run, c.message_part);
    EXPECT_EQ(snapshot(folder.work_dir()), data_before) << "the data folder changed";
    EXPECT_EQ(snapshot(folder.program_dir()), prog_before) << "the program folder changed";
    // The limit is 524,288 KiB, that is 512 MiB. It catches a reader that collects an endless
    // input such as /dev/zero until it gives up, even if it ends with the right message.
    EXPECT_LT(run.peak_rss_kib, 512 * 1024) << "the run took " << run.peak_rss_kib / 1024 << " MiB";
}

std::string s(const fs::path& p) { return p.string(); }

// Byte 0xDC opens a two-byte UTF-8 sequence, but the L after it (0x4C) is no continuation byte, so
// the text cannot pass as UTF-8 whatever the second special byte is. The undefined byte sits in
// the room column of the first record.
std::string cp1252_plan_with(char undefined_byte) {
    // Windows-1252 text (ü = 0xFC, so not UTF-8) with one byte that the code page leaves undefined.
    return WINSTUPAS_HEADER + "1;M\xDCL;Ma;;R1" + std::string(1, undefined_byte) + ";Mo;2;A;G5\r\n";
}

// Why a path of 4900 characters through missing folders is refused.
#ifdef _WIN32
// The program is long-path aware: 4900 characters are well within Windows' limit of 32767, which
// no command line (itself limited so) can pass. What stops it there is the missing folder.
const char* const LONG_PATH_REFUSED = "existiert nicht";
#else
// The path built from 700 times "ordner/" has 4900 characters and the file name adds 7. Linux
// accepts fewer than 4096 bytes in a path, so the length is refused before the first folder is
// looked up.
const char* const LONG_PATH_REFUSED = "zu lang";
#endif

// The setups are functions, so nothing touches the disk before the test of a row runs. The last
// entry of a row is compared by expect_failure, which allows a short part such as a file name
// where the wording depends on the system, or a full message where it is fixed.
const FailureCase FAILURE_CASES[] = {
    // Output that cannot be written.
    POSIX_ONLY_CASE(
        "OutputToFullDisk", "/dev/full: Windows has no device that is always full",
        [](const ProgramFolder& f) {
            // Opening /dev/full succeeds and writing to it fails for lack of space, so this
            // reaches the error path of the write and not that of the open.
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", "/dev/full"};
        },
        "/dev/full"),
    CASE(
        "OutputFolderMissing",
        [](const ProgramFolder& f) {
            // The expected part starts with the folder's name and its closing quotation mark: the
            // message must name the folder that does not exist, not the output file inside it.
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", s(f.work_dir() / "fehlt" / "aus.csv")};
        },
        "fehlt“ existiert nicht"),
    CASE(
        "OutputIsAFolder",
        [](const ProgramFolder& f) {
            fs::create_directory(f.work_dir() / "ordner.csv");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", s(f.work_dir() / "ordner.csv")};
        },
        "ordner.csv"),
    CASE(
        "OutputIsAFolderByDefaultName",
        [](const ProgramFolder& f) {
            // Without -o the output name comes from the input, stunden.csv giving stunden_SPH.csv.
            // A second input is used because plan_SPH.csv, the default output of plan.csv, already
            // exists as a file.
            write_file(f.work_dir() / "stunden.csv", PLAN);
            fs::create_directory(f.work_dir() / "stunden_SPH.csv");
            return std::vector<std::string>{s(f.work_dir() / "stunden.csv")};
        },
        "stunden_SPH.csv"),
    // Even root cannot create files in /proc or replace /proc/version.
    POSIX_ONLY_CASE(
        "OutputIsAProcFile", "/proc exists only on Linux",
        [](const ProgramFolder& f) {
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", "/proc/version"};
        },
        "/proc/version"),
    POSIX_ONLY_CASE(
        "OutputIsANewFileInProc", "/proc exists only on Linux",
        [](const ProgramFolder& f) {
            // /proc/self is resolved by the process that uses it, so the path points into the
            // converter's own entry, where no file can be created.
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", "/proc/self/neu_SPH.csv"};
        },
        "neu_SPH.csv"),

    // Input that cannot be read.
    CASE(
        "InputMissing",
        [](const ProgramFolder& f) {
            // The output is named explicitly and does not exist yet, so the snapshots also prove
            // that no empty aus.csv is created before the input turns out to be absent.
            return std::vector<std::string>{s(f.work_dir() / "gibtsnicht.csv"), "-o", s(f.work_dir() / "aus.csv")};
        },
        "gibtsnicht.csv"),
    CASE(
        "InputMissingWithDefaultOutput",
        [](const ProgramFolder& f) {
            // The older plan_SPH.csv stays in place and is the default output of the absent
            // plan.csv; it must survive the failed run.
            fs::rename(f.work_dir() / "plan.csv", f.work_dir() / "weg.csv");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "plan.csv"),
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
            // This FIFO has no writer. An ordinary open for reading would block until one appears,
            // so the program has to recognise the kind of file without waiting.
            if (mkfifo((f.work_dir() / "rohr.csv").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
            return std::vector<std::string>{s(f.work_dir() / "rohr.csv"), "-o", s(f.work_dir() / "aus.csv")};
        },
        "rohr.csv"),
    POSIX_ONLY_CASE(
        "InputIsDevZero", "the devices under /dev exist only on POSIX systems",
        [](const ProgramFolder& f) {
            // The device delivers zero bytes without end. Both the time limit and the memory limit
            // of the test would catch an attempt to read it to the end.
            return std::vector<std::string>{"/dev/zero", "-o", s(f.work_dir() / "aus.csv")};
        },
        "/dev/zero"),
    POSIX_ONLY_CASE(
        "InputIsDevNull", "the devices under /dev exist only on POSIX systems",
        [](const ProgramFolder& f) {
            // The opposite of the endless devices: a read ends at once with no data. The run must
            // still fail and name the device.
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
            // The link exists but its target does not, so listing the folder finds it while
            // opening it fails. The snapshot records it as a link without following it.
            fs::create_symlink(f.work_dir() / "nirgends.csv", f.work_dir() / "haengt.csv");
            return std::vector<std::string>{s(f.work_dir() / "haengt.csv"), "-o", s(f.work_dir() / "aus.csv")};
        },
        "haengt.csv"),
    CASE(
        "InputWithUndefinedByte81",
        [](const ProgramFolder& f) {
            // Windows-1252 leaves five byte values undefined: 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
            // This case and the four after it cover one each, and the message must name the byte
            // that was found, not just report an unreadable file.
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
            // The suffix s matters: it makes a std::string of the full length, while a plain
            // literal would be cut at the zero byte when appended. The message has to show the
            // byte as the visible text \x00 and not output it raw.
            write_file(f.work_dir() / "plan.csv", WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2\0;;G5\r\n"s);
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Zeile 2: Unbekannte Stundennummer: '2\\x00'\n"),
    CASE(
        "UpperSchoolAreaWithoutTutorials",
        [](const ProgramFolder& f) {
            // The mapping is replaced by one that knows E1/E2 only, and the added record asks for
            // Q1/Q2. This keeps the case independent of the areas in the shipped file.
            write_file(f.tutorien(), "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\n");
            write_file(f.work_dir() / "plan.csv", PLAN + "3;MUE;Ma;;R1;Mo;2;;Q1/Q2\r\n");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Für Q1/Q2 sind keine Oberstufen-Tutorien hinterlegt.\n"),
    CASE(
        "OneMillionBlankLinesOnly",
        [](const ProgramFolder& f) {
            // Two million bytes without a header or a record. The program has to pass through them
            // and then report the wrong kind of file.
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
            // The name exists but is a folder, which is a different failure from an absent file: a
            // mere test for existence would let it pass.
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
            // Two bytes work together. 0xF6 before a semicolon is not valid UTF-8, which leaves
            // Windows-1252, and there 0x81 is undefined, so neither reading succeeds. The data
            // file itself is valid, so the message must name the mapping file.
            write_file(f.fach_mapping(), "WinStupas;Schulportal\r\nF\xF6;FOE\r\nMa;M\x81\r\n");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "Fach_Mapping.csv"),
    CASE(
        "TutorienUndecodable",
        [](const ProgramFolder& f) {
            // 0xE4 opens a three-byte UTF-8 sequence, but after 0x9D a carriage return follows
            // where a third byte would have to be. In Windows-1252 the 0x9D is undefined.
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
            // Just one message is allowed even with two absent files, and the expected text fixes
            // which one is named: the tutorial mapping.
            fs::remove(f.fach_mapping());
            fs::remove(f.tutorien());
            return std::vector<std::string>{s(f.work_dir() / "plan.csv")};
        },
        "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
        "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n"),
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

    // Links, descriptors and paths that cannot take the output.
    POSIX_ONLY_CASE(
        "OutputIsALoopOfLinks",
        "symbolic links: on Windows only a user with the privilege to create them may make them",
        [](const ProgramFolder& f) {
            // x leads to y, y to z and z back to x. The targets are relative and are resolved in
            // the folder of the links. No real file exists at the end, so following the chain
            // fails with the system's limit on links.
            fs::create_symlink("y.csv", f.work_dir() / "x.csv");
            fs::create_symlink("z.csv", f.work_dir() / "y.csv");
            fs::create_symlink("x.csv", f.work_dir() / "z.csv");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", s(f.work_dir() / "x.csv")};
        },
        "zu viele Ebenen symbolischer Verknüpfungen"),
    POSIX_ONLY_CASE(
        "OutputIsASocket", "Unix sockets in a folder exist only on POSIX systems",
        [](const ProgramFolder& f) {
            make_socket(f.work_dir() / "dose.csv");
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", s(f.work_dir() / "dose.csv")};
        },
        "Das ist ein Socket"),
    POSIX_ONLY_CASE(
        "OutputDescriptorNotOpen", "/dev/fd exists only on POSIX systems",
        [](const ProgramFolder& f) {
            // Relies on the child process starting without a descriptor 9. The message must give
            // the number taken from the path.
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", "/dev/fd/9"};
        },
        "Der Dateideskriptor 9 ist nicht geöffnet"),
    POSIX_ONLY_CASE(
        "OutputDescriptorOnlyForReading", "/dev/stdin exists only on POSIX systems",
        [](const ProgramFolder& f) {
            // The name can be opened in principle, but the descriptor behind it is expected to
            // allow reading only. The program has to look at the access mode before it writes.
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", "/dev/stdin"};
        },
        "Die Standardeingabe ist nicht zum Schreiben geöffnet"),
    CASE(
        "OutputPathTooLong",
        [](const ProgramFolder& f) {
            // Passed as a relative path without the work folder in front. None of the folders
            // exists, which is why the reason differs between the systems; see LONG_PATH_REFUSED.
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", repeat("ordner/", 700) + "aus.csv"};
        },
        LONG_PATH_REFUSED),
    CASE(
        "OutputNameTooLong",
        [](const ProgramFolder& f) {
            // One character above the limit of 255 for a single name, while the path as a whole is
            // short. NamesUpToTheLimitOf255Bytes tests the other side of this limit.
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o", s(f.work_dir() / (repeat("a", 256)))};
        },
        "zu lang"),
    CASE(
        "OutputFolderIsAFile",
        [](const ProgramFolder& f) {
            // plan.csv is a regular file used as if it were a folder. The message must say so,
            // which differs from the message for a folder that does not exist.
            return std::vector<std::string>{s(f.work_dir() / "plan.csv"), "-o",
                                            s(f.work_dir() / "plan.csv" / "aus.csv")};
        },
        "ist kein Ordner"),

    // Inputs that report no size or would never end.
    POSIX_ONLY_CASE(
        "InputIsProcPagemap", "/proc exists only on Linux",
        [](const ProgramFolder& f) {
            // Files in /proc report size 0 although a read delivers data. A program that trusts
            // the size would treat this as an empty file; the expected message shows that it is
            // refused for that reason.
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

// The cases are named Cli/FailingRun, then the test, then the name of the row, so a single one can
// be chosen with a filter. Without the name function they would be numbered, and a new row would
// shift the numbers.
INSTANTIATE_TEST_SUITE_P(Cli, FailingRun, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Differs from PLAN_SPH, so one comparison tells whether an existing output was kept or replaced.
const std::string OLDER = "ältere Ausgabe\r\n";

#ifndef _WIN32
// The snapshots of FailingRun cover the work and the program folder. The target here lies outside
// both, so its content is compared directly.
TEST(FaultTest, ProcVersionStaysAsItWas) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const std::string before = read_file("/proc/version");
    expect_failure(folder.run({s(folder.work_dir() / "plan.csv"), "-o", "/proc/version"}), "/proc/version");
    EXPECT_EQ(read_file("/proc/version"), before);
}

TEST(FaultTest, FifoWithAWriterIsRefusedToo) {
    // A FIFO that some other process keeps open for writing: reading it would wait for ever.
    ProgramFolder folder;
    const fs::path fifo = folder.work_dir() / "rohr.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opening for both directions does not wait for a partner on Linux. While this descriptor is
    // held, a reader of the FIFO gets no end of file, and an open for reading succeeds at once, so
    // a program that relied on the open to block or fail would hang in the read instead.
    const int keep = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a reader and a writer of our own
    ASSERT_GE(keep, 0);
    const ProcessResult run = folder.run({s(fifo), "-o", s(folder.work_dir() / "aus.csv")});
    close(keep);
    expect_failure(run, "rohr.csv");
    EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
}

#endif  // POSIX only

// -o naming the input: a failed run leaves the input byte for byte.
TEST(FaultTest, OutputNamingTheInputKeepsTheInputWhenTheRunFails) {
    ProgramFolder folder;
    // The faulty record comes last, after two that convert well, and carries a Ü as two UTF-8
    // bytes. The comparison afterwards therefore also notices an input that was rewritten in
    // another encoding.
    const std::string input = PLAN + "3;M\xC3\x9CL;Ma;;R1;Mo;16;;G5\r\n";
    write_file(folder.work_dir() / "plan.csv", input);
    const ProcessResult run = folder.run({s(folder.work_dir() / "plan.csv"), "-o", s(folder.work_dir() / "plan.csv")});
    expect_failure(run, "FEHLER: Zeile 4: Unbekannte Stundennummer: '16'\n");
    EXPECT_EQ(read_file(folder.work_dir() / "plan.csv"), input);
    EXPECT_EQ(names_in(folder.work_dir()), std::vector<std::string>{"plan.csv"}) << "a temporary file was left behind";
}

// Works only if the input is read before the output takes its place: a program that opened the
// output first would empty its own input and find no records.
TEST(FaultTest, OutputNamingTheInputReplacesItWhenTheRunSucceeds) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const ProcessResult run = folder.run({s(folder.work_dir() / "plan.csv"), "-o", s(folder.work_dir() / "plan.csv")});
    expect_success(run, 2, s(folder.work_dir() / "plan.csv"));
    EXPECT_EQ(read_file(folder.work_dir() / "plan.csv"), PLAN_SPH);
}

#ifndef _WIN32
TEST(FaultTest, ExecutableReachedThroughALinkUsesTheFolderOfItsRealPath) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    fs::create_directory(folder.root() / "anderswo");
    fs::create_symlink(folder.executable(), folder.root() / "anderswo" / "kalvero");
    // The link lies alone in its folder, without mapping files, and is started by its own path.
    // The run can succeed only if the program resolves the link first. The relative input and the
    // default output belong to the working folder, not to either program folder.
    const ProcessResult run = run_process(folder.root() / "anderswo" / "kalvero", {"plan.csv"}, folder.work_dir());
    expect_success(run, 2, "plan_SPH.csv");
    EXPECT_EQ(read_file(folder.work_dir() / "plan_SPH.csv"), PLAN_SPH);
}

// ---------------------------------------------------------------------------------------------
// Writing the output: links, owners, hard links, folders the caller may not write, names.

using kalvero::testing::Process;
using kalvero::testing::TestUser;
using kalvero::testing::unprivileged_user;

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    // lstat describes a link itself and not its target, so the tests can ask about links and files
    // with one function. A failure throws, because a test could not go on sensibly with an empty
    // structure.
    if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    return info;
}

void set_owner(const fs::path& path, uid_t uid, gid_t gid) {
    // lchown changes a link itself, which the test of a planted link needs: with chown the file
    // behind the link would get the new owner. Giving a file to another user takes root, so
    // callers ask for the test user first.
    if (lchown(path.c_str(), uid, gid) != 0) throw std::runtime_error("cannot chown " + path.string());
}

// chmod is not filtered by the umask, so the mode is exactly the one given. It follows links,
// unlike set_owner.
void set_mode(const fs::path& path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

// The user the case needs, or a skip with the reason.
#define REQUIRE_TEST_USER(user)                                          \
    std::string why_no_user;                                             \
    const std::optional<TestUser> user = unprivileged_user(why_no_user); \
    if (!user) GTEST_SKIP() << why_no_user

// A folder the test user may enter and read but not write (as long as root owns it).
fs::path locked_folder(const ProgramFolder& folder, const char* name) {
    const fs::path path = folder.work_dir() / name;
    fs::create_directory(path);
    // The mode given at creation is reduced by the umask of the test process; setting it again
    // makes sure that other users can enter and read.
    set_mode(path, 0755);
    return path;
}

// Switches the system's protection of links in shared sticky folders on for one test (root may),
// and back to what it was afterwards.
class ProtectedSymlinks {
public:
    // A setting of 0 is raised to 1 and read back, since a write that seems to work need not have
    // taken effect. A value above 0 is left alone and counts as on. An unreadable setting gives
    // -1, fails both conditions and counts as off.
    ProtectedSymlinks() {
        before_ = read_setting();
        if (before_ == 0 && write_setting(1))
            on_ = read_setting() == 1;
        else
            on_ = before_ > 0;
    }
    ~ProtectedSymlinks() {
        // Restores the value only if this object raised it. A system that had the protection on
        // from the start is left as it is.
        if (before_ == 0 && on_) write_setting(0);
    }
    bool on() const noexcept { return on_; }

private:
    static constexpr const char* SETTING = "/proc/sys/fs/protected_symlinks";
    static int read_setting() {
        std::ifstream in(SETTING);
        int value = -1;
        return in >> value ? value : -1;
    }
    static bool write_setting(int value) {
        std::ofstream out(SETTING);
        out << value << '\n';
        // The text waits in the stream's buffer until the close, so a refusal by the kernel
        // appears here at the earliest. The state is read afterwards for that reason.
        out.close();
        return static_cast<bool>(out);
    }
    int before_ = -1;
    bool on_ = false;
};

TEST(OutputLinks, LinkPlantedInASharedFolderIsNotFollowed) {
    // Declared before the program folder and so destroyed after it: the protection stays on for
    // the whole life of the files in this test.
    const ProtectedSymlinks protection;
    if (!protection.on())
        GTEST_SKIP() << "fs.protected_symlinks is off here and cannot be switched on: the system itself follows "
                        "such a link, and so does the program, which leaves links to the system";
    REQUIRE_TEST_USER(user);
    if (geteuid() == user->uid) GTEST_SKIP() << "the link must belong to someone else than the caller";
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path shared = folder.work_dir() / "geteilt";
    fs::create_directory(shared);
    // Linux applies the protection only in folders that are sticky and writable for everybody, as
    // /tmp is. With a plain 0777 the link would be followed and the test would prove nothing.
    set_mode(shared, 01777);
    write_file(folder.work_dir() / "opfer.txt", "geheim\n");
    fs::create_symlink(folder.work_dir() / "opfer.txt", shared / "o.csv");
    // The link must belong neither to the caller nor to the owner of the folder, because the
    // kernel follows it in both of these cases. Root owns folder and process here, and the test
    // user owns the link.
    set_owner(shared / "o.csv", user->uid, user->gid);

    const ProcessResult run = folder.run({"plan.csv", "-o", s(shared / "o.csv")});

    expect_failure(run, "Das System folgt dieser symbolischen Verknüpfung nicht");
    EXPECT_EQ(read_file(folder.work_dir() / "opfer.txt"), "geheim\n");
    // The link must still be there as a link. Replacing it with a regular file would leave the
    // target alone as well, but it would not be the refusal the message speaks of.
    EXPECT_TRUE(fs::is_symlink(shared / "o.csv"));
    EXPECT_EQ(names_in(shared), std::vector<std::string>{"o.csv"});
}

TEST(OutputLinks, AllowedLinkUpdatesTheFileItPointsTo) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path target = folder.work_dir() / "ziel";
    fs::create_directory(target);
    write_file(target / "echt.csv", OLDER);
    // A mode that differs from the usual default for new files, so that the check at the end
    // notices a replacement that did not take over the permissions.
    set_mode(target / "echt.csv", 0640);
    fs::create_symlink("ziel/echt.csv", folder.work_dir() / "aus.csv");
    fs::create_symlink("ziel/neu.csv", folder.work_dir() / "neu.csv");  // points to nothing yet
    fs::create_symlink("aus.csv", folder.work_dir() / "kette.csv");     // a chain of two links

    // The first name leads to an existing file, the second to one that has yet to be created, and
    // the third through aus.csv to echt.csv. In each round the link must survive: a rename onto
    // the link's own name would put a regular file in its place.
    for (const char* name : {"aus.csv", "neu.csv", "kette.csv"}) {
        SCOPED_TRACE(name);
        expect_success(folder.run({"plan.csv", "-o", name}), 2, name);
        EXPECT_TRUE(fs::is_symlink(folder.work_dir() / name));
        EXPECT_EQ(read_file(folder.work_dir() / name), PLAN_SPH);
    }
    // The mask removes the bits for the kind of file and keeps the permissions together with the
    // set-id and sticky bits.
    EXPECT_EQ(stat_of(target / "echt.csv").st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(target), (std::vector<std::string>{"echt.csv", "neu.csv"}));
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
}

TEST(OutputReplace, AnotherUsersFileKeepsOwnerGroupAndPermissions) {
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path output = folder.work_dir() / "aus.csv";
    write_file(output, OLDER);
    set_owner(output, user->uid, user->gid);
    // Set after the owner, because a change of owner can clear the set-user-id bit.
    set_mode(output, 04640);  // set-user-id: it must stay with this owner and go to nobody else
    // The inode number tells the two ways of writing apart: a new file renamed into place brings
    // its own number, an overwrite keeps the old one.
    const ino_t before = stat_of(output).st_ino;

    expect_success(folder.run({"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

    const struct stat after = stat_of(output);
    EXPECT_NE(after.st_ino, before) << "root can give the new file everything: it should have been renamed into place";
    EXPECT_EQ(after.st_uid, user->uid);
    EXPECT_EQ(after.st_gid, user->gid);
    EXPECT_EQ(after.st_mode & 07777, 04640u);
    EXPECT_EQ(read_file(output), PLAN_SPH);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
}

TEST(OutputReplace, GroupTheCallerCannotGiveStaysWithTheFile) {
    // The caller owns the file and its folder, but the file's group is one the caller is not in:
    // a renamed new file would get the caller's group and lose the group's access.
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    // The user owns the folder, so creating a temporary file and renaming it would be permitted.
    // What decides against the rename is the group of the file alone.
    set_owner(folder.work_dir(), user->uid, user->gid);
    const fs::path output = folder.work_dir() / "aus.csv";
    write_file(output, OLDER);
    // Group 0 is one the test user is expected not to belong to. A user without privileges can
    // give a file only to their own groups, so a new file could not be given this one.
    set_owner(output, user->uid, 0);
    set_mode(output, 0664);
    const ino_t before = stat_of(output).st_ino;

    expect_success(folder.run_as(*user, {"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

    const struct stat after = stat_of(output);
    // The opposite of the test before: an equal inode number shows that the existing file was
    // overwritten, which keeps owner, group and mode without setting them.
    EXPECT_EQ(after.st_ino, before) << "written over in place";
    EXPECT_EQ(after.st_uid, user->uid);
    EXPECT_EQ(after.st_gid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(read_file(output), PLAN_SPH);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
}

TEST(OutputReplace, HardLinkedOutputStaysOneFile) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "aus.csv", OLDER);
    fs::create_hard_link(folder.work_dir() / "aus.csv", folder.work_dir() / "zweiter_name.csv");

    expect_success(folder.run({"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

    // Read through the name the program was not told about. After a rename aus.csv would be a new
    // file and this name would still hold the older text.
    EXPECT_EQ(read_file(folder.work_dir() / "zweiter_name.csv"), PLAN_SPH);
    EXPECT_EQ(stat_of(folder.work_dir() / "aus.csv").st_ino, stat_of(folder.work_dir() / "zweiter_name.csv").st_ino);
    EXPECT_EQ(stat_of(folder.work_dir() / "aus.csv").st_nlink, 2u);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
}

// An export big enough that its conversion takes a while (some 60 MB).
const std::string& big_plan() {
    static const std::string plan = [] {
        std::string text = WINSTUPAS_HEADER;
        // A record has at most 7 digits and 25 further bytes, so 1,500,000 records need at most
        // 48,000,000 bytes. With the header they fit in the reserved 67,108,864 and the string
        // does not grow on the way.
        text.reserve(64u << 20);
        for (int i = 0; i < 1500000; ++i) text.append(std::to_string(i)).append(";MUE;Ma;;R101;Mo;2;A;G5\r\n");
        return text;
    }();
    return plan;
}

// The test watches the folder from outside and sends a signal as soon as a temporary file appears.
// The large input keeps the program busy long enough for that moment to be caught. The input is
// written once and serves all three signals.
TEST(OutputReplace, TemporaryFileIsPrivateAndRemovedOnSignals) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", big_plan());
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal_number));
        write_file(folder.work_dir() / "aus.csv", OLDER);
        // The older output is readable by its owner alone, which sets the bound for the temporary
        // file checked below.
        set_mode(folder.work_dir() / "aus.csv", 0600);
        // As a terminal delivers them; a test runner may have left them ignored.
        Process process(folder.executable(), {"plan.csv", "-o", "aus.csv"}, folder.work_dir(), [] {
            // An ignored signal stays ignored when a process starts another program, so without
            // this reset the converter could inherit the setting of the test runner and overlook
            // the signal.
            for (const int each : {SIGINT, SIGTERM, SIGHUP}) signal(each, SIG_DFL);
        });
        bool seen = false;
        // Guards the loop against a program that ends or hangs without making a temporary file;
        // the assertion after the wait then reports it.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> found = leftovers(folder.work_dir());
            if (found.empty()) {
                // A short pause, since a longer one could miss the time between the creation of
                // the temporary file and its rename.
                std::this_thread::sleep_for(500us);
                continue;
            }
            // Ends the loop after this pass, so the signal is sent once.
            seen = true;
            // No wider than the file it replaces: a stray copy must not show a private timetable.
            EXPECT_EQ(stat_of(folder.work_dir() / found.front()).st_mode & 077, 0u);
            kill(process.pid(), signal_number);
        }
        // Waits before the assertion, so that the output of the process is at hand for the message
        // and the process has ended before the folder is examined.
        const ProcessResult run = process.wait();
        ASSERT_TRUE(seen) << "no temporary file appeared\n" << run;
        // The process must end through the signal itself. A normal exit with a status after
        // cleaning up would hide the interruption from a calling shell.
        EXPECT_EQ(run.signal, signal_number) << run;
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
        EXPECT_EQ(read_file(folder.work_dir() / "aus.csv"), OLDER);
        // Clears the folder for the next round, which would otherwise see the old temporary file
        // at once and send its signal too early.
        for (const std::string& name : leftovers(folder.work_dir())) fs::remove(folder.work_dir() / name);
    }
}

// ---------------------------------------------------------------------------------------------
// Where a rename is impossible, the finished output is written over the existing file.

TEST(OutputInPlace, WritableFileInAFolderTheCallerMayNotWrite) {
    // Expands to several statements, among them a skip that returns, so it has to stand in the
    // test body itself. It declares user for the rest of the test.
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path locked = locked_folder(folder, "gesperrt");
    write_file(locked / "aus.csv", OLDER);
    // The user owns the file but not its folder, so the file can be overwritten while nothing can
    // be created or renamed beside it.
    set_owner(locked / "aus.csv", user->uid, user->gid);
    write_file(folder.work_dir() / "falsch.csv", PLAN + "3;MUE;Ma;;R1;Mo;16;;G5\r\n");

    // A failing run leaves the file as it was: the write starts only once every record is converted.
    expect_failure(folder.run_as(*user, {"falsch.csv", "-o", s(locked / "aus.csv")}), "Zeile 4");
    EXPECT_EQ(read_file(locked / "aus.csv"), OLDER);

    expect_success(folder.run_as(*user, {"plan.csv", "-o", s(locked / "aus.csv")}), 2, s(locked / "aus.csv"));
    EXPECT_EQ(read_file(locked / "aus.csv"), PLAN_SPH);
    // A rename would have needed a second name in this folder, and the list shows that none was
    // left.
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"aus.csv"});

    // A new file cannot be made there, and the message says where and why.
    expect_failure(folder.run_as(*user, {"plan.csv", "-o", s(locked / "neu.csv")}),
                   "Im Ordner „" + s(locked) + "“ kann keine Datei angelegt werden (Keine Berechtigung)");
}

TEST(OutputInPlace, AnotherUsersWritableFileInAStickyFolder) {
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path shared = folder.work_dir() / "geteilt";
    fs::create_directory(shared);
    // In a sticky folder everybody may create files, but only the owner of a file, the owner of
    // the folder or root may replace or remove it. A temporary file is thus possible, while the
    // rename over root's file is refused.
    set_mode(shared, 01777);
    write_file(shared / "aus.csv", OLDER);
    set_mode(shared / "aus.csv", 0666);

    expect_success(folder.run_as(*user, {"plan.csv", "-o", s(shared / "aus.csv")}), 2, s(shared / "aus.csv"));

    EXPECT_EQ(read_file(shared / "aus.csv"), PLAN_SPH);
    // The file still belongs to root although the user wrote it, which shows that its content was
    // replaced and not the file.
    EXPECT_EQ(stat_of(shared / "aus.csv").st_uid, 0u);
    EXPECT_EQ(leftovers(shared), std::vector<std::string>{});
}

// Unmounts at the end of the scope.
class Mount {
public:
    // The members are initialised in the order of their declaration below, so errno is saved
    // directly after the mount call. After a successful mount the saved number says nothing.
    Mount(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* options)
        : target_(target), mounted_(mount(source, target.c_str(), type, flags, options) == 0), error_(errno) {}
    ~Mount() {
        // The mount is detached at once even while it is in use, so it does not stand in the way
        // when the folder is removed.
        if (mounted_) umount2(target_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const noexcept { return mounted_; }
    std::string why_not() const { return "mount failed: " + std::string(std::strerror(error_)); }

private:
    // The order of these three members is part of the logic: target_ is needed by the mount call
    // in mounted_, and error_ has to follow that call.
    fs::path target_;
    bool mounted_;
    int error_;
};

TEST(OutputInPlace, FileMountedOnItsOwn) {
    // Container tools mount single files so; a rename over such a file fails with EBUSY.
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "quelle.csv", OLDER);
    write_file(folder.work_dir() / "aus.csv", "wird verdeckt\r\n");
    // From here on aus.csv shows quelle.csv, and its own text is covered. The mount is declared
    // after the program folder, so it is undone before the folder goes away.
    const Mount bind_mount((folder.work_dir() / "quelle.csv").c_str(), folder.work_dir() / "aus.csv", nullptr, MS_BIND,
                           nullptr);
    if (!bind_mount.mounted()) GTEST_SKIP() << bind_mount.why_not() << " (no mount permission here)";

    expect_success(folder.run({"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

    // Read through the source of the mount: the new content must have gone into the mounted file
    // itself, not into another file put in its place.
    EXPECT_EQ(read_file(folder.work_dir() / "quelle.csv"), PLAN_SPH);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
}

TEST(OutputInPlace, FileSystemWithoutFreeInodes) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path small = folder.work_dir() / "klein";
    fs::create_directory(small);
    // Room for eight inodes, of which the root folder and aus.csv take two. The megabyte of space
    // is far more than the output needs, so inodes are the only thing that runs out.
    const Mount tmpfs("tmpfs", small, "tmpfs", 0, "size=1m,nr_inodes=8");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not() << " (no mount permission here)";
    write_file(small / "aus.csv", OLDER);
    // The limit of 100 only bounds the loop; it ends at the first file that cannot be created.
    // O_EXCL makes sure that each success used a new inode.
    for (int i = 0; i < 100; ++i) {
        const int fd = open((small / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) break;
        close(fd);
    }
    // Proves the state that the test depends on: if one more file could be made, the program could
    // still use a temporary file and the case would test nothing.
    ASSERT_LT(open((small / "noch_eine").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), 0) << "inodes left";

    expect_success(folder.run({"plan.csv", "-o", s(small / "aus.csv")}), 2, s(small / "aus.csv"));
    EXPECT_EQ(read_file(small / "aus.csv"), PLAN_SPH);
}

TEST(OutputInPlace, FullDiskFailsBeforeTheFileIsTouched) {
    // Neither a temporary file nor more space: the space for the output is reserved before the first
    // byte of the older file is overwritten, so the failure leaves it whole.
    ProgramFolder folder;
    std::string plan = WINSTUPAS_HEADER;
    // An output record has at least 33 bytes, so 400 of them need more than 13,200 bytes. The
    // space that already belongs to the short older text is too small for that, and overwriting
    // needs room that the disk no longer has.
    for (int i = 0; i < 400; ++i) plan.append(std::to_string(i)).append(";MUE;Ma;;R101;Mo;2;A;G5\r\n");
    write_file(folder.work_dir() / "plan.csv", plan);
    const fs::path small = folder.work_dir() / "klein";
    fs::create_directory(small);
    const Mount tmpfs("tmpfs", small, "tmpfs", 0, "size=64k,nr_inodes=8");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not() << " (no mount permission here)";
    write_file(small / "aus.csv", OLDER);
    for (int i = 0; i < 100; ++i) {
        const int fd = open((small / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) break;
        // The first file takes up the space, the later ones the inodes. Both must be gone: with
        // free inodes a temporary file would be tried, and with free space the overwrite would
        // succeed.
        if (i == 0) {
            const std::string block(4096, 'x');
            // Goes on after a partial write and stops when nothing more is accepted, so no usable
            // remainder is left.
            while (write(fd, block.data(), block.size()) > 0) {}
        }
        close(fd);
    }

    const ProcessResult run = folder.run({"plan.csv", "-o", s(small / "aus.csv")});

    expect_failure(run, "Auf dem Datenträger ist kein Platz mehr");
    // The decisive check: the older text is whole. A program that wrote first and noticed the full
    // disk later would have destroyed its beginning.
    EXPECT_EQ(read_file(small / "aus.csv"), OLDER);
}

#endif  // POSIX only

TEST(OutputNames, NamesUpToTheLimitOf255Bytes) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    // The length includes the extension, so 255 means 251 letters and ".csv". A temporary name
    // made by adding to such a name would be too long; the program has to get by without that at
    // all three lengths.
    for (const std::size_t length : {241u, 250u, 255u}) {
        const std::string name = repeat("a", length - 4) + ".csv";
        SCOPED_TRACE(length);
        expect_success(folder.run({"plan.csv", "-o", name}), 2, name);  // a new file
        // The first run created the file. This puts older content in its place, so the second run
        // goes through the replacement of an existing file.
        write_file(folder.work_dir() / name, OLDER);
        expect_success(folder.run({"plan.csv", "-o", name}), 2, name);  // replacing one
        EXPECT_EQ(read_file(folder.work_dir() / name), PLAN_SPH);
        fs::remove(folder.work_dir() / name);
    }
    EXPECT_EQ(names_in(folder.work_dir()), std::vector<std::string>{"plan.csv"});
}

// Many tools read a single dash as standard output. Here it is an ordinary name: expect_success
// requires that standard output holds the console lines alone, and the file holds the data.
TEST(OutputNames, DashIsAFileNamedDash) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    expect_success(folder.run({"plan.csv", "-o", "-"}), 2, "-");
    EXPECT_EQ(read_file(folder.work_dir() / "-"), PLAN_SPH);
}

#ifndef _WIN32
TEST(OutputMessages, FolderWithoutSearchPermissionIsNamed) {
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    fs::create_directories(folder.work_dir() / "zu" / "unter");
    // Taken from the outer folder although the path goes one level deeper. The message must name
    // „zu“, where the search stops, and not „unter“ or the file, which the caller cannot even look
    // up.
    set_mode(folder.work_dir() / "zu", 0700);
    expect_failure(folder.run_as(*user, {"plan.csv", "-o", "zu/unter/aus.csv"}),
                   "Der Ordner „zu“ ist nicht zugänglich (Keine Berechtigung)");
}

// ---------------------------------------------------------------------------------------------
// Durable writes: the file, and after a rename its folder, reach the disk before "OK".

TEST(OutputDurable, FileAndFolderAreFlushedAroundTheRename) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "aus.csv", OLDER);
    // Lies outside the work folder, so the log does not mix with the files the program writes.
    const fs::path log = folder.root() / "sync.log";
    const std::string log_path = log.string();
    const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [log_path] {
        // Set in the child before the program starts, so the preloaded library affects this one
        // process and not the test itself.
        setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
        setenv("KALVERO_SYNC_LOG", log_path.c_str(), 1);
        // AddressSanitizer demands that its runtime be loaded first, which a preloaded library
        // prevents. The option turns this check off; a program built without the sanitizer ignores
        // it.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    });
    expect_success(run, 2, "aus.csv");
    const std::string work = folder.work_dir().string();
    const std::string calls = read_file(log);
    // The random end of the temporary name is unknown, so the search stops after the fixed prefix.
    const std::size_t file_flushed = calls.find("fsync " + work + "/.kalvero-");
    const std::size_t renamed = calls.find("rename aus.csv\n");
    // The line feed matters: without it the text would also match the earlier flush of the
    // temporary file, whose path starts with the same folder.
    const std::size_t folder_flushed = calls.find("fsync " + work + "\n");
    EXPECT_NE(file_flushed, std::string::npos) << calls;
    EXPECT_NE(renamed, std::string::npos) << calls;
    EXPECT_NE(folder_flushed, std::string::npos) << calls;
    // The content must be on the disk before the name points to it, or a crash in between could
    // leave an incomplete file under the final name.
    EXPECT_LT(file_flushed, renamed) << calls;
    // The rename is a change to the folder, so only a flush of the folder after it makes the new
    // name last.
    EXPECT_LT(renamed, folder_flushed) << calls;
}

// ---------------------------------------------------------------------------------------------
// Descriptors named as output files, and the console lines.

std::string ok_lines(const std::string& shown) { return "OK: 2 Datensätze konvertiert.\nAusgabe: " + shown + "\n"; }

TEST(OutputDescriptors, NamesOfStandardOutputWriteIntoThePipe) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    // Three names for descriptor 1. The confirmation must repeat the name as it was given, so
    // ok_lines gets it unchanged.
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        // The shell reports the status of cat, the last command of the pipe, so the content of
        // rohr.txt is what shows that the converter did its work.
        const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o " + name + " | cat > rohr.txt");
        EXPECT_EQ(run.status, 0) << run;
        // Data and console lines share one descriptor here; the data must come first and complete,
        // followed by the confirmation.
        EXPECT_EQ(read_file(folder.work_dir() / "rohr.txt"), PLAN_SPH + ok_lines(name));
        EXPECT_EQ(names_in(folder.work_dir()), (std::vector<std::string>{"plan.csv", "rohr.txt"}));
    }
}

TEST(OutputDescriptors, AppendsWhereTheShellOpenedForAppending) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "falsch.csv", PLAN + "3;MUE;Ma;;R1;Mo;16;;G5\r\n");
    const std::string earlier = "frühere Zeile\n";
    write_file(folder.work_dir() / "log.txt", earlier);
    write_file(folder.work_dir() / "log5.txt", earlier);

    // With appending the shell sets the write position to the end. A program that emptied the file
    // or wrote from its start would lose the earlier line.
    ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o /dev/stdout >> log.txt");
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(read_file(folder.work_dir() / "log.txt"), earlier + PLAN_SPH + ok_lines("/dev/stdout"));

    // Descriptor 5 is separate from standard output, so the confirmation must appear in run.out
    // and the data alone in the file.
    run = folder.run_shell("\"$KALVERO\" plan.csv -o /dev/fd/5 5>> log5.txt");
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out, ok_lines("/dev/fd/5"));
    EXPECT_EQ(read_file(folder.work_dir() / "log5.txt"), earlier + PLAN_SPH);

    // A failed run writes nothing into the descriptor.
    run = folder.run_shell("\"$KALVERO\" falsch.csv -o /dev/fd/5 5>> log5.txt");
    // The record at fault is the last one, so a program that wrote records as it went would
    // already have appended two of them.
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_EQ(read_file(folder.work_dir() / "log5.txt"), earlier + PLAN_SPH);
    EXPECT_EQ(names_in(folder.work_dir()), (std::vector<std::string>{"falsch.csv", "log.txt", "log5.txt", "plan.csv"}));
}

TEST(ConsoleLines, FullOrClosedStandardOutputEndsWithStatusOne) {
    struct Case {
        const char* redirection;
        const char* reason;
    };
    // The two rows fail at different points: /dev/full is open and refuses the write, while the
    // second redirection starts the program without descriptor 1.
    const Case cases[] = {
        {"> /dev/full", "(Auf dem Datenträger ist kein Platz mehr)"},
        {">&-", "(Die Standardausgabe ist geschlossen)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection);
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv " + std::string(c.redirection));
        // The status is 1 although the conversion worked, because the caller did not get the
        // confirmation. The message must add that the output file is complete.
        EXPECT_EQ(run.status, 1) << run;
        EXPECT_EQ(run.err, "FEHLER: Die Meldungen der Umwandlung ließen sich nicht auf die Standardausgabe schreiben " +
                               std::string(c.reason) +
                               ". Die Ausgabedatei „plan_SPH.csv“ wurde trotzdem vollständig geschrieben.\n");
        // A newly opened file gets the lowest free number, which can be 1 when standard output is
        // closed. The exact comparison would notice console lines that ended up in the data file
        // for this reason.
        EXPECT_EQ(read_file(folder.work_dir() / "plan_SPH.csv"), PLAN_SPH);
    }
}

TEST(ConsoleLines, StandardErrorClosedTooStillEndsWithStatusOne) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    // With both streams closed there is no place for a message, so the exit status is the only
    // sign that is left.
    const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv >&- 2>&-");
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_EQ(run.err, "");
}

// A pipe whose reader is gone: the convention of command-line tools (cat, grep) is to end through
// SIGPIPE without a message; where the caller ignores SIGPIPE, the write fails and is reported.
TEST(ConsoleLines, PipeWithoutReader) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        // The function runs in the child before the program starts and gives it a pipe whose
        // reading end is already closed. The first write of a console line therefore meets the
        // missing reader without depending on timing.
        const ProcessResult run = folder.run({"plan.csv"}, 60s, [ignored] {
            int ends[2];
            // _exit leaves the child at once without the cleanup of the test process, of which it
            // is a copy.
            if (pipe(ends) != 0) _exit(126);
            close(ends[0]);
            dup2(ends[1], 1);
            // Standard output now refers to the pipe, so the original number is no longer needed
            // and is not passed on to the program.
            close(ends[1]);
            // Unlike a handler, the setting to ignore a signal survives the start of another
            // program.
            if (ignored) signal(SIGPIPE, SIG_IGN);
        });
        if (ignored) {
            EXPECT_EQ(run.status, 1) << run;
            EXPECT_NE(run.err.find("Die Pipe ist geschlossen"), std::string::npos) << run;
        } else {
            EXPECT_EQ(run.signal, SIGPIPE) << run;
            EXPECT_EQ(run.err, "");
        }
        // Holds in both rounds: the data file is finished before the first console line is
        // written, so a lost reader costs the confirmation and not the result.
        EXPECT_EQ(read_file(folder.work_dir() / "plan_SPH.csv"), PLAN_SPH);
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs are read as far as they were when opened.

TEST(InputSize, FileStillBeingWrittenIsRefused) {
    ProgramFolder folder;
    const fs::path input = folder.work_dir() / "plan.csv";
    write_file(input, PLAN);
    // Another program appends a record right after the size was taken, as `yes … >> plan.csv` would.
    const std::string grow = fs::canonical(input).string();
    const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [grow] {
        // The preloaded library makes the file grow inside the converter's own process, which
        // fixes the moment; a second process would have to guess it.
        setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
        setenv("KALVERO_GROW_FILE", grow.c_str(), 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    });
    expect_failure(run, "Sie ist während des Lesens länger geworden");
    EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
    // Guards the test itself. Without growth the message above could not come from this cause.
    EXPECT_GT(read_file(input).size(), PLAN.size()) << "the file did not grow: the case tested nothing";
}

#endif  // POSIX only

// ---------------------------------------------------------------------------------------------
// Unusual input that the rules still convert exactly.

struct ConvertCase {
    const char* name;
    // Input and expected output are functions, so that the very large texts are built when their
    // case runs and not when the program with all tests starts.
    std::function<std::string()> input;
    std::function<std::string()> expected_output;  // the whole SPH file
    // Counts the converted records without header and blank lines, as the confirmation prints it.
    std::size_t count;
    std::size_t warnings;
};

std::ostream& operator<<(std::ostream& os, const ConvertCase& c) { return os << c.name; }

class UnusualInput : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(UnusualInput, IsConvertedExactly) {
    const ConvertCase& c = GetParam();
    ProgramFolder folder;
    // Replaces the shipped tutorial mapping, so that the expected expansion of areas depends on
    // nothing but this test.
    write_file(folder.tutorien(), TUTORIEN_FIXED);
    write_file(folder.work_dir() / "plan.csv", c.input());

    const ProcessResult run = folder.run({"plan.csv"}, 120s);

    expect_success(run, c.count, "plan_SPH.csv", c.warnings);
    // Stops here when there is no output, since reading it and comparing it would only add errors
    // that follow from the first.
    ASSERT_TRUE(fs::exists(folder.work_dir() / "plan_SPH.csv"));
    const std::string written = read_file(folder.work_dir() / "plan_SPH.csv");
    const std::string expected = c.expected_output();
    EXPECT_EQ(written.size(), expected.size());
    // Compared by hand, because a failed EXPECT_EQ on these strings would print some 50 MB twice.
    // The size check above stays short and shows at once whether something is lost or added.
    if (written != expected) {
        // The form with four iterators stops at the end of the shorter text. If one is the
        // beginning of the other, the position is the length of the shorter one, which substr
        // below still accepts.
        const auto diff = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
        const std::size_t at = static_cast<std::size_t>(diff.first - written.begin());
        // Shows 120 bytes that start 40 before the difference: a difference at byte 100 prints
        // bytes 60 to 179. Near the start the window begins at 0, as the subtraction would
        // otherwise wrap around.
        ADD_FAILURE() << "output differs from byte " << at << ": written \""
                      << written.substr(at > 40 ? at - 40 : 0, 120) << "\", expected \""
                      << expected.substr(at > 40 ? at - 40 : 0, 120) << "\"";
    }
    EXPECT_EQ(names_in(folder.work_dir()), (std::vector<std::string>{"plan.csv", "plan_SPH.csv"}));
}

// A 50 MB value with separators, quotes and line breaks inside: it must be re-quoted as it came.
const std::string& big_value() {
    static const std::string value = [] {
        // A piece holds a semicolon, a pair of quotes, a full line break, a tab and a control
        // character. The first three have a meaning in CSV and must be taken as plain content
        // within the quotes.
        const std::string piece = "Förder;Gruppe \"A\"\r\nZeile\t\x01 ";
        std::string v;
        // The loop ends less than one piece above 50,000,000 bytes, so the reserved size is enough
        // and the string does not grow.
        v.reserve(50u * 1000 * 1000 + 2 * piece.size());
        v += "Anfang ";
        while (v.size() < 50u * 1000 * 1000) v += piece;
        return v + "Ende";
    }();
    return value;
}

// Writes a value as a quoted CSV field with inner quotes doubled: A"B becomes "A""B" within outer
// quotes. The same function serves input and expected output, so the case demands that quoting is
// reproduced exactly.
std::string quoted(const std::string& value) {
    std::string out;
    // Each 28-byte piece of big_value has two quotes to double, which adds one fourteenth; the
    // reserved eighth covers this, and the 2 stands for the outer quotes.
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
    // The parts are views, not copies. Temporary strings in the braces of a call live until that
    // call is finished, so they can be passed directly; a list kept for later could not be used
    // so.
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
        // The separator goes before each item but the first, so none stands at the end. An empty
        // list gives an empty string.
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// In the rows with zero bytes the suffix s keeps the full length of the literals, and the space in
// "\0 1" stops the digit from joining the escape, since \01 is a single character. In the row of
// 100,000 columns nine are named and the other 99,991 repeat ";x"; they lie beyond the header and
// leave no trace in the output, and the short record after them is still converted.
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
         // Seven million repetitions of 7 bytes make a list of 49,000,000 bytes in one field
         // without quotes. H10a closes it, so a list cut short anywhere shows in the output.
         return concat({WINSTUPAS_HEADER, "1;MUE;Ma;;R1;Mo;3;A;", repeat("G5,R7b,", 7000000), "H10a\r\n"});
     },
     [] {
         // The classes are rewritten one by one: G5 to 05G, R7b to 07Rb, H10a to 10Ha. The
         // repeated part grows from 7 to 9 bytes, so the output field has over 63,000,000 bytes
         // and cannot be built within the space of the input.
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
         // Each column first gets a name and a value with its own number, so a value taken from a
         // wrong column would be recognisable in the output.
         for (int i = 0; i < 10000; ++i) {
             header.push_back(std::string("Spalte").append(std::to_string(i)));
             record.push_back(std::string("w").append(std::to_string(i)));
         }
         const std::pair<int, const char*> placed[] = {
             {3, "Id"},      {9998, "Id"},        {17, "Lehrerkuerzel"}, {2500, "Fach"},  {4000, "Kurs"},
             {5000, "Raum"}, {6000, "Wochentag"}, {7000, "Stunde"},      {8000, "Woche"}, {9999, "Klassen"}};
         // Puts the known names over the numbered ones at the given positions. The value at such a
         // position stays w and its number unless it is set below, so the course from column 4000
         // comes out as w4000.
         for (const auto& [at, name] : placed) header[at] = name;
         // The first of the two Id columns; its value must not appear in the output, which begins
         // with the one from column 9998.
         record[3] = "alt";
         record[9998] = "neu";
         record[17] = "MUE";
         record[2500] = "Ma";
         // A slot that stands for a break supervision, which turns into the period 4/5 in the
         // expected line.
         record[7000] = "7";
         record[9999] = "G5";
         return join(header, ";") + "\r\n" + join(record, ";") + "\r\n";
     },
     [] { return SPH_HEADER + "neu;Pausenaufsicht;MUE;M;w4000;w5000;w6000;4/5;w8000;05G\r\n"; }, 1, 0},
    {"TenThousandUpperSchoolClasses",
     [] {
         std::vector<std::string> items;
         // The three areas take turns: 0 gives E1/E2, 1 gives Q1/Q2 with a space in front, 2 gives
         // Q3/Q4 with a space behind. The expected output has neither space, so the items must be
         // trimmed before they are looked up.
         for (int i = 0; i < 10000; ++i) items.push_back(i % 3 == 0 ? "E1/E2" : i % 3 == 1 ? " Q1/Q2" : "Q3/Q4 ");
         return WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2;;\"" + join(items, ",") + "\"\r\n";
     },
     [] {
         std::vector<std::string> items;
         // Each area is followed by its tutorials in the order of TUTORIEN_FIXED, for example
         // Q1/Q2 by Q1a. Repeated areas are expanded again each time and not merged, so 10,000
         // items stay 10,000 groups.
         for (int i = 0; i < 10000; ++i)
             items.push_back(i % 3 == 0 ? "E1/E2,E-Tut1,E-Tut2" : i % 3 == 1 ? "Q1/Q2,Q1a" : "Q3/Q4,Q3a,Q3b");
         return SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;;" + join(items, ",") + "\r\n";
     },
     1, 0},
    {"OneMillionBlankLinesBetweenRecords",
     [] {
         // In the second part the bytes come in reverse order. Read as pairs of \r\n, this leaves
         // a single \n at the front and a single \r directly before the last record, so a lone
         // carriage return has to end a line too.
         return WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2;;G5\r\n" + repeat("\r\n", 500000) + repeat("\n\r", 250000) +
                "1;B;De;;;Di;15;;\r\n";
     },
     [] { return SPH_HEADER + "1;Stunde;MUE;M;;R1;Mo;1;;05G\r\n1;Stunde;B;D;;;Di;10;;\r\n"; }, 2, 1},
};

// Uses the row names as test names, as the failing runs do; a slow row such as FiftyMegabyteValue
// can thus be left out or run alone by a filter.
INSTANTIATE_TEST_SUITE_P(Cli, UnusualInput, ::testing::ValuesIn(CONVERT_CASES),
                         [](const ::testing::TestParamInfo<ConvertCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

#ifdef _WIN32
// ---------------------------------------------------------------------------------------------
// The cases above that only a POSIX system has, each skipped on Windows with its reason.

struct PosixOnlyCase {
    // Suite and test joined by an underscore, because the name of a parameterised test may not
    // contain the dot that GoogleTest puts between them.
    const char* name;
    const char* why;
};

class PosixOnly : public ::testing::TestWithParam<PosixOnlyCase> {};

TEST_P(PosixOnly, IsSkippedOnWindows) { GTEST_SKIP() << GetParam().why; }

// Kept by hand: a test added to one of the POSIX sections needs a row here to be listed on
// Windows. Rows of FAILURE_CASES do not belong here, since they carry their own reason and are
// skipped by FailingRun.
const PosixOnlyCase POSIX_ONLY_CASES[] = {
    {"FaultTest_ProcVersionStaysAsItWas", "/proc exists only on Linux"},
    {"FaultTest_FifoWithAWriterIsRefusedToo", "FIFOs (named pipes in a folder) exist only on POSIX systems"},
    {"FaultTest_ExecutableReachedThroughALinkUsesTheFolderOfItsRealPath",
     "symbolic links: on Windows only a user with the privilege to create them may make them"},
    {"OutputLinks_LinkPlantedInASharedFolderIsNotFollowed",
     "symbolic links: on Windows only a user with the privilege to create them may make them"},
    {"OutputLinks_AllowedLinkUpdatesTheFileItPointsTo",
     "symbolic links: on Windows only a user with the privilege to create them may make them"},
    {"OutputReplace_AnotherUsersFileKeepsOwnerGroupAndPermissions",
     "a second user without privileges (setpriv) and POSIX owners and mode bits"},
    {"OutputReplace_GroupTheCallerCannotGiveStaysWithTheFile",
     "a second user without privileges (setpriv) and POSIX owners and mode bits"},
    {"OutputReplace_HardLinkedOutputStaysOneFile",
     "not ported yet: it compares POSIX inode numbers and link counts (Windows has hard links too)"},
    {"OutputReplace_TemporaryFileIsPrivateAndRemovedOnSignals",
     "POSIX signals (SIGINT, SIGTERM, SIGHUP) and mode bits"},
    {"OutputInPlace_WritableFileInAFolderTheCallerMayNotWrite",
     "a second user without privileges (setpriv) and POSIX owners and mode bits"},
    {"OutputInPlace_AnotherUsersWritableFileInAStickyFolder",
     "a second user without privileges (setpriv) and POSIX owners and mode bits"},
    {"OutputInPlace_FileMountedOnItsOwn", "mounts (a bind mount, a small tmpfs) exist only on Linux"},
    {"OutputInPlace_FileSystemWithoutFreeInodes", "mounts (a bind mount, a small tmpfs) exist only on Linux"},
    {"OutputInPlace_FullDiskFailsBeforeTheFileIsTouched", "mounts (a bind mount, a small tmpfs) exist only on Linux"},
    {"OutputMessages_FolderWithoutSearchPermissionIsNamed",
     "a second user without privileges (setpriv) and POSIX owners and mode bits"},
    {"OutputDurable_FileAndFolderAreFlushedAroundTheRename",
     "a library preloaded with LD_PRELOAD: Windows has no preloading"},
    {"OutputDescriptors_NamesOfStandardOutputWriteIntoThePipe",
     "/dev/stdout, /dev/fd and the redirections of a POSIX shell"},
    {"OutputDescriptors_AppendsWhereTheShellOpenedForAppending",
     "/dev/stdout, /dev/fd and the redirections of a POSIX shell"},
    {"ConsoleLines_FullOrClosedStandardOutputEndsWithStatusOne",
     "/dev/full and a closed descriptor through a POSIX shell"},
    {"ConsoleLines_StandardErrorClosedTooStillEndsWithStatusOne", "closed descriptors through a POSIX shell"},
    {"ConsoleLines_PipeWithoutReader", "SIGPIPE exists only on POSIX systems"},
    {"InputSize_FileStillBeingWrittenIsRefused", "a library preloaded with LD_PRELOAD: Windows has no preloading"},
};

// The prefix Windows separates these entries in the report from the suites named Cli, which
// contain the cases that really run.
INSTANTIATE_TEST_SUITE_P(Windows, PosixOnly, ::testing::ValuesIn(POSIX_ONLY_CASES),
                         [](const ::testing::TestParamInfo<PosixOnlyCase>& param_info) {
                             return std::string(param_info.param.name);
                         });
#endif

}  // namespace
