#pragma once

namespace kalvero {

/// The program's policy on interruptions while it writes an output. Every signal whose default
/// ends the program (INT, TERM, HUP, QUIT, USR1, USR2, ALRM, VTALRM, PROF, XCPU) first removes the
/// unfinished output's temporary file and then ends the program as it would have anyway; while the
/// output is written over an existing file, these signals wait until the file is whole again. A
/// signal that the caller ignores (nohup) stays ignored. SIGXFSZ and SIGPIPE are ignored, so that a
/// file-size limit or a reader of the output that went away (`-o /dev/stdout | head`) makes the
/// write fail with its German message instead of ending the program silently.
/// On Windows, Ctrl+C and closing the console do the same through a console handler.
void guard_interruptions();

/// Gives SIGPIPE back the action it had before the guard, once the output is written: the console
/// lines follow the convention of command-line tools (cat, grep), which end through SIGPIPE without
/// a message when the reader of their lines is gone. Nothing on Windows.
void restore_pipe_signal();

}  // namespace kalvero
