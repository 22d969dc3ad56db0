#pragma once

namespace kalvero {

/// Opens the converter window in this process and runs it until the user closes it; returns the
/// exit status (0 after the window was closed, 1 when no window could be opened; a FEHLER line then
/// says why).
int run_gui(int argc, char** argv);

}  // namespace kalvero
