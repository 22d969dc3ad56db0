// The console lines of the command line: where they go, and what happens when they cannot be
// written.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "engine/files/paths.h"
#include "tests/cli/fault_support.h"

#include <string>
#include <vector>

namespace {

using namespace kalvero::test;
using namespace kalvero::test::fault;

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

// Warning lines that fill the disk of standard output after the first pieces: the run still says
// that its lines are incomplete while the output file is whole.
TEST(ConsoleLines, WarningLinesOnAFullStandardOutputEndWithStatusOne) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/full through a POSIX shell";
#else
    ProgramFolder folder;
    std::string plan = WINSTUPAS_HEADER;
    for (int i = 0; i < 50000; ++i) plan += ";MUE;Ma;;R101;Mo;2;A;G5\r\n";
    write_file(folder.work_dir() / "plan.csv", plan);
    const ProcessResult run = folder.run_shell("\"$KALVERO\" -w plan.csv > /dev/full");
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_EQ(run.err,
              "FEHLER: Die Meldungen der Umwandlung ließen sich nicht auf die Standardausgabe schreiben (Auf dem "
              "Datenträger ist kein Platz mehr). Die Ausgabedatei „plan_SPH.csv“ wurde trotzdem vollständig "
              "geschrieben.\n");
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

// Standard output as a non-blocking pipe (some job runners hand one over) with a reader slower
// than the program: the program waits until the pipe takes more, and the reader gets every byte.
TEST(ConsoleLines, NonBlockingPipeAsTheOutputGetsEveryByte) {
#ifdef _WIN32
    GTEST_SKIP() << "non-blocking pipes through fcntl exist only on POSIX systems";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", plan_of(20000));  // some 800 KB, many pipe buffers
    const std::string received = (folder.work_dir() / "empfangen.csv").string();
    const ProcessResult run = folder.run({"plan.csv", "-o", "/dev/stdout"}, 60s, [&received] {
        int ends[2];
        if (pipe(ends) != 0) _exit(126);
        if (fork() == 0) {  // the reader: starts late, then copies what comes into a file
            close(ends[1]);
            usleep(300 * 1000);
            const int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            char buffer[4096];
            for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
                if (write(out, buffer, static_cast<std::size_t>(got)) != got) _exit(1);
            _exit(close(out) == 0 ? 0 : 1);
        }
        close(ends[0]);
        if (fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK) != 0) _exit(126);
        dup2(ends[1], 1);
        close(ends[1]);
    });
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out, "");
    // The reader ends once the program has closed the pipe; its file is whole then.
    const std::string expected = plan_sph_of(20000);
    for (int i = 0; i < 300 && read_file(received).size() < expected.size(); ++i) usleep(100 * 1000);
    const std::string got = read_file(received);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the reader got other bytes than the program wrote";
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
    std::vector<Case> cases = {
        {"gewoehnlich 'name'.csv", "gewoehnlich 'name'.csv"},
        // A right-to-left override would show the rest of the line backwards.
        {"plan\u202evsc.csv", "'plan\\u202evsc.csv'"},
        {"ohne\u00a0umbruch.csv", "'ohne\\xa0umbruch.csv'"},
    };
#ifndef _WIN32
    // Names Windows does not allow.
    cases.push_back({"zwei\nzeilen.csv", "'zwei\\nzeilen.csv'"});
    cases.push_back({"wagen\rruecklauf.csv", "'wagen\\rruecklauf.csv'"});
    cases.push_back({"kaputt\xFF.csv", "'kaputt\xEF\xBF\xBD.csv'"});
    cases.push_back({"ende.csv\xFF", "'ende.csv\xEF\xBF\xBD'"});
    cases.push_back({"\tanfang.csv", "'\\tanfang.csv'"});
    cases.push_back({"ende.csv\xC3", "'ende.csv\xEF\xBF\xBD'"});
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
        // The name is UTF-8 text; Windows takes a narrow path in its ANSI code page.
        EXPECT_EQ(read_file(folder.work_dir() / kalvero::path_from_text(c.name)), PLAN_SPH);
    }
}

}  // namespace
