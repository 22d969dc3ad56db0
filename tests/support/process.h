#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kalvero::test {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended the process, or 0
    std::string out;
    std::string err;
    bool timed_out = false;
    long peak_rss_kib = 0;
};

/// Status, time-out and the start of both outputs, for failure messages.
std::ostream& operator<<(std::ostream& os, const ProcessResult& result);

/// Runs in the child between fork and exec, after its standard streams are set: a test changes
/// them there (a full or closed standard output, a pipe without a reader) or its signals.
using ChildSetup = std::function<void()>;

#ifndef _WIN32
/// A program started with arguments in a working folder, with standard input from /dev/null and its
/// output collected in files beside the working folder.
class Process {
public:
    Process(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& working_dir, const ChildSetup& in_child = {});
    ~Process();  // kills a process that still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const noexcept { return pid_; }

    /// Waits for the end, killing the process once the timeout has passed.
    ProcessResult wait(std::chrono::seconds timeout = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

#endif

/// Runs a program to its end (see Process). On Windows (CreateProcessW) the arguments are UTF-8 and reach
/// the program through its wide command line, and there is no `in_child`.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir,
                          std::chrono::seconds timeout = std::chrono::seconds(60), const ChildSetup& in_child = {});

#ifndef _WIN32
/// A user without privileges, for the cases that only matter when the caller is not root (tests run
/// as root in CI). Created with useradd when missing; nothing, with the reason in `why_not`, where
/// that is impossible.
struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};
std::optional<TestUser> unprivileged_user(std::string& why_not);
#endif

/// A temporary program folder with a copy of the built executable and, unless told otherwise, the
/// default mapping files beside it.
class ProgramFolder {
public:
    explicit ProgramFolder(bool with_mapping_files = true);
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }
    std::filesystem::path program_dir() const { return root_ / "programm"; }
    /// The copy of the executable, under the built one's name (kalvero-konverter or kalvero-konverter.exe).
    std::filesystem::path executable() const {
        return program_dir() / std::filesystem::path(KALVERO_EXECUTABLE).filename();
    }
    std::filesystem::path fach_mapping() const { return program_dir() / "Fach_Mapping.csv"; }
    std::filesystem::path tutorien() const { return program_dir() / "GOS_Tutorien_Mapping.csv"; }
    /// A folder for the user's files.
    std::filesystem::path work_dir() const { return root_ / "daten"; }

    ProcessResult run(const std::vector<std::string>& args, std::chrono::seconds timeout = std::chrono::seconds(60),
                      const ChildSetup& in_child = {}) const;

#ifndef _WIN32
    /// Runs the program as `user` (through setpriv, without supplementary groups).
    ProcessResult run_as(const TestUser& user, const std::vector<std::string>& args,
                         std::chrono::seconds timeout = std::chrono::seconds(60)) const;

    /// Runs a shell command line in the work folder; "$KALVERO" names the executable.
    ProcessResult run_shell(const std::string& command_line,
                            std::chrono::seconds timeout = std::chrono::seconds(60)) const;
#endif

private:
    std::filesystem::path root_;
};

}  // namespace kalvero::test
