#include <cstdio>

#include "window/run_gui.h"

// Linked instead of the window in a build without it.
int kalvero::run_gui(int, char**) {
    std::fputs(
        "FEHLER: Diese Ausgabe des Programms hat kein Fenster. Bitte die WinStupas-CSV-Datei "
        "beim Aufruf angeben, zum Beispiel: kalvero-konverter plan.csv\n",
        stderr);
    return 1;
}
