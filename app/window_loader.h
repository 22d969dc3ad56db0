#pragma once

namespace kalvero {

/// Opens the converter window for a start without an input file and returns the exit status once
/// it is closed. On Linux the window is a module beside the executable (window/window_entry.h),
/// loaded only now (window_loader.cpp); where it cannot be loaded a FEHLER line says why and how to
/// convert from the command line, and the status is 1. On Windows the window and a static Qt are
/// part of the program (windows/window_start.cpp). A build without the window, on either system,
/// says so in a FEHLER line, with the status 1.
int open_window(int argc, char** argv);

}  // namespace kalvero
