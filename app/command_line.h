#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kalvero {

/// What the command line asks for.
struct CommandLine {
    enum class Action { Run, Help, UsageError };
    Action action = Action::Run;
    std::optional<std::string> input;
    std::optional<std::string> output;
    /// The German error line of a usage error (without the program name).
    std::string error;
};

/// Parses the arguments after the program name: one optional positional, -o/--output (also -oPATH,
/// -o=PATH, --output=PATH and the prefixes of --output from --o), -h/--help, a lone -- ending the
/// options. Help wins as soon as it is reached; a missing option value is an error at once; unknown
/// options and a second positional are reported at the end.
CommandLine parse_command_line(const std::vector<std::string>& args);

extern const char* const HELP_TEXT;
extern const char* const USAGE_LINE;

/// Puts a placeholder on each of standard input, output and error that the caller closed, so that
/// no file the program opens takes its number (the console lines would land in it) and writing the
/// console lines fails visibly. Call first.
void guard_standard_streams();

/// Runs the conversion that the command line names and prints its console lines; returns the exit
/// status (0 done, 1 failed, also when the console lines could not be written).
int run_conversion(const std::string& input, const std::optional<std::string>& output);

}  // namespace kalvero
