#include <mutex>

#include "app/interruptions.h"
#include "engine/files/output_interruptions.h"

#include <windows.h>

namespace kalvero {

namespace {

// Held while the output is written in place: the console handler waits for it.
std::mutex writing_in_place;

void hold_interruptions() noexcept { writing_in_place.lock(); }
void release_interruptions() noexcept { writing_in_place.unlock(); }

// Ctrl+C, Ctrl+Break, a closed console window, logging off or shutting down: the system ends the
// process right after this handler, without unwinding. The temporary file is marked to go with it;
// a write in place is waited for (the system allows a few seconds).
BOOL WINAPI on_console_event(DWORD) {
    const std::lock_guard<std::mutex> wait(writing_in_place);
    remove_unfinished_output();
    return FALSE;  // the system's own handler ends the process
}

}  // namespace

void guard_interruptions() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    set_interruption_hold({hold_interruptions, release_interruptions});
}

void restore_pipe_signal() {}

}  // namespace kalvero
