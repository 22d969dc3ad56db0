// Loading the window on Linux: from the module beside the executable, so that the program itself
// links no Qt and a command-line run never loads it. A build without the window, on any system, says
// so instead. The Windows program with its window does not use this file: the window and Qt are
// linked into it (app/windows/window_start.cpp).

#include "app/window_loader.h"

#include <cstdio>
#include <string>

#ifdef KALVERO_WINDOW_MODULE
#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <system_error>

#include "engine/files/paths.h"
#include "engine/files/program_folder.h"
#include "window/window_entry.h"
#else
#include "app/console.h"
#endif

namespace kalvero {

#ifdef KALVERO_WINDOW_MODULE

namespace {

int refuse(const std::string& reason) {
    std::fputs(no_window_message(reason).c_str(), stderr);
    return 1;
}

std::string module_failure(const std::filesystem::path& module, const std::string& detail) {
    return "das Fenstermodul " + named_path(module) + " fehlt oder nicht geladen werden kann (" + detail + ").";
}

// Why the module could not be loaded, in German: the system's own text (dlerror) is English or names a library the user never heard of.
std::string load_failure(const std::filesystem::path& module) {
    std::error_code ignored;
    if (!std::filesystem::exists(module, ignored)) return "die Datei fehlt";
    return "es ist beschädigt, oder eine Bibliothek, die es braucht, fehlt oder passt nicht zu diesem System";
}

}  // namespace

int open_window(int argc, char** argv) {
    std::filesystem::path module;
    try {
        // Beside the executable itself, also when it was started through a link.
        module = get_executable_path().parent_path() / KALVERO_WINDOW_MODULE;
    } catch (const std::exception& error) {
        return refuse(std::string(error.what()));
    }
    // Never closed: Qt keeps handlers in the module until the program ends.
    void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return refuse(module_failure(module, load_failure(module)));
    auto entry = reinterpret_cast<WindowModuleEntry>(dlsym(library, WINDOW_MODULE_ENTRY));
    if (entry == nullptr)
        return refuse(module_failure(module, std::string("Einstieg ") + WINDOW_MODULE_ENTRY + " fehlt"));
    return entry(argc, argv);
}

#else

int open_window(int, char**) {
#ifdef _WIN32
    make_console_if_none();
    write_console(stderr,
                  "FEHLER: Diese Ausgabe des Programms hat kein Fenster. Bitte die WinStupas-CSV-Datei auf das "
                  "Programm ziehen oder beim Aufruf angeben, zum Beispiel: kalvero-konverter.exe plan.csv\n");
    hold_console();
#else
    write_console(stderr,
                  "FEHLER: Diese Ausgabe des Programms hat kein Fenster. Bitte die WinStupas-CSV-Datei "
                  "beim Aufruf angeben, zum Beispiel: kalvero-konverter plan.csv\n");
#endif
    return 1;
}

#endif

}  // namespace kalvero
