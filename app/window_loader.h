#pragma once

namespace kalvero {

/// Opens the converter window for a start without an input file and returns the exit status once
/// it is closed. The window is a module beside the executable (window/window_entry.h), loaded only
/// now; where it cannot be loaded, or in a build without it, a FEHLER line says why and how to
/// convert from the command line, and the status is 1.
int open_window(int argc, char** argv);

}  // namespace kalvero
