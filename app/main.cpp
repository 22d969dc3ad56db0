// The program's entry: arguments and help in command_line.cpp; with an input file, the conversion
// and its console lines in console_run.cpp; without one, the window, loaded by window_loader.cpp.

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console.h"
#include "app/console_run.h"
#include "app/interruptions.h"
#include "app/window_loader.h"

int main(int argc, char** argv) {
    const kalvero::StandardStreams streams = kalvero::guard_standard_streams();
    kalvero::guard_interruptions();
    const kalvero::CommandLine line = kalvero::parse_command_line(kalvero::program_arguments(argc, argv));
    // Started without a console (Windows 11 24H2 gives none to a start from Explorer), the program
    // makes one for its lines; the window needs none.
    if (line.action != kalvero::CommandLine::Action::Run || line.input) kalvero::make_console_if_none();
    int status = 0;
    switch (line.action) {
        case kalvero::CommandLine::Action::Help: kalvero::write_console(stdout, kalvero::HELP_TEXT); break;
        case kalvero::CommandLine::Action::UsageError:
            kalvero::write_console(stderr, kalvero::USAGE_LINE);
            kalvero::write_console(stderr, "kalvero-konverter: Fehler: " + line.error + "\n");
            status = 2;
            break;
        case kalvero::CommandLine::Action::Run:
            if (!line.input) return kalvero::open_window(argc, argv);
            status =
                kalvero::run_conversion(*line.input, line.output, streams, line.warnings || kalvero::console_is_own());
            break;
    }
    kalvero::hold_console();
    return status;
}
