#pragma once

#include <string>
#include <string_view>

namespace kalvero {

/// The window module: a shared module beside the executable that holds the window and Qt, so that
/// a command-line run never loads Qt. The program loads it only to open the window and calls the
/// one function it exports, under this name and with this signature; it returns the exit status
/// (0 after the window was closed, 1 when no window could be opened).
inline constexpr const char* WINDOW_MODULE_ENTRY = "kalvero_window_main";
using WindowModuleEntry = int (*)(int argc, char** argv);

/// The FEHLER line, ended by a line break, for a window that cannot be opened. `reason` completes
/// "weil …" and ends with its full stop. The program and the window module both write it.
inline std::string no_window_message(std::string_view reason) {
    return "FEHLER: Das Fenster kann nicht geöffnet werden, weil " + std::string(reason) +
           " Bitte die WinStupas-CSV-Datei beim Aufruf angeben, zum Beispiel: kalvero-konverter plan.csv\n";
}

}  // namespace kalvero
