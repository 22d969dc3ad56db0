// Signals during a run: the temporary file goes, an in-place write finishes first, and the only
// complete copy of an output never goes.
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/cli/fault_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kalvero::test;
using namespace kalvero::test::fault;

#ifndef _WIN32
// Every signal whose default ends the program.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// As a terminal delivers them (a test runner may have left some ignored), and without core files.
void default_signals() {
    for (const int each : ENDING_SIGNALS) signal(each, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// Preloads the probe that raises `signal_number` at the first write in place and, with `fail`, makes
// the write at the file's start fail.
ChildSetup signal_in_place(int signal_number, bool fail) {
    return [signal_number, fail] {
        default_signals();
        setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
        setenv("KALVERO_PWRITE_SIGNAL", std::to_string(signal_number).c_str(), 1);
        if (fail) {
            // After the first 8 bytes of the old part: the file is partly replaced.
            setenv("KALVERO_PWRITE_FAIL", std::to_string(EIO).c_str(), 1);
            setenv("KALVERO_PWRITE_MOST", "8", 1);
            setenv("KALVERO_PWRITE_FAIL_OFFSET", "8", 1);
        }
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    };
}
#endif

#ifndef _WIN32
// The temporary files of the output that the process holds open now, wherever they are.
std::set<std::string> temporaries_held_by(pid_t pid) {
    std::set<std::string> held;
    std::error_code ec;
    for (fs::directory_iterator each(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && each != end;
         each.increment(ec)) {
        const fs::path target = fs::read_symlink(each->path(), ec);
        if (!ec && target.filename().string().rfind(".kalvero-", 0) == 0) held.insert(target.string());
    }
    return held;
}

// Whether the process has ended: a zombie has no descriptors left.
bool has_ended(pid_t pid) {
    std::error_code ec;
    return fs::is_empty(fs::path("/proc") / std::to_string(pid) / "fd", ec) || ec;
}

// Everything `pid` held open of its temporary files until it ended, at most `limit` long.
std::set<std::string> temporaries_until_end(pid_t pid, std::chrono::seconds limit) {
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::set<std::string> now = temporaries_held_by(pid);
        seen.insert(now.begin(), now.end());
        if (has_ended(pid)) break;
        std::this_thread::sleep_for(500us);
    }
    return seen;
}

// Waits until the run has made its temporary file in `folder`, or has ended, at most `limit` long.
void wait_for_temporary(const fs::path& folder, pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (leftovers(folder).empty() && !has_ended(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(500us);
}

// Standard output becomes a pipe whose reader takes the first `taken` bytes (none: it is gone
// before the program starts) and then goes away, as `| head -c 100` does.
ChildSetup output_into_pipe_read_for(std::size_t taken) {
    return [taken] {
        default_signals();
        int ends[2];
        if (pipe(ends) != 0) _exit(120);
        if (taken > 0 && fork() == 0) {
            close(ends[1]);
            char buffer[4096];
            for (std::size_t got = 0; got < taken;) {
                const ssize_t n = read(ends[0], buffer, std::min(sizeof buffer, taken - got));
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            _exit(0);
        }
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
    };
}
#endif

// `kalvero-konverter plan.csv -o /dev/stdout | head -c 100`: the reader goes away while the output
// is written. The run ends with the German message instead of dying silently of SIGPIPE, and the
// copy of the output it had held for the pipe is gone.
TEST(Signals, ReaderThatGoesAwayEndsTheRunWithTheMessage) {
#ifdef _WIN32
    GTEST_SKIP() << "SIGPIPE exists only on POSIX systems";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", big_plan());
    for (const std::size_t taken : {std::size_t{0}, std::size_t{100}}) {
        SCOPED_TRACE("the reader takes " + std::to_string(taken) + " bytes");
        Process process(folder.executable(), {"plan.csv", "-o", "/dev/stdout"}, folder.work_dir(),
                        output_into_pipe_read_for(taken));
        const std::set<std::string> held = temporaries_until_end(process.pid(), 120s);
        const ProcessResult run = process.wait();

        expect_failure(run, "niemand liest mehr");
        for (const std::string& path : held) {
            EXPECT_FALSE(fs::exists(path)) << path << " was left behind";
            fs::remove(path);
        }
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
    }
#endif
}

// `kill -PIPE` is no reason to stop: the run goes on and writes the whole output, whether it was
// writing a temporary file or over an existing file in place.
TEST(Signals, PipeSignalFromOutsideChangesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", big_plan());
    write_file(folder.work_dir() / "aus.csv", OLDER);
    Process process(folder.executable(), {"plan.csv", "-o", "aus.csv"}, folder.work_dir(), default_signals);
    wait_for_temporary(folder.work_dir(), process.pid(), 60s);
    kill(process.pid(), SIGPIPE);
    const ProcessResult run = process.wait();
    expect_success(run, 1500000, "aus.csv");
    EXPECT_TRUE(read_file(folder.work_dir() / "aus.csv") == plan_sph_of(1500000)) << "the output is not whole";
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});

    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "aus.csv", OLDER);
    fs::create_hard_link(folder.work_dir() / "aus.csv", folder.work_dir() / "zweit.csv");
    const ProcessResult in_place = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, signal_in_place(SIGPIPE, false));
    expect_success(in_place, 2, "aus.csv");
    EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), PLAN_SPH);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

TEST(Signals, TemporaryFileIsPrivateAndRemovedOnEverySignalThatEndsTheProgram) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals and mode bits";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", big_plan());
    for (const int signal_number : ENDING_SIGNALS) {
        SCOPED_TRACE("signal " + std::to_string(signal_number));
        write_file(folder.work_dir() / "aus.csv", OLDER);
        set_mode(folder.work_dir() / "aus.csv", 0600);
        Process process(folder.executable(), {"plan.csv", "-o", "aus.csv"}, folder.work_dir(), default_signals);
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> found = leftovers(folder.work_dir());
            if (found.empty()) {
                std::this_thread::sleep_for(500us);
                continue;
            }
            seen = true;
            // No wider than the file it replaces: a stray copy must not show a private timetable.
            EXPECT_EQ(stat_of(folder.work_dir() / found.front()).st_mode & 077, 0u);
            kill(process.pid(), signal_number);
        }
        const ProcessResult run = process.wait();
        ASSERT_TRUE(seen) << "no temporary file appeared\n" << run;
        EXPECT_EQ(run.signal, signal_number) << run;
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
        EXPECT_EQ(read_file(folder.work_dir() / "aus.csv"), OLDER);
        for (const std::string& name : leftovers(folder.work_dir())) fs::remove(folder.work_dir() / name);
    }
#endif
}

// A signal while the output is written over an existing file waits until the file is whole: the
// program then ends as the signal asks, with the new output in place and no temporary file left.
TEST(Signals, WaitUntilAWriteInPlaceHasFinished) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals and a library preloaded with LD_PRELOAD";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT}) {
        SCOPED_TRACE("signal " + std::to_string(signal_number));
        fs::remove(folder.work_dir() / "zweit.csv");
        write_file(folder.work_dir() / "aus.csv", OLDER);
        fs::create_hard_link(folder.work_dir() / "aus.csv", folder.work_dir() / "zweit.csv");

        const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, signal_in_place(signal_number, false));

        EXPECT_EQ(run.signal, signal_number) << run;
        EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), PLAN_SPH);
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
    }
#endif
}

// Ctrl+C while a write in place fails: the temporary file has become the only complete copy of the
// output, and the signal that comes once the failure is handled must not remove it.
TEST(Signals, NeverRemoveTheOnlyCompleteCopy) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals and a library preloaded with LD_PRELOAD";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "aus.csv", OLDER);
    fs::create_hard_link(folder.work_dir() / "aus.csv", folder.work_dir() / "zweit.csv");

    const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, signal_in_place(SIGINT, true));

    EXPECT_EQ(run.signal, SIGINT) << run;
    const std::vector<std::string> kept = leftovers(folder.work_dir());
    ASSERT_EQ(kept.size(), 1u) << "the complete copy was removed\n" << run;
    EXPECT_EQ(read_file(folder.work_dir() / kept.front()), PLAN_SPH);
#endif
}

// The same where no file could be made beside the output: the complete copy goes to the temporary
// folder once the write failed, and the signal waiting meanwhile must not remove it.
TEST(Signals, NeverRemoveTheOnlyCompleteCopyFromMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals, a library preloaded with LD_PRELOAD and a second user (setpriv)";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path locked = owned_file_in_locked_folder(folder, *user).parent_path();
    const auto copies = [] {
        std::vector<std::string> found = leftovers("/tmp");
        std::sort(found.begin(), found.end());
        return found;
    };
    const std::vector<std::string> before = copies();
    const std::string probe = KALVERO_SYNC_PROBE;

    const ProcessResult run = folder.run_shell(
        "LD_PRELOAD='" + probe + "' KALVERO_PWRITE_SIGNAL=" + std::to_string(SIGINT) +
        " KALVERO_PWRITE_FAIL=" + std::to_string(EIO) +
        " KALVERO_PWRITE_MOST=8 KALVERO_PWRITE_FAIL_OFFSET=8 setpriv --reuid=" + std::to_string(user->uid) +
        " --regid=" + std::to_string(user->gid) + " --clear-groups sh -c 'trap - INT; exec \"$KALVERO\" plan.csv -o " +
        s(locked / "aus.csv") + "'");

    std::vector<std::string> made;
    const std::vector<std::string> after = copies();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
    ASSERT_EQ(made.size(), 1u) << "the complete copy was removed\n" << run;
    EXPECT_EQ(read_file(fs::path("/tmp") / made.front()), PLAN_SPH);
    fs::remove(fs::path("/tmp") / made.front());
#endif
}

// The same signals while the window converts: the window uses the program's engine, so its
// temporary file goes and its write in place finishes as on the command line, and SIGPIPE from
// outside changes nothing.
struct WindowSignalCase {
    const char* name;
    int signal_number;
    // Raised at the first write in place (over a file with a second name) instead of being sent
    // once the temporary file is there.
    bool in_place;
};

#if !defined(_WIN32) && defined(KALVERO_WINDOW_DRIVER)
// The program folder with the window module, plan.csv and an older plan_SPH.csv; the returned
// setup starts the window offscreen with the driver that converts plan.csv in it.
ChildSetup prepare_window_case(const ProgramFolder& folder, const WindowSignalCase& c) {
    fs::copy_file(KALVERO_WINDOW_MODULE_FILE, folder.program_dir() / fs::path(KALVERO_WINDOW_MODULE_FILE).filename());
    const fs::path input = folder.work_dir() / "plan.csv";
    const fs::path output = folder.work_dir() / "plan_SPH.csv";
    write_file(input, c.in_place ? PLAN : big_plan());
    write_file(output, OLDER);
    if (c.in_place) fs::create_hard_link(output, folder.work_dir() / "zweit.csv");
    const std::string preload =
        c.in_place ? std::string(KALVERO_SYNC_PROBE) + " " + KALVERO_WINDOW_DRIVER : KALVERO_WINDOW_DRIVER;
    return [c, preload, input] {
        default_signals();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("KALVERO_DRIVE_INPUT", input.c_str(), 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        if (c.in_place) setenv("KALVERO_PWRITE_SIGNAL", std::to_string(c.signal_number).c_str(), 1);
    };
}
#endif

TEST(Signals, WindowConversionEndsAsTheCommandLineDoes) {
#if defined(_WIN32) || !defined(KALVERO_WINDOW_DRIVER)
    GTEST_SKIP() << "POSIX signals to the window module of a build with the window";
#else
    const WindowSignalCase cases[] = {{"SIGTERM, temporary file", SIGTERM, false},
                                      {"SIGPIPE, temporary file", SIGPIPE, false},
                                      {"SIGTERM, in place", SIGTERM, true}};
    for (const WindowSignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        Process process(folder.executable(), {}, folder.work_dir(), prepare_window_case(folder, c));
        if (!c.in_place) {
            wait_for_temporary(folder.work_dir(), process.pid(), 120s);
            kill(process.pid(), c.signal_number);
        }
        const ProcessResult run = process.wait(180s);

        const fs::path output = folder.work_dir() / "plan_SPH.csv";
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{}) << run;
        if (c.in_place) {
            EXPECT_EQ(run.signal, c.signal_number) << run;
            EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), PLAN_SPH);
        } else if (c.signal_number == SIGPIPE) {
            EXPECT_EQ(run.status, 0) << run;
            EXPECT_TRUE(read_file(output) == plan_sph_of(1500000)) << "the output is not whole\n" << run;
        } else {
            EXPECT_EQ(run.signal, c.signal_number) << run;
            EXPECT_EQ(read_file(output), OLDER);
        }
    }
#endif
}

// A file-size limit (ulimit -f) makes the write fail with the German message: the signal the system
// sends for it (SIGXFSZ) would otherwise end the program without a word and leave the temporary file.
TEST(Signals, FileSizeLimitFailsWithTheMessage) {
#ifdef _WIN32
    GTEST_SKIP() << "ulimit -f and SIGXFSZ exist only on POSIX systems";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", big_plan());
    write_file(folder.work_dir() / "aus.csv", OLDER);

    const ProcessResult run = folder.run_shell("ulimit -f 10000; \"$KALVERO\" plan.csv -o aus.csv");

    expect_failure(run, "Die Datei ist zu groß");
    EXPECT_EQ(read_file(folder.work_dir() / "aus.csv"), OLDER);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

}  // namespace
