/*
 * Starts a program as a child process, collects how it ended and what it printed, and sets up a
 * throwaway folder to run it in. The Process constructor forks with the output sent to two files,
 * wait() polls for the end and reads them, and the destructor removes them. run_process() joins
 * these steps, and the run functions of ProgramFolder go through it with different commands.
 * wait() gives up the child's number, so it is meant for one call per Process.
 */
#include "tests/support/process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kalvero::test {

#ifndef _WIN32
namespace {

// A file that cannot be opened gives an empty text instead of an error.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace
#endif

std::ostream& operator<<(std::ostream& os, const ProcessResult& result) {
    os << "status " << result.status;
    if (result.signal != 0) os << ", ended by signal " << result.signal;
    if (result.timed_out) os << " (killed after the time limit)";
    // Cut to 2000 bytes per stream, so that a failing test's message stays readable.
    return os << "\n--- stdout ---\n"
              << result.out.substr(0, 2000) << "\n--- stderr ---\n"
              << result.err.substr(0, 2000);
}

#ifndef _WIN32
// The Windows runner is in process_windows.cpp.
Process::Process(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& working_dir, const ChildSetup& in_child) {
    // Beside the working folder, so that the folder holds only what the program made.
    static int serial = 0;
    // Process number and counter together keep apart the files of tests running at the same time
    // and of several children of one test.
    const std::string stem = ".process-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    out_path_ = working_dir.parent_path() / (stem + ".out");
    err_path_ = working_dir.parent_path() / (stem + ".err");
    std::vector<std::string> argv_strings = {program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // Holds pointers into argv_strings, which must not change from here on; execv wants the null
    // pointer at the end.
    std::vector<char*> argv;
    for (auto& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Nothing can be thrown to the test from the child, so a failed setup shows as exit status
        // 127, the same as a program that cannot be started.
        if (in < 0 || out < 0 || err < 0 || chdir(working_dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A number up to 2 turns up when the test itself ran with a standard stream closed;
        // closing it would take away the stream just set up.
        for (const int fd : {in, out, err})
            if (fd > 2) close(fd);
        // No display: the command line must not need one.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Runs last before the program, with streams and working folder in place, so what it sets
        // is what the program inherits.
        if (in_child) in_child();
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stream buffers that the
        // child copied from the test.
        _exit(127);
    }
}

Process::~Process() {
    // Still set only if wait() did not finish. The child is then killed and also waited for, so
    // that no zombie is left.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(out_path_, ec);
    std::filesystem::remove(err_path_, ec);
}

ProcessResult Process::wait(std::chrono::seconds timeout) {
    ProcessResult result;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // With WNOHANG this returns 0 at once while the child runs, which leaves room to check the
        // deadline between the short sleeps.
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // Blocks until the killed child is gone. The result then has timed_out set and SIGKILL
            // as its signal.
            wait4(pid_, &status, 0, &usage);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The number is free for other processes from here on; the destructor must not send its signal
    // to it.
    pid_ = -1;
    // Only one of the two applies: a child ended by a signal has no exit status, and `status`
    // keeps its initial value.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.peak_rss_kib = usage.ru_maxrss;
    result.out = slurp(out_path_);
    result.err = slurp(err_path_);
    return result;
}

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir, std::chrono::seconds timeout,
                          const ChildSetup& in_child) {
    Process process(program, args, working_dir, in_child);
    return process.wait(timeout);
}

// Gives the user that run_as() takes on, or nothing and the reason in `why_not`. It needs root and
// may add the user to the system, where it stays.
std::optional<TestUser> unprivileged_user(std::string& why_not) {
    static const char* const NAME = "kalvero-test";
    if (geteuid() != 0) {
        why_not = "not running as root: no second user can be made or taken on";
        return std::nullopt;
    }
    if (getpwnam(NAME) == nullptr) {
        // Idempotent: a concurrent test may have made it in the meantime.
        const int made = std::system(
            "useradd --system --no-create-home --shell /usr/sbin/nologin kalvero-test "
            ">/dev/null 2>&1");
        (void)made;
    }
    // Asked again instead of trusting the command's result: what counts is that the user exists,
    // whoever made it.
    const passwd* entry = getpwnam(NAME);
    if (entry == nullptr) {
        why_not = "the user kalvero-test does not exist and useradd could not make it";
        return std::nullopt;
    }
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        why_not = "setpriv (util-linux) is missing";
        return std::nullopt;
    }
    return TestUser{NAME, entry->pw_uid, entry->pw_gid};
}

#endif

ProgramFolder::ProgramFolder(bool with_mapping_files) {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("kalvero-cli-" + std::to_string(random()));
    std::filesystem::create_directories(program_dir());
    std::filesystem::create_directories(work_dir());
    // The program runs as a copy beside its mapping files, apart from the folder it works in, so a
    // test can change both without touching the build.
    std::filesystem::copy_file(KALVERO_EXECUTABLE, executable());
    if (with_mapping_files) {
        for (const char* name : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"})
            std::filesystem::copy_file(std::filesystem::path(KALVERO_CONFIG_DIR) / name, program_dir() / name);
    }
}

ProgramFolder::~ProgramFolder() {
    std::error_code ec;
    // Folders that a test made read-only or unsearchable must be opened again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Rights are added before the increment steps into the folder, or a closed one could not
        // be listed. Links are left out, because setting permissions follows them to a target that
        // may lie outside.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
}

ProcessResult ProgramFolder::run(const std::vector<std::string>& args, std::chrono::seconds timeout,
                                 const ChildSetup& in_child) const {
    return run_process(executable(), args, work_dir(), timeout, in_child);
}

#ifndef _WIN32
ProcessResult ProgramFolder::run_as(const TestUser& user, const std::vector<std::string>& args,
                                    std::chrono::seconds timeout) const {
    // Here "--" ends setpriv's own options, so arguments of the program that begin with a dash
    // reach the program. Clearing the groups drops those inherited from root.
    std::vector<std::string> wrapped = {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                                        "--clear-groups", "--", executable().string()};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return run_process("/usr/bin/setpriv", wrapped, work_dir(), timeout);
}

ProcessResult ProgramFolder::run_shell(const std::string& command_line, std::chrono::seconds timeout) const {
    const std::string executable_path = executable().string();
    // The command line reaches the program as "$KALVERO". Set in the child only, so the test's own
    // environment stays as it is.
    return run_process("/bin/sh", {"-c", command_line}, work_dir(), timeout,
                       [executable_path] { setenv("KALVERO", executable_path.c_str(), 1); });
}

#endif

}  // namespace kalvero::test
