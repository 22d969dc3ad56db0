// Faults and bad input on the command line, run against the real executable.
//
// Every test copies the executable with the two mapping files into a fresh program folder (the
// program looks for the mapping files beside the real path of its executable) and runs it as a
// child process with a time limit. A run that cannot succeed must end with status 1, one
// "FEHLER: …" message on standard error, nothing on standard output, no new or partial file and
// every older file unchanged. Unusual but valid input must be converted exactly.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string SPH_HEADER = "Id;Art;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";
const std::string WINSTUPAS_HEADER = "Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";

// A small valid export and its SPH form with the shipped mapping files (Ma → M, De → D).
const std::string PLAN = WINSTUPAS_HEADER +
                         "1;MUE;Ma;;R101;Mo;2;A;G5\r\n"
                         "2;SCH;De;;R102;Di;4;;R7b\r\n";
const std::string PLAN_SPH = SPH_HEADER +
                             "1;Stunde;MUE;M;;R101;Mo;1;A;05G\r\n"
                             "2;Pausenaufsicht;SCH;D;;R102;Di;2/3;;07Rb\r\n";

// The tutorial groups that the tests which expand upper-school areas write for themselves.
const std::string TUTORIEN_FIXED =
    "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\nE1/E2;E-Tut2\r\nQ1/Q2;Q1a\r\n"
    "Q3/Q4;Q3a\r\nQ3/Q4;Q3b\r\n";

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot read " + path.string());
    struct stat info {};
    std::string bytes;
    if (fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return bytes;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The names in one folder.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Everything in one folder (not recursive): name → file content, or a marker for other kinds.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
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

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out;
    std::string err;
    long peak_rss_kib = 0;
};

std::ostream& operator<<(std::ostream& os, const RunResult& run) {
    return os << "status " << run.status << (run.timed_out ? " (killed after the time limit)" : "")
              << "\n--- stdout ---\n"
              << run.out.substr(0, 2000) << "\n--- stderr ---\n"
              << run.err.substr(0, 2000);
}

// A fresh folder with prog/ (the executable and the mapping files) and data/ (inputs, outputs).
class ProgramFolder {
public:
    ProgramFolder() {
        const fs::path base = fs::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
            const fs::path candidate = base / ("kalvero-fault-" + std::to_string(random()));
            if (fs::create_directory(candidate)) root_ = candidate;
        }
        if (root_.empty()) throw std::runtime_error("no temporary folder");
        fs::create_directory(prog());
        fs::create_directory(data());
        fs::copy_file(KALVERO_EXECUTABLE, executable());
        for (const char* name : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"})
            fs::copy_file(fs::path(KALVERO_CONFIG_DIR) / name, prog() / name);
    }
    ~ProgramFolder() {
        std::error_code ec;
        // Folders a test made read-only must be writable again to be removed.
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             ++it)
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    fs::path root() const { return root_; }
    fs::path prog() const { return root_ / "prog"; }
    fs::path data() const { return root_ / "data"; }
    fs::path executable() const { return prog() / "kalvero-konverter"; }
    fs::path fach_mapping() const { return prog() / "Fach_Mapping.csv"; }
    fs::path tutorien() const { return prog() / "GOS_Tutorien_Mapping.csv"; }

    /// Runs the program with these arguments (no shell), in data/, killing it after `limit`.
    RunResult run(const std::vector<std::string>& args, std::chrono::seconds limit = 20s) const {
        return run_program(executable(), args, limit);
    }

    RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                          std::chrono::seconds limit = 20s) const {
        const fs::path out_path = root_ / "stdout.txt";
        const fs::path err_path = root_ / "stderr.txt";
        std::vector<std::string> argv_strings{program.string()};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : argv_strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        const std::string data_dir = data().string();

        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(data_dir.c_str()) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }

        RunResult result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        rusage usage{};
        for (;;) {
            const pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.peak_rss_kib = usage.ru_maxrss;
        result.out = read_file(out_path);
        result.err = read_file(err_path);
        return result;
    }

private:
    fs::path root_;
};

// The failure as the command line must report it: status 1, nothing on standard output, one
// message on standard error that starts with "FEHLER: ", is German and contains `part`.
void expect_failure(const RunResult& run, std::string_view part) {
    EXPECT_FALSE(run.timed_out) << run;
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_EQ(run.out, "") << "a failed run printed to standard output\n" << run;
    EXPECT_EQ(run.err.rfind("FEHLER: ", 0), 0u) << run;
    EXPECT_EQ(run.err.find("FEHLER: ", 1), std::string::npos) << "more than one message\n" << run;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n') << run;
    EXPECT_NE(lower(run.err).find(lower(std::string(part))), std::string::npos)
        << "the message lacks \"" << part << "\"\n"
        << run;
    // The system's reasons reach the user in German, not as the C library's English texts.
    for (const char* english : {"No such file", "Permission denied", "No space left", "Is a directory",
                                "Not a directory", "Read-only file system", "Operation not permitted",
                                "Input/output error", "Invalid argument", "basic_string", "filesystem error", "std::"})
        EXPECT_EQ(run.err.find(english), std::string::npos) << "English or internal text in the message\n" << run;
}

void expect_success(const RunResult& run, std::size_t count, const std::string& output_shown,
                    std::size_t warnings = 0) {
    EXPECT_FALSE(run.timed_out) << run;
    EXPECT_EQ(run.status, 0) << run;
    std::string expected = "OK: " + std::to_string(count) + " Datensätze konvertiert.\nAusgabe: " + output_shown + "\n";
    if (warnings > 0) expected += "WARNUNGEN: " + std::to_string(warnings) + "\n";
    EXPECT_EQ(run.out, expected) << run;
    EXPECT_EQ(run.err, "") << run;
}

// ---------------------------------------------------------------------------------------------
// Runs that cannot succeed. Each case prepares the folder and names the arguments; the data
// folder, with an older output file in it, must look the same afterwards.

struct FailureCase {
    const char* name;
    // Prepares the folder; returns the arguments of the run.
    std::function<std::vector<std::string>(const ProgramFolder&)> setup;
    // A part of the message (compared without regard to case).
    std::string message_part;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

class FailingRun : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingRun, ReportsOneGermanMessageAndLeavesEveryFileAsItWas) {
    const FailureCase& c = GetParam();
    ProgramFolder folder;
    write_file(folder.data() / "plan.csv", PLAN);
    write_file(folder.data() / "plan_SPH.csv", "ältere Ausgabe\r\n");
    const std::vector<std::string> args = c.setup(folder);
    const auto data_before = snapshot(folder.data());
    const auto prog_before = snapshot(folder.prog());

    const RunResult run = folder.run(args);

    expect_failure(run, c.message_part);
    EXPECT_EQ(snapshot(folder.data()), data_before) << "the data folder changed";
    EXPECT_EQ(snapshot(folder.prog()), prog_before) << "the program folder changed";
    EXPECT_LT(run.peak_rss_kib, 512 * 1024) << "the run took " << run.peak_rss_kib / 1024 << " MiB";
}

std::string s(const fs::path& p) { return p.string(); }

std::string cp1252_plan_with(char undefined_byte) {
    // Windows-1252 text (ü = 0xFC, so not UTF-8) with one byte that the code page leaves undefined.
    return WINSTUPAS_HEADER + "1;M\xDCL;Ma;;R1" + std::string(1, undefined_byte) + ";Mo;2;A;G5\r\n";
}

const FailureCase FAILURE_CASES[] = {
    // Output that cannot be written.
    {"OutputToFullDisk",
     [](const ProgramFolder& f) {
         return std::vector<std::string>{s(f.data() / "plan.csv"), "-o", "/dev/full"};
     },
     "/dev/full"},
    {"OutputFolderMissing",
     [](const ProgramFolder& f) {
         return std::vector<std::string>{s(f.data() / "plan.csv"), "-o", s(f.data() / "fehlt" / "aus.csv")};
     },
     "aus.csv"},
    {"OutputIsAFolder",
     [](const ProgramFolder& f) {
         fs::create_directory(f.data() / "ordner.csv");
         return std::vector<std::string>{s(f.data() / "plan.csv"), "-o", s(f.data() / "ordner.csv")};
     },
     "ordner.csv"},
    {"OutputIsAFolderByDefaultName",
     [](const ProgramFolder& f) {
         write_file(f.data() / "stunden.csv", PLAN);
         fs::create_directory(f.data() / "stunden_SPH.csv");
         return std::vector<std::string>{s(f.data() / "stunden.csv")};
     },
     "stunden_SPH.csv"},
    // Even root cannot create files in /proc or replace /proc/version.
    {"OutputIsAProcFile",
     [](const ProgramFolder& f) {
         return std::vector<std::string>{s(f.data() / "plan.csv"), "-o", "/proc/version"};
     },
     "/proc/version"},
    {"OutputIsANewFileInProc",
     [](const ProgramFolder& f) {
         return std::vector<std::string>{s(f.data() / "plan.csv"), "-o", "/proc/self/neu_SPH.csv"};
     },
     "neu_SPH.csv"},

    // Input that cannot be read.
    {"InputMissing",
     [](const ProgramFolder& f) {
         return std::vector<std::string>{s(f.data() / "gibtsnicht.csv"), "-o", s(f.data() / "aus.csv")};
     },
     "gibtsnicht.csv"},
    {"InputMissingWithDefaultOutput",
     [](const ProgramFolder& f) {
         fs::rename(f.data() / "plan.csv", f.data() / "weg.csv");
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "plan.csv"},
    {"InputIsAFolder",
     [](const ProgramFolder& f) {
         fs::create_directory(f.data() / "eingabe.csv");
         return std::vector<std::string>{s(f.data() / "eingabe.csv"), "-o", s(f.data() / "aus.csv")};
     },
     "eingabe.csv"},
    {"InputIsAFifo",
     [](const ProgramFolder& f) {
         if (mkfifo((f.data() / "rohr.csv").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
         return std::vector<std::string>{s(f.data() / "rohr.csv"), "-o", s(f.data() / "aus.csv")};
     },
     "rohr.csv"},
    {"InputIsDevZero",
     [](const ProgramFolder& f) {
         return std::vector<std::string>{"/dev/zero", "-o", s(f.data() / "aus.csv")};
     },
     "/dev/zero"},
    {"InputIsDevNull",
     [](const ProgramFolder& f) {
         return std::vector<std::string>{"/dev/null", "-o", s(f.data() / "aus.csv")};
     },
     "/dev/null"},
    {"InputIsDevUrandom",
     [](const ProgramFolder& f) {
         return std::vector<std::string>{"/dev/urandom", "-o", s(f.data() / "aus.csv")};
     },
     "/dev/urandom"},
    {"InputIsALinkToAFolder",
     [](const ProgramFolder& f) {
         fs::create_directory_symlink(f.prog(), f.data() / "verweis.csv");
         return std::vector<std::string>{s(f.data() / "verweis.csv"), "-o", s(f.data() / "aus.csv")};
     },
     "verweis.csv"},
    {"InputIsADanglingLink",
     [](const ProgramFolder& f) {
         fs::create_symlink(f.data() / "nirgends.csv", f.data() / "haengt.csv");
         return std::vector<std::string>{s(f.data() / "haengt.csv"), "-o", s(f.data() / "aus.csv")};
     },
     "haengt.csv"},
    {"InputWithUndefinedByte81",
     [](const ProgramFolder& f) {
         write_file(f.data() / "plan.csv", cp1252_plan_with('\x81'));
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "0x81"},
    {"InputWithUndefinedByte8D",
     [](const ProgramFolder& f) {
         write_file(f.data() / "plan.csv", cp1252_plan_with('\x8D'));
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "0x8D"},
    {"InputWithUndefinedByte8F",
     [](const ProgramFolder& f) {
         write_file(f.data() / "plan.csv", cp1252_plan_with('\x8F'));
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "0x8F"},
    {"InputWithUndefinedByte90",
     [](const ProgramFolder& f) {
         write_file(f.data() / "plan.csv", cp1252_plan_with('\x90'));
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "0x90"},
    {"InputWithUndefinedByte9D",
     [](const ProgramFolder& f) {
         write_file(f.data() / "plan.csv", cp1252_plan_with('\x9D'));
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "0x9D"},

    // Records the rules refuse.
    {"UnknownSlot",
     [](const ProgramFolder& f) {
         write_file(f.data() / "plan.csv", PLAN + "3;MUE;Ma;;R1;Mo;16;;G5\r\n");
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "FEHLER: Zeile 4: Unbekannte Stundennummer: '16'\n"},
    {"NulByteInSlot",
     [](const ProgramFolder& f) {
         write_file(f.data() / "plan.csv", WINSTUPAS_HEADER + "1;MUE;Ma;;R1;Mo;2\0;;G5\r\n"s);
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "FEHLER: Zeile 2: Unbekannte Stundennummer: '2\\x00'\n"},
    {"UpperSchoolAreaWithoutTutorials",
     [](const ProgramFolder& f) {
         write_file(f.tutorien(), "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\n");
         write_file(f.data() / "plan.csv", PLAN + "3;MUE;Ma;;R1;Mo;2;;Q1/Q2\r\n");
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "FEHLER: Für Q1/Q2 sind keine Oberstufen-Tutorien hinterlegt.\n"},
    {"OneMillionBlankLinesOnly",
     [](const ProgramFolder& f) {
         write_file(f.data() / "plan.csv", repeat("\r\n", 1000000));
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "FEHLER: Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n"
     "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.\n"},
    {"OneMillionBlankLinesBeforeABadRecord",
     [](const ProgramFolder& f) {
         // Blank records get no number: the record after them is still Zeile 2.
         write_file(f.data() / "plan.csv", WINSTUPAS_HEADER + repeat("\n", 1000000) + "1;MUE;Ma;;R1;Mo;16;;G5\n");
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "FEHLER: Zeile 2: Unbekannte Stundennummer: '16'\n"},

    // Mapping files.
    {"FachMappingIsAFolder",
     [](const ProgramFolder& f) {
         fs::remove(f.fach_mapping());
         fs::create_directory(f.fach_mapping());
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "Fach_Mapping.csv"},
    {"TutorienIsAFolder",
     [](const ProgramFolder& f) {
         fs::remove(f.tutorien());
         fs::create_directory(f.tutorien());
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "GOS_Tutorien_Mapping.csv"},
    {"FachMappingUndecodable",
     [](const ProgramFolder& f) {
         write_file(f.fach_mapping(), "WinStupas;Schulportal\r\nF\xF6;FOE\r\nMa;M\x81\r\n");
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "Fach_Mapping.csv"},
    {"TutorienUndecodable",
     [](const ProgramFolder& f) {
         write_file(f.tutorien(), "Bereich;Tutorium\r\nQ1/Q2;Q1\xE4\x9D\r\n");
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "GOS_Tutorien_Mapping.csv"},
    {"FachMappingMissing",
     [](const ProgramFolder& f) {
         fs::remove(f.fach_mapping());
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "FEHLER: Die Fach-Mapping-Datei fehlt: Fach_Mapping.csv\n\nBitte 'Fach_Mapping.csv' im Programmordner ablegen.\n"},
    {"TutorienMissing",
     [](const ProgramFolder& f) {
         fs::remove(f.tutorien());
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
     "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n"},
    {"BothMappingFilesMissing",
     [](const ProgramFolder& f) {
         fs::remove(f.fach_mapping());
         fs::remove(f.tutorien());
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "FEHLER: Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv\n\n"
     "Bitte 'GOS_Tutorien_Mapping.csv' im Programmordner ablegen.\n"},
    {"MappingFilesBesideALinkOnly",
     [](const ProgramFolder& f) {
         // The mapping files lie beside a link to the executable, but the program folder is the
         // folder of its real path, which now has none.
         fs::create_directory(f.root() / "echt");
         fs::rename(f.executable(), f.root() / "echt" / "kalvero-konverter");
         fs::create_symlink(f.root() / "echt" / "kalvero-konverter", f.executable());
         return std::vector<std::string>{s(f.data() / "plan.csv")};
     },
     "Die Tutorien-Mapping-Datei fehlt: GOS_Tutorien_Mapping.csv"},
};

INSTANTIATE_TEST_SUITE_P(Cli, FailingRun, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(FaultTest, ReadOnlyOutputFolderIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: a folder without write permission does not stop root here; "
                        "the /proc cases (OutputIsAProcFile, OutputIsANewFileInProc) cover an unwritable target";
    ProgramFolder folder;
    write_file(folder.data() / "plan.csv", PLAN);
    fs::create_directory(folder.data() / "gesperrt");
    write_file(folder.data() / "gesperrt" / "aus.csv", "ältere Ausgabe\r\n");
    fs::permissions(folder.data() / "gesperrt", fs::perms::owner_read | fs::perms::owner_exec);

    const RunResult run = folder.run({s(folder.data() / "plan.csv"), "-o", s(folder.data() / "gesperrt" / "aus.csv")});

    expect_failure(run, "aus.csv");
    EXPECT_EQ(read_file(folder.data() / "gesperrt" / "aus.csv"), "ältere Ausgabe\r\n");
    EXPECT_EQ(names_in(folder.data() / "gesperrt"), std::vector<std::string>{"aus.csv"});
}

TEST(FaultTest, ProcVersionStaysAsItWas) {
    ProgramFolder folder;
    write_file(folder.data() / "plan.csv", PLAN);
    const std::string before = read_file("/proc/version");
    expect_failure(folder.run({s(folder.data() / "plan.csv"), "-o", "/proc/version"}), "/proc/version");
    EXPECT_EQ(read_file("/proc/version"), before);
}

TEST(FaultTest, FifoWithAWriterIsRefusedToo) {
    // A FIFO that some other process keeps open for writing: reading it would wait for ever.
    ProgramFolder folder;
    const fs::path fifo = folder.data() / "rohr.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int keep = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // a reader and a writer of our own
    ASSERT_GE(keep, 0);
    const RunResult run = folder.run({s(fifo), "-o", s(folder.data() / "aus.csv")});
    close(keep);
    expect_failure(run, "rohr.csv");
    EXPECT_FALSE(fs::exists(folder.data() / "aus.csv"));
}

// -o naming the input: a failed run leaves the input byte for byte.
TEST(FaultTest, OutputNamingTheInputKeepsTheInputWhenTheRunFails) {
    ProgramFolder folder;
    const std::string input = PLAN + "3;M\xC3\x9CL;Ma;;R1;Mo;16;;G5\r\n";
    write_file(folder.data() / "plan.csv", input);
    const RunResult run = folder.run({s(folder.data() / "plan.csv"), "-o", s(folder.data() / "plan.csv")});
    expect_failure(run, "FEHLER: Zeile 4: Unbekannte Stundennummer: '16'\n");
    EXPECT_EQ(read_file(folder.data() / "plan.csv"), input);
    EXPECT_EQ(names_in(folder.data()), std::vector<std::string>{"plan.csv"}) << "a temporary file was left behind";
}

TEST(FaultTest, OutputNamingTheInputReplacesItWhenTheRunSucceeds) {
    ProgramFolder folder;
    write_file(folder.data() / "plan.csv", PLAN);
    const RunResult run = folder.run({s(folder.data() / "plan.csv"), "-o", s(folder.data() / "plan.csv")});
    expect_success(run, 2, s(folder.data() / "plan.csv"));
    EXPECT_EQ(read_file(folder.data() / "plan.csv"), PLAN_SPH);
}

TEST(FaultTest, ExecutableReachedThroughALinkUsesTheFolderOfItsRealPath) {
    ProgramFolder folder;
    write_file(folder.data() / "plan.csv", PLAN);
    fs::create_directory(folder.root() / "anderswo");
    fs::create_symlink(folder.executable(), folder.root() / "anderswo" / "kalvero");
    const RunResult run = folder.run_program(folder.root() / "anderswo" / "kalvero", {"plan.csv"});
    expect_success(run, 2, "plan_SPH.csv");
    EXPECT_EQ(read_file(folder.data() / "plan_SPH.csv"), PLAN_SPH);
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
    write_file(folder.data() / "plan.csv", c.input());

    const RunResult run = folder.run({"plan.csv"}, 120s);

    expect_success(run, c.count, "plan_SPH.csv", c.warnings);
    ASSERT_TRUE(fs::exists(folder.data() / "plan_SPH.csv"));
    const std::string written = read_file(folder.data() / "plan_SPH.csv");
    const std::string expected = c.expected_output();
    EXPECT_EQ(written.size(), expected.size());
    if (written != expected) {
        const auto diff = std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
        const std::size_t at = static_cast<std::size_t>(diff.first - written.begin());
        ADD_FAILURE() << "output differs from byte " << at << ": written \""
                      << written.substr(at > 40 ? at - 40 : 0, 120) << "\", expected \""
                      << expected.substr(at > 40 ? at - 40 : 0, 120) << "\"";
    }
    EXPECT_EQ(names_in(folder.data()), (std::vector<std::string>{"plan.csv", "plan_SPH.csv"}));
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
         const std::pair<int, const char*> placed[] = {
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
