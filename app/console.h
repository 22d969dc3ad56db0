#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero {

/// The arguments after the program name, as UTF-8 text. On Windows they are taken from the wide
/// command line, so that every file name arrives whatever the system's code page.
std::vector<std::string> program_arguments(int argc, char** argv);

/// Writes UTF-8 text to standard output or standard error. On Windows a console gets the text as
/// characters, so that umlauts show right in any console code page; a file or a pipe gets the UTF-8
/// bytes unchanged, with "\n" line ends as on every other system. False when the text could not be
/// written whole.
bool write_console(std::FILE* stream, std::string_view text);

/// Whether the console stays open until Enter is pressed: only when it was created for this process
/// alone (started from Explorer by a double click or by dropping a file on the program) and both
/// input and output are that console. Never in a terminal, in a script or with redirected input.
bool console_needs_hold(unsigned long processes_on_console, bool input_is_console, bool output_is_console);

/// Whether the program makes a console of its own for its lines: only when it has none (started
/// from Explorer, a shortcut or a dropped file on a Windows that gives such a start no console) and
/// neither standard output nor standard error leads anywhere. A program started without a console
/// but with its output in a file or a pipe (a scheduled task, a script) writes there and gets none.
bool console_needs_making(bool has_console, bool output_leads_somewhere, bool error_leads_somewhere);

/// On Windows, makes a console of its own for the program's lines when console_needs_making() says
/// so; hold_console() then keeps it open until Enter is pressed. Elsewhere it does nothing.
void make_console_if_none();

/// Whether the program's lines go to a console of its own that only the user reads: one it made
/// (make_console_if_none) or one Windows made for it alone, with input and output on it, as
/// console_needs_hold() tells. Nothing parses such lines, so they show the warnings as well. False
/// elsewhere, and in a terminal, a script or a pipe.
bool console_is_own();

/// Ends the program's console lines: on Windows, when console_needs_hold() says so, asks for Enter
/// with "Zum Schließen die Eingabetaste drücken." and waits. Elsewhere it does nothing.
void hold_console();

}  // namespace kalvero
