// Measuring helper of the benchmark (bench/run_bench.sh).
//
//   kalvero-bench run [--stdout FILE] -- PROGRAM ARG…
//       Runs a program once and prints "<seconds> <peak RSS in KiB> <exit status>": wall time from
//       just before the fork to the end of wait4(), peak RSS from the child's rusage. The child's
//       standard output goes to FILE (default /dev/null), its standard error to /dev/null.
//
//   kalvero-bench count FILE [REPETITIONS]
//       Times the window's look at a file (inspect_source: header, encoding and record count at one
//       read) against reading and decoding alone
//       (read_source_text) and against a full CSV walk that builds every record, each in a fresh
//       child process so that its peak RSS can be told apart. Prints one line per operation:
//       "<name> <best seconds> <peak RSS KiB> <result>".
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/csv.h"
#include "engine/core/error.h"
#include "engine/core/source_check.h"
#include "engine/files/reading.h"
#include "engine/files/source_check.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
    std::fputs(
        "usage: kalvero-bench run [--stdout FILE] -- PROGRAM ARG...\n"
        "       kalvero-bench count FILE [REPETITIONS]\n",
        stderr);
    return 2;
}

int run_program(int argc, char** argv) {
    const char* stdout_path = "/dev/null";
    int i = 0;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argv[i], "--stdout") == 0 && i + 1 < argc)
            stdout_path = argv[++i];
        else
            return usage();
    }
    if (i >= argc) return usage();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[i], &actions, nullptr, argv + i, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "kalvero-bench: cannot start %s: %s\n", argv[i], std::strerror(spawned));
        return 1;
    }
    int status = 0;
    rusage usage_info{};
    if (wait4(pid, &status, 0, &usage_info) != pid) {
        std::perror("wait4");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %ld %d\n", seconds, usage_info.ru_maxrss, exit_status);
    return 0;
}

struct Measurement {
    double seconds;
    long rss_kib;
    unsigned long long result;
};

// Runs `operation` in a child process; the child reports its own elapsed time and result through
// a pipe, the parent adds the child's peak RSS.
Measurement measure_in_child(const std::function<unsigned long long()>& operation) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Measurement m{};
        try {
            const Clock::time_point start = Clock::now();
            m.result = operation();
            m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "kalvero-bench: %s\n", error.what());
            _exit(1);
        }
        if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Measurement m{};
    const ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    rusage usage_info{};
    wait4(pid, &status, 0, &usage_info);
    if (got != static_cast<ssize_t>(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fputs("kalvero-bench: the measured operation failed\n", stderr);
        std::exit(1);
    }
    m.rss_kib = usage_info.ru_maxrss;
    return m;
}

int count_records(int argc, char** argv) {
    if (argc < 1 || argc > 2) return usage();
    const std::filesystem::path path = argv[0];
    const int repetitions = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;

    const std::vector<std::pair<const char*, std::function<unsigned long long()>>> operations = {
        {"read_source_text",
         [&] { return static_cast<unsigned long long>(kalvero::read_source_text(path).text.size()); }},
        {"inspect_source", [&] { return static_cast<unsigned long long>(kalvero::inspect_source(path).records); }},
        {"reader_walk",
         [&] {
             // What the count must not cost: every record built, values and all.
             const kalvero::DecodedText decoded = kalvero::read_source_text(path);
             kalvero::csv::Reader reader(decoded.text);
             kalvero::csv::Record record;
             unsigned long long records = 0;
             while (reader.next(record)) ++records;
             return records > 0 ? records - 1 : 0;
         }},
    };
    for (const auto& [name, operation] : operations) {
        Measurement best{1e300, 0, 0};
        for (int r = 0; r < repetitions; ++r) {
            const Measurement m = measure_in_child(operation);
            best.seconds = std::min(best.seconds, m.seconds);
            best.rss_kib = std::max(best.rss_kib, m.rss_kib);
            best.result = m.result;
        }
        std::printf("%s %.6f %ld %llu\n", name, best.seconds, best.rss_kib, best.result);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "run") return run_program(argc - 2, argv + 2);
    if (command == "count") return count_records(argc - 2, argv + 2);
    return usage();
}
