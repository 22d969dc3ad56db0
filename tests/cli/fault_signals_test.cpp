// Signals during a run: the temporary file goes, an in-place write finishes first, and the only
// complete copy of an output never goes.
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/cli/fault_support.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kalvero::testing;
using namespace kalvero::testing::fault;

TEST(OutputReplace, TemporaryFileIsPrivateAndRemovedOnSignals) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals (SIGINT, SIGTERM, SIGHUP) and mode bits";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", big_plan());
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal_number));
        write_file(folder.work_dir() / "aus.csv", OLDER);
        set_mode(folder.work_dir() / "aus.csv", 0600);
        // As a terminal delivers them; a test runner may have left them ignored.
        Process process(folder.executable(), {"plan.csv", "-o", "aus.csv"}, folder.work_dir(), [] {
            for (const int each : {SIGINT, SIGTERM, SIGHUP}) signal(each, SIG_DFL);
        });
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

}  // namespace
