/*
 * Answers a request for the window with an error line on standard error and status 1, pointing the
 * user to a start with an input file.
 */
#include "app/console.h"
#include "window/run_gui.h"

// Linked instead of the window in a build without it.
int kalvero::run_gui(int, char**) {
#ifdef _WIN32
    write_console(stderr,
                  "FEHLER: Diese Ausgabe des Programms hat kein Fenster. Bitte die WinStupas-CSV-Datei auf das "
                  "Programm ziehen oder beim Aufruf angeben, zum Beispiel: kalvero-konverter.exe plan.csv\n");
    // Returns at once in a shared console, so a shell is not kept waiting.
    hold_console();
#else
    write_console(stderr,
                  "FEHLER: Diese Ausgabe des Programms hat kein Fenster. Bitte die WinStupas-CSV-Datei "
                  "beim Aufruf angeben, zum Beispiel: kalvero-konverter plan.csv\n");
#endif
    return 1;
}
