// Opening the window on Windows: the window and Qt are part of the program itself.

#include <windows.h>

#include "app/window_loader.h"
#include "window/run_gui.h"

namespace kalvero {

int open_window(int argc, char** argv) {
    // Started from Explorer or a shortcut, the program got a console window of its own from
    // Windows before Windows 11 24H2, since it is a console program (so that cmd, PowerShell and
    // scripts wait for it and see its exit status). That console is closed before the window opens;
    // a console shared with the shell that started the program stays. Windows 11 24H2 and later
    // give such a start no console at all (the manifest's console allocation policy).
    DWORD processes[2] = {};
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
    return run_gui(argc, argv);
}

}  // namespace kalvero
