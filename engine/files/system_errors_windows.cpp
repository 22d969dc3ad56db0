#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/files/system_errors.h"

#include <windows.h>

namespace kalvero {

namespace {

std::string narrow(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The system's own text in the system's language, without the full stop and line break at its end.
std::string system_message(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? narrow(buffer, static_cast<int>(length)) : std::string();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    const std::string number = "Windows-Fehler " + std::to_string(code);
    return text.empty() ? number : text + " (" + number + ")";
}

}  // namespace

// A table of cases: the German texts of the Windows errors a file operation meets.
std::string describe_windows_error(unsigned long code) {
    switch (code) {
        // A spreadsheet program holds a file it shows open without sharing: the most common
        // reason why the SPH file cannot be replaced.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return "Die Datei ist in einem anderen Programm geöffnet (zum Beispiel in einer "
                   "Tabellenkalkulation). Bitte sie dort schließen und es noch einmal versuchen";
        case ERROR_FILE_NOT_FOUND: return "Datei oder Ordner nicht gefunden";
        case ERROR_PATH_NOT_FOUND: return "Der Ordner wurde nicht gefunden";
        case ERROR_INVALID_DRIVE: return "Das Laufwerk gibt es nicht";
        case ERROR_ACCESS_DENIED: return "Keine Berechtigung";
        case ERROR_NETWORK_ACCESS_DENIED: return "Keine Berechtigung auf dem Netzlaufwerk";
        case ERROR_WRITE_PROTECT: return "Der Datenträger ist schreibgeschützt";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "Auf dem Datenträger ist kein Platz mehr";
        case ERROR_NOT_READY: return "Das Laufwerk ist nicht bereit";
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return "Der Netzwerkpfad wurde nicht gefunden";
        case ERROR_NETNAME_DELETED:
        case ERROR_UNEXP_NET_ERR: return "Die Verbindung zum Netzlaufwerk ist unterbrochen";
        // A network share that stopped answering during a write (the "semaphore" is the system's).
        case ERROR_SEM_TIMEOUT: return "Zeitüberschreitung: Das Netzlaufwerk antwortet nicht";
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return "Der Datei- oder Ordnername ist ungültig";
        case ERROR_FILENAME_EXCED_RANGE: return "Der Dateiname ist zu lang";
        case ERROR_DIRECTORY: return "Das ist kein Ordner";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return "Die Datei existiert bereits";
        case ERROR_TOO_MANY_OPEN_FILES: return "Zu viele offene Dateien";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "Nicht genügend Arbeitsspeicher";
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_IO_DEVICE: return "Ein-/Ausgabefehler";
        case ERROR_INVALID_PARAMETER: return "Ungültiges Argument";
        default: return system_message(code);
    }
}

std::string describe_c_file_error(int error_number) {
    // The C library maps several system errors onto EACCES (a sharing violation among them) and
    // keeps the system's own code in _doserrno.
    const unsigned long code = _doserrno;
    if (code != 0) return describe_windows_error(code);
    return describe_errno(error_number);
}

}  // namespace kalvero
