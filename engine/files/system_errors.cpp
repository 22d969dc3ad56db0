/*
 * Turns errno values and std::error_code objects into the reason texts that callers build into
 * their own messages. An error code is sorted by its category first, because the same number means
 * different things in different categories. Errno values then go through a table that is searched
 * from top to bottom, with a numbered text for whatever it lacks. Nothing here keeps state or
 * reads errno itself, so a caller has to pass the value on before another call overwrites it.
 */
#include "engine/files/system_errors.h"

#include <cerrno>

namespace kalvero {

namespace {

struct ErrnoText {
    int error_number;
    // Without a full stop at the end, because fail_reading adds one after the reason.
    const char* text;
};

// The German texts of the errors a file operation meets. Where two names share a number (EAGAIN
// and EWOULDBLOCK, ENOTSUP and EOPNOTSUPP on Linux) the first entry answers.
constexpr ErrnoText ERRNO_TEXTS[] = {
    {ENOENT, "Datei oder Ordner nicht gefunden"},
    {EACCES, "Keine Berechtigung"},
    {EPERM, "Vorgang nicht erlaubt"},
    {ENOSPC, "Auf dem Datenträger ist kein Platz mehr"},
    {EROFS, "Das Dateisystem ist schreibgeschützt"},
    {EISDIR, "Das ist ein Ordner"},
    {ENOTDIR, "Ein Teil des Pfades ist kein Ordner"},
    {EIO, "Ein-/Ausgabefehler"},
    {ENAMETOOLONG, "Der Pfad oder ein Name darin ist zu lang"},
    {ELOOP, "Zu viele Ebenen symbolischer Verknüpfungen (vielleicht eine Schleife)"},
    {EMFILE, "Zu viele offene Dateien"},
    {ENFILE, "Zu viele offene Dateien"},
    {EFBIG, "Die Datei ist zu groß"},
    {EBUSY, "Das Gerät oder die Datei ist belegt"},
    {EINVAL, "Ungültiges Argument"},
    {ENOMEM, "Nicht genügend Arbeitsspeicher"},
    {EEXIST, "Die Datei existiert bereits"},
    {EBADF, "Der Dateideskriptor ist nicht (zum Schreiben) geöffnet"},
    {ENXIO, "Kein solches Gerät und keine solche Adresse"},
    {ENODEV, "Kein solches Gerät"},
    {EPIPE, "Die Pipe ist geschlossen: niemand liest mehr"},
    {ESPIPE, "In dieser Datei kann nicht positioniert werden"},
    {EXDEV, "Die Datei liegt auf einem anderen Dateisystem"},
    {EAGAIN, "Die Datei ist vorübergehend nicht bereit"},
    {EINTR, "Der Vorgang wurde unterbrochen"},
    {EMLINK, "Zu viele Verknüpfungen"},
    {EOVERFLOW, "Die Datei ist für diesen Vorgang zu groß"},
    {ENOTEMPTY, "Der Ordner ist nicht leer"},
#ifdef EDQUOT
    {EDQUOT, "Das Speicherkontingent ist erschöpft"},
#endif
#ifdef ETXTBSY
    {ETXTBSY, "Die Datei wird gerade ausgeführt"},
#endif
#ifdef ESTALE
    {ESTALE, "Die Netzwerkdatei ist nicht mehr gültig"},
#endif
#ifdef ETIMEDOUT
    {ETIMEDOUT, "Zeitüberschreitung"},
#endif
#ifdef ENOTSUP
    {ENOTSUP, "Der Vorgang wird hier nicht unterstützt"},
#endif
#ifdef EOPNOTSUPP
    {EOPNOTSUPP, "Der Vorgang wird hier nicht unterstützt"},
#endif
#ifdef ECONNRESET
    {ECONNRESET, "Die Verbindung wurde zurückgesetzt"},
#endif
#ifdef ENOTCONN
    {ENOTCONN, "Keine Verbindung"},
#endif
#ifdef EWOULDBLOCK
    {EWOULDBLOCK, "Die Datei ist vorübergehend nicht bereit"},
#endif
};

}  // namespace

// Returns a text for any number: one without an entry, such as 0, gives "Systemfehler Nummer 0".
std::string describe_errno(int error_number) {
    for (const ErrnoText& entry : ERRNO_TEXTS)
        if (entry.error_number == error_number) return entry.text;
    // The number lets a helper look the cause up; the system's own text would be English.
    return "Systemfehler Nummer " + std::to_string(error_number);
}

std::string describe_error(const std::error_code& error) {
#ifdef _WIN32
    // On Windows the system category holds Windows error codes, not errno values.
    if (error.category() == std::system_category())
        return describe_windows_error(static_cast<unsigned long>(error.value()));
#endif
    // Outside Windows both categories carry errno values, so one table serves both. On Windows the
    // system category has returned above, and only generic codes get here.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return describe_errno(error.value());
    // Codes of other categories have numbers of their own, which the errno table would match by
    // chance to a wrong text.
    return error.message();
}

#ifndef _WIN32
// Here errno is the only source of the reason. The guard leaves Windows to the definition that
// looks at _doserrno first.
std::string describe_c_file_error(int error_number) { return describe_errno(error_number); }
#endif

}  // namespace kalvero
