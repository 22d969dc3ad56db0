/*
 * Passes argument lists, written without a program name, to parse_command_line and compares the
 * action, input, output, warnings flag and error text that come back. Three outcomes are told
 * apart: a run with its optional paths, help, and a usage error with its exact German message. The
 * tests create no files, so the names in the lists are plain text to them. They share no state and
 * can run in any order. Several rows go through one loop, so the failure messages carry the
 * arguments to show which row broke.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace kalvero {
namespace {

using Action = CommandLine::Action;

// One accepted call and what must come of it. An empty optional means that the argument was not
// given, which differs from an optional holding an empty string.
struct Case {
    std::vector<std::string> args;
    Action action;
    std::optional<std::string> input;
    std::optional<std::string> output;
};

// Pins the spellings that lead to a run. The value of -o may follow as its own argument, be
// attached, or come after "="; long names may be shortened, as in --o.
TEST(ParseTest, AcceptedForms) {
    // Rows worth care: "--out=a=b.csv" is split at the first "=", so the value is "a=b.csv"; of
    // two -o options the later one wins, giving "b.csv"; a lone "-" and numbers such as "-1.5"
    // count as values and not as options, both as input and after -o.
    const Case cases[] = {
        {{}, Action::Run, {}, {}},
        {{"plan.csv"}, Action::Run, "plan.csv", {}},
        {{"-o", "out.csv", "plan.csv"}, Action::Run, "plan.csv", "out.csv"},
        {{"plan.csv", "-o", "out.csv"}, Action::Run, "plan.csv", "out.csv"},
        {{"-oout.csv", "plan.csv"}, Action::Run, "plan.csv", "out.csv"},
        {{"-o=out.csv", "plan.csv"}, Action::Run, "plan.csv", "out.csv"},
        {{"--output", "out.csv", "plan.csv"}, Action::Run, "plan.csv", "out.csv"},
        {{"--output=out.csv", "plan.csv"}, Action::Run, "plan.csv", "out.csv"},
        {{"--o", "out.csv", "plan.csv"}, Action::Run, "plan.csv", "out.csv"},
        {{"--out=a=b.csv", "plan.csv"}, Action::Run, "plan.csv", "a=b.csv"},
        {{"-o", "a.csv", "-o", "b.csv", "plan.csv"}, Action::Run, "plan.csv", "b.csv"},
        {{"-o", "out.csv"}, Action::Run, {}, "out.csv"},
        {{"--", "-plan.csv"}, Action::Run, "-plan.csv", {}},
        {{"-o", "x", "--", "--output"}, Action::Run, "--output", "x"},
        {{"-"}, Action::Run, "-", {}},
        {{"-5"}, Action::Run, "-5", {}},
        {{"-1.5"}, Action::Run, "-1.5", {}},
        {{"-.5"}, Action::Run, "-.5", {}},
        {{"-10.25"}, Action::Run, "-10.25", {}},
        {{"-o", "-", "plan.csv"}, Action::Run, "plan.csv", "-"},
        {{"-o", "-7", "plan.csv"}, Action::Run, "plan.csv", "-7"},
        {{"Plan mit Leerzeichen.csv"}, Action::Run, "Plan mit Leerzeichen.csv", {}},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        // The parser's error text is printed as well, since a row refused by mistake is explained
        // by it.
        EXPECT_EQ(line.action, c.action) << ::testing::PrintToString(c.args) << " " << line.error;
        EXPECT_EQ(line.input, c.input) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.output, c.output) << ::testing::PrintToString(c.args);
        // No row here contains -w, so the flag must keep its default in each of them.
        EXPECT_FALSE(line.warnings) << ::testing::PrintToString(c.args);
    }
}

// Covers the short, long and shortened spellings, either side of the input, repeated, and next to
// -o. A repeated -w is no error.
TEST(ParseTest, WarningsOptionInEveryForm) {
    const std::vector<std::vector<std::string>> forms = {
        {"-w", "plan.csv"},     {"plan.csv", "--warnungen"}, {"--w", "plan.csv"},
        {"--warn", "plan.csv"}, {"-w", "-w", "plan.csv"},    {"-o", "aus.csv", "-w", "plan.csv"},
    };
    for (const auto& args : forms) {
        const CommandLine line = parse_command_line(args);
        EXPECT_EQ(line.action, Action::Run) << ::testing::PrintToString(args) << " " << line.error;
        EXPECT_TRUE(line.warnings) << ::testing::PrintToString(args);
        // Checking the input as well shows that -w did not swallow the argument after it.
        EXPECT_EQ(line.input, std::optional<std::string>("plan.csv")) << ::testing::PrintToString(args);
    }
    // The option takes no value: the argument after it is the input, not its value.
    EXPECT_EQ(parse_command_line({"-w", "-5"}).input, std::optional<std::string>("-5"));
    EXPECT_EQ(parse_command_line({"--", "-w"}).input, std::optional<std::string>("-w"));
    // The input check alone would miss a parser that took "-w" as the file name and also switched
    // the flag on.
    EXPECT_FALSE(parse_command_line({"--", "-w"}).warnings);
    // Help still wins after a faulty -w.
    EXPECT_EQ(parse_command_line({"-wja", "-h"}).action, Action::Help);
}

// Help overrides faults that stand before it, such as the unknown -x or a second input, and
// whatever follows it is ignored. The exception is a missing value: in {"-o", "-h"} the parse ends
// at -o, as UsageErrorsNameTheirCause expects.
TEST(ParseTest, HelpWinsAsSoonAsItIsReached) {
    const std::vector<std::vector<std::string>> helps = {
        {"-h"},       {"--help"},       {"--h"},          {"--hel"},    {"plan.csv", "-h"},
        {"-h", "-x"}, {"-x", "--help"}, {"a", "b", "-h"}, {"-h", "-o"}, {"--help", "a", "b", "--bogus"},
    };
    // Just the action is compared; what the other fields hold when help is asked for is left open.
    for (const auto& args : helps)
        EXPECT_EQ(parse_command_line(args).action, Action::Help) << ::testing::PrintToString(args);
    // A lone -- ends the options: -h after it is a file name.
    EXPECT_EQ(parse_command_line({"--", "-h"}).input, "-h");
}

// An empty value is still a value: the run, not the parser, finds that no file can be written there.
TEST(ParseTest, EmptyOutputValueIsAValue) {
    // Four ways to give nothing as the value: after "=" in the short and the long form, and as an
    // empty argument of its own.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"p.csv", "-o="}, {"p.csv", "--output="}, {"p.csv", "-o", ""}, {"p.csv", "--out", ""}}) {
        const CommandLine line = parse_command_line(args);
        EXPECT_EQ(line.action, Action::Run) << ::testing::PrintToString(args);
        // Compared with an optional holding "", so that an output that was never set fails here.
        EXPECT_EQ(line.output, std::optional<std::string>("")) << ::testing::PrintToString(args);
    }
}

// Pins the whole message for each faulty call, including which argument is named. With {"a.csv",
// "b.csv", "-x"} the scan meets b.csv first, so the message is about b.csv and not about -x.
TEST(ParseTest, UsageErrorsNameTheirCause) {
    // The same text is expected whichever spelling was used, so the message does not depend on -o
    // or --output.
    const std::string missing_value = "Die Option -o/--output erwartet einen Pfad zur Ausgabedatei.";
    // The rows with control or invalid bytes expect quotes around the argument and a visible
    // replacement. In "b\xc3.csv" the byte c3 opens a two-byte UTF-8 sequence, but the point after
    // it cannot continue one: c3 alone becomes U+FFFD and ".csv" survives.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-x"}, "Unbekannte Option: -x"},
        {{"--bogus"}, "Unbekannte Option: --bogus"},
        {{"--outputx"}, "Unbekannte Option: --outputx"},
        {{"---"}, "Unbekannte Option: ---"},
        {{"--=x.csv", "plan.csv"}, "Unbekannte Option: --=x.csv"},  // no name before the "=": no prefix of one
        // Only a hyphen with digits, and at most one point with digits after it, is a number.
        {{"-5."}, "Unbekannte Option: -5."},
        {{"-."}, "Unbekannte Option: -."},
        {{"-5a"}, "Unbekannte Option: -5a"},
        {{"-1.5.5"}, "Unbekannte Option: -1.5.5"},
        {{"-1,5"}, "Unbekannte Option: -1,5"},
        {{"-1.a"}, "Unbekannte Option: -1.a"},
        {{"-1.5a"}, "Unbekannte Option: -1.5a"},
        {{"-O", "x"}, "Unbekannte Option: -O"},
        {{"a.csv", "b.csv"}, "Zu viele Argumente: b.csv (nur eine Eingabedatei ist möglich)"},
        {{"--", "a", "b"}, "Zu viele Argumente: b (nur eine Eingabedatei ist möglich)"},
        // The first of several faults is reported.
        {{"-x", "a.csv", "b.csv"}, "Unbekannte Option: -x"},
        {{"a.csv", "b.csv", "-x"}, "Zu viele Argumente: b.csv (nur eine Eingabedatei ist möglich)"},
        {{"-o"}, missing_value},
        {{"plan.csv", "-o"}, missing_value},
        {{"--output"}, missing_value},
        {{"-o", "-x", "plan.csv"}, missing_value},
        {{"-o", "--", "plan.csv"}, missing_value},
        {{"-o", "-h"}, missing_value},
        // A missing value ends the parse at once, before a later option is looked at.
        {{"-x", "-o"}, missing_value},
        {{"-hx"}, "Die Option -h/--help erwartet keinen Wert: -hx"},
        {{"--help=yes"}, "Die Option -h/--help erwartet keinen Wert: --help=yes"},
        {{"-wja", "plan.csv"}, "Die Option -w/--warnungen erwartet keinen Wert: -wja"},
        {{"-w=1"}, "Die Option -w/--warnungen erwartet keinen Wert: -w=1"},
        {{"--warnungen=ja"}, "Die Option -w/--warnungen erwartet keinen Wert: --warnungen=ja"},
        {{"--warnungenx"}, "Unbekannte Option: --warnungenx"},
        {{"-W"}, "Unbekannte Option: -W"},
        {{"--wo"}, "Unbekannte Option: --wo"},
        // An argument that would break the line or drive the terminal is shown in quoted form.
        {{"-\x1b[2J"}, "Unbekannte Option: '-\\x1b[2J'"},
        {{"--farbe\a"}, "Unbekannte Option: '--farbe\\x07'"},
        {{"-x\xff"}, "Unbekannte Option: '-x\ufffd'"},
        {{"--\u202enoitpo"}, "Unbekannte Option: '--\\u202enoitpo'"},
        {{"a.csv", "zwei\nzeilen.csv"}, "Zu viele Argumente: 'zwei\\nzeilen.csv' (nur eine Eingabedatei ist möglich)"},
        {{"a.csv", "b\xc3.csv"}, "Zu viele Argumente: 'b\ufffd.csv' (nur eine Eingabedatei ist möglich)"},
        {{"--help=\x1b]0;titel\a"}, "Die Option -h/--help erwartet keinen Wert: '--help=\\x1b]0;titel\\x07'"},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        // Input and output are not compared, so this test sets no rule for what they hold after an
        // error.
        EXPECT_EQ(line.action, Action::UsageError) << ::testing::PrintToString(c.args);
        EXPECT_EQ(line.error, c.error) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace kalvero
