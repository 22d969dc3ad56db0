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
    /// -w/--warnungen: the warnings are shown one a line after the console lines.
    bool warnings = false;
    /// The German error line of a usage error (without the program name).
    std::string error;
};

/// Parses the arguments after the program name: one optional positional, -o/--output (also -oPATH,
/// -o=PATH, --output=PATH and the prefixes of --output from --o), -w/--warnungen, -h/--help, a lone
/// -- ending the options. Help wins as soon as it is reached; a missing option value is an error at
/// once; unknown options, a value given to -w and a second positional are reported at the end.
CommandLine parse_command_line(const std::vector<std::string>& args);

/// The text of -h/--help, for standard output.
extern const char* const HELP_TEXT;
/// The first line of a usage error, for standard error.
extern const char* const USAGE_LINE;

}  // namespace kalvero
