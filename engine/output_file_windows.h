#pragma once

namespace kalvero {

/// What Ctrl+C, closing the console window, logging off and shutting down do to the output of a run
/// before the system ends the process: its temporary file is marked for removal when the process
/// ends, and commit() refuses to put it in place. The console handler calls it; a test calls it
/// directly, since no console event reaches a program under Wine.
void interrupt_output() noexcept;

}  // namespace kalvero
