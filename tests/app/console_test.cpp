#include "app/console.h"

#include <gtest/gtest.h>

namespace kalvero {
namespace {

TEST(ConsoleTest, HeldOpenOnlyForAConsoleOfItsOwn) {
    struct Case {
        unsigned long processes;
        bool input_is_console, output_is_console, held;
    };
    const Case cases[] = {
        {1, true, true, true},     // started from Explorer: the console closes with the program
        {2, true, true, false},    // started in a terminal: the terminal shares the console
        {3, true, true, false},    // a script in a terminal
        {1, false, true, false},   // input redirected: nobody can press Enter
        {1, true, false, false},   // output redirected: the lines are in a file, not on screen
        {0, false, false, false},  // no console at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(console_needs_hold(c.processes, c.input_is_console, c.output_is_console), c.held)
            << c.processes << c.input_is_console << c.output_is_console;
}

TEST(ConsoleTest, AConsoleIsMadeOnlyWhereTheLinesWouldGoNowhere) {
    struct Case {
        bool has_console, output_leads_somewhere, error_leads_somewhere, made;
    };
    const Case cases[] = {
        {false, false, false, true},  // from Explorer on a Windows that gives no console
        {true, false, false, false},  // a console of its own or the shell's
        {true, true, true, false},    // cmd or PowerShell
        {false, true, false, false},  // no console, output into a file: a scheduled task
        {false, false, true, false},  // no console, only the errors kept
        {false, true, true, false},   // no console, both in a pipe: a script
    };
    for (const auto& c : cases)
        EXPECT_EQ(console_needs_making(c.has_console, c.output_leads_somewhere, c.error_leads_somewhere), c.made)
            << c.has_console << c.output_leads_somewhere << c.error_leads_somewhere;
}

TEST(ConsoleTest, ArgumentsAreThoseAfterTheProgramName) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the arguments from its wide command line, not from argv.";
#else
    char program[] = "kalvero-konverter", first[] = "-o", second[] = "plan.csv";
    char* argv[] = {program, first, second, nullptr};
    struct Case {
        int argc;
        std::vector<std::string> expected;
    };
    // A program may even be started without any argument, not even its name.
    const Case cases[] = {{3, {"-o", "plan.csv"}}, {2, {"-o"}}, {1, {}}, {0, {}}};
    for (const Case& c : cases)
        EXPECT_EQ(program_arguments(c.argc, argv + (c.argc == 0 ? 3 : 0)), c.expected) << c.argc;
#endif
}

TEST(ConsoleTest, WritingTellsWhetherTheWholeTextWasWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "On Windows a console gets characters; files are the same as elsewhere, tested by the program.";
#else
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(write_console(file, "OK: 1 Datensätze konvertiert.\n"));
    EXPECT_TRUE(write_console(file, ""));
    std::rewind(file);
    char read[64] = {};
    EXPECT_EQ(std::string(read, std::fread(read, 1, sizeof read, file)), "OK: 1 Datensätze konvertiert.\n");
    std::fclose(file);
    // A stream opened for reading takes no text.
    std::FILE* input = std::fopen("/dev/null", "r");
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(write_console(input, "x"));
    std::fclose(input);
#endif
}

}  // namespace
}  // namespace kalvero
