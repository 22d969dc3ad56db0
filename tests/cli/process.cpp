/*
 * Runs a program as a child process with its output sent to two files in the working folder, so a
 * child that prints a lot never blocks on a full pipe while the parent only waits. ProgramFolder
 * builds a temporary tree, run() starts the copied executable there and the destructor deletes the
 * tree. The capture files have fixed names, so runs in one folder must follow one another.
 */
#include "process.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kalvero::testing {

#ifndef _WIN32
namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir, std::chrono::seconds timeout) {
    const std::filesystem::path out_path = working_dir / ".stdout";
    const std::filesystem::path err_path = working_dir / ".stderr";
    std::vector<std::string> argv_strings = {program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_strings, which must be complete by now and outlive execv.
    for (auto& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before chdir, so a relative out_path means the same file here and
        // in slurp.
        if (in < 0 || out < 0 || err < 0 || chdir(working_dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // No display: the command line must not need one.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stream buffers
        // inherited from the parent, which sees status 127.
        _exit(127);
    }
    ProcessResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // WNOHANG yields 0 while the child still runs, which leads on to the deadline check.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so no zombie stays and its files are final before they are
            // read.
            waitpid(pid, &status, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, SIGKILL included, keeps the default -1.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return result;
}
#endif

ProgramFolder::ProgramFolder(bool with_mapping_files) {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("kalvero-cli-" + std::to_string(random()));
    std::filesystem::create_directories(program_dir());
    std::filesystem::create_directories(work_dir());
    std::filesystem::copy_file(KALVERO_EXECUTABLE, executable());
    if (with_mapping_files) {
        for (const char* name : {"Fach_Mapping.csv", "GOS_Tutorien_Mapping.csv"})
            std::filesystem::copy_file(std::filesystem::path(KALVERO_CONFIG_DIR) / name, program_dir() / name);
    }
}

ProgramFolder::~ProgramFolder() {
    // With an error code, a failed removal can't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

ProcessResult ProgramFolder::run(const std::vector<std::string>& args, std::chrono::seconds timeout) const {
    return run_process(executable(), args, work_dir(), timeout);
}

}  // namespace kalvero::testing
