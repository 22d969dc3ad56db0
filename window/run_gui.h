#pragma once

namespace kalvero {

/// Opens the converter window and runs it until the user closes it; returns the exit status
/// (0 after the window was closed, 1 when no window could be opened; a FEHLER line then says why).
int run_gui(int argc, char** argv);

/// The window module: a shared module beside the executable that holds the window and Qt, so that
/// a command-line run never loads Qt. The program loads it only to open the window and calls its
/// one exported function, which is `run_gui`.
inline constexpr const char* WINDOW_MODULE_ENTRY = "kalvero_window_main";
using WindowModuleEntry = int (*)(int argc, char** argv);

}  // namespace kalvero
