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
namespace {

struct WindowsErrorText {
    unsigned long code;
    const char* text;
};

// A spreadsheet program holds a file it shows open without sharing: the most common reason why the
// SPH file cannot be replaced.
constexpr const char* OPEN_ELSEWHERE =
    "Die Datei ist in einem anderen Programm geöffnet (zum Beispiel in einer Tabellenkalkulation). Bitte sie dort "
    "schließen und es noch einmal versuchen";

constexpr WindowsErrorText WINDOWS_ERROR_TEXTS[] = {
    {ERROR_SHARING_VIOLATION, OPEN_ELSEWHERE},
    {ERROR_LOCK_VIOLATION, OPEN_ELSEWHERE},
    {ERROR_USER_MAPPED_FILE, OPEN_ELSEWHERE},
    {ERROR_FILE_NOT_FOUND, "Datei oder Ordner nicht gefunden"},
    {ERROR_PATH_NOT_FOUND, "Der Ordner wurde nicht gefunden"},
    {ERROR_INVALID_DRIVE, "Das Laufwerk gibt es nicht"},
    {ERROR_ACCESS_DENIED, "Keine Berechtigung"},
    {ERROR_NETWORK_ACCESS_DENIED, "Keine Berechtigung auf dem Netzlaufwerk"},
    {ERROR_WRITE_PROTECT, "Der Datenträger ist schreibgeschützt"},
    {ERROR_DISK_FULL, "Auf dem Datenträger ist kein Platz mehr"},
    {ERROR_HANDLE_DISK_FULL, "Auf dem Datenträger ist kein Platz mehr"},
    {ERROR_NOT_READY, "Das Laufwerk ist nicht bereit"},
    {ERROR_BAD_NETPATH, "Der Netzwerkpfad wurde nicht gefunden"},
    {ERROR_BAD_NET_NAME, "Der Netzwerkpfad wurde nicht gefunden"},
    {ERROR_NETNAME_DELETED, "Die Verbindung zum Netzlaufwerk ist unterbrochen"},
    {ERROR_UNEXP_NET_ERR, "Die Verbindung zum Netzlaufwerk ist unterbrochen"},
    // A network share that stopped answering during a write (the "semaphore" is the system's).
    {ERROR_SEM_TIMEOUT, "Zeitüberschreitung: Das Netzlaufwerk antwortet nicht"},
    {ERROR_INVALID_NAME, "Der Datei- oder Ordnername ist ungültig"},
    {ERROR_BAD_PATHNAME, "Der Datei- oder Ordnername ist ungültig"},
    {ERROR_FILENAME_EXCED_RANGE, "Der Dateiname ist zu lang"},
    {ERROR_DIRECTORY, "Das ist kein Ordner"},
    {ERROR_FILE_EXISTS, "Die Datei existiert bereits"},
    {ERROR_ALREADY_EXISTS, "Die Datei existiert bereits"},
    {ERROR_TOO_MANY_OPEN_FILES, "Zu viele offene Dateien"},
    {ERROR_NOT_ENOUGH_MEMORY, "Nicht genügend Arbeitsspeicher"},
    {ERROR_OUTOFMEMORY, "Nicht genügend Arbeitsspeicher"},
    {ERROR_CRC, "Ein-/Ausgabefehler"},
    {ERROR_READ_FAULT, "Ein-/Ausgabefehler"},
    {ERROR_WRITE_FAULT, "Ein-/Ausgabefehler"},
    {ERROR_IO_DEVICE, "Ein-/Ausgabefehler"},
    {ERROR_INVALID_PARAMETER, "Ungültiges Argument"},
};

}  // namespace

std::string describe_windows_error(unsigned long code) {
    for (const WindowsErrorText& known : WINDOWS_ERROR_TEXTS)
        if (known.code == code) return known.text;
    return system_message(code);
}

std::string describe_c_file_error(int error_number) {
    // The C library maps several system errors onto EACCES (a sharing violation among them) and
    // keeps the system's own code in _doserrno.
    const unsigned long code = _doserrno;
    if (code != 0) return describe_windows_error(code);
    return describe_errno(error_number);
}

}  // namespace kalvero
