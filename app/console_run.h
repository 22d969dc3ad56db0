#pragma once

#include <optional>
#include <string>

namespace kalvero {

/// Which of standard input, output and error the caller had closed when the program started.
struct StandardStreams {
    bool input_closed = false;
    bool output_closed = false;
    bool error_closed = false;
};

/// Puts a placeholder on each of standard input, output and error that the caller closed, so that
/// no file the program opens takes its number (the console lines would land in it) and writing the
/// console lines fails visibly. Call first; returns which streams were closed.
StandardStreams guard_standard_streams();

/// Runs the conversion that the command line names and prints its console lines, with
/// `show_warnings` each warning as a line "- {text}" after "WARNUNGEN: {number}"; returns the exit
/// status (0 done, 1 failed, also when the console lines could not be written). `streams` says why
/// writing them may fail.
int run_conversion(const std::string& input, const std::optional<std::string>& output, const StandardStreams& streams,
                   bool show_warnings);

}  // namespace kalvero
