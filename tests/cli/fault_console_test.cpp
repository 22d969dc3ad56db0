// The console lines of the command line: where they go, and what happens when they cannot be
// written.
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/cli/fault_support.h"

#include <string>
#include <vector>

namespace {

using namespace kalvero::testing;
using namespace kalvero::testing::fault;

TEST(ConsoleLines, FullOrClosedStandardOutputEndsWithStatusOne) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/full and a closed descriptor through a POSIX shell";
#else
    struct Case {
        const char* redirection;
        const char* reason;
    };
    const Case cases[] = {
        {"> /dev/full", "(Auf dem Datenträger ist kein Platz mehr)"},
        {">&-", "(Die Standardausgabe ist geschlossen)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirection);
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv " + std::string(c.redirection));
        EXPECT_EQ(run.status, 1) << run;
        EXPECT_EQ(run.err, "FEHLER: Die Meldungen der Umwandlung ließen sich nicht auf die Standardausgabe schreiben " +
                               std::string(c.reason) +
                               ". Die Ausgabedatei „plan_SPH.csv“ wurde trotzdem vollständig geschrieben.\n");
        EXPECT_EQ(read_file(folder.work_dir() / "plan_SPH.csv"), PLAN_SPH);
    }
#endif
}

TEST(ConsoleLines, StandardErrorClosedTooStillEndsWithStatusOne) {
#ifdef _WIN32
    GTEST_SKIP() << "closed descriptors through a POSIX shell";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv >&- 2>&-");
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_EQ(run.err, "");
#endif
}

// A pipe whose reader is gone: the convention of command-line tools (cat, grep) is to end through
// SIGPIPE without a message; where the caller ignores SIGPIPE, the write fails and is reported.
TEST(ConsoleLines, PipeWithoutReader) {
#ifdef _WIN32
    GTEST_SKIP() << "SIGPIPE exists only on POSIX systems";
#else
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        const ProcessResult run = folder.run({"plan.csv"}, 60s, [ignored] {
            int ends[2];
            if (pipe(ends) != 0) _exit(126);
            close(ends[0]);
            dup2(ends[1], 1);
            close(ends[1]);
            if (ignored) signal(SIGPIPE, SIG_IGN);
        });
        if (ignored) {
            EXPECT_EQ(run.status, 1) << run;
            EXPECT_NE(run.err.find("Die Pipe ist geschlossen"), std::string::npos) << run;
        } else {
            EXPECT_EQ(run.signal, SIGPIPE) << run;
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(read_file(folder.work_dir() / "plan_SPH.csv"), PLAN_SPH);
    }
#endif
}

TEST(ConsoleLines, ClosedStandardOutputNamedAsTheOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/stdout and a closed descriptor through a POSIX shell";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o /dev/stdout >&-");
    expect_failure(run, "„/dev/stdout“ kann nicht geschrieben werden: Die Standardausgabe ist geschlossen.");
    EXPECT_EQ(names_in(folder.work_dir()), std::vector<std::string>{"plan.csv"});
#endif
}

// An output name with a line break or bytes that are no UTF-8 must not split the "Ausgabe:" line:
// it is shown in quoted form. Any other name stands as it is.
TEST(ConsoleLines, OutputNameStaysOnItsLine) {
    struct Case {
        std::string name;
        std::string shown;
    };
    std::vector<Case> cases = {{"gewoehnlich 'name'.csv", "gewoehnlich 'name'.csv"}};
#ifndef _WIN32
    // Names Windows does not allow.
    cases.push_back({"zwei\nzeilen.csv", "'zwei\\nzeilen.csv'"});
    cases.push_back({"wagen\rruecklauf.csv", "'wagen\\rruecklauf.csv'"});
    cases.push_back({"kaputt\xFF.csv", "'kaputt\xEF\xBF\xBD.csv'"});
    // Four-byte characters stand as they are, also beside a byte that is no UTF-8; a four-byte
    // character cut short is three such bytes. (Here the names are UTF-8 bytes; the Windows test
    // has names with such characters of its own.)
    cases.push_back({"Pläne 🎓.csv", "Pläne 🎓.csv"});
    cases.push_back({"🎓\xFF.csv", "'🎓\xEF\xBF\xBD.csv'"});
    cases.push_back({"\xF0\x9F\x8E.csv", "'\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.csv'"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        expect_success(folder.run({"plan.csv", "-o", c.name}), 2, c.shown);
        EXPECT_EQ(read_file(folder.work_dir() / c.name), PLAN_SPH);
    }
}

}  // namespace
