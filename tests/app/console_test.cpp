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

}  // namespace
}  // namespace kalvero
