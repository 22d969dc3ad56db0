/*
 * Turns error numbers and std::error_code values into short German reasons that callers build into
 * their messages. The error_code path sorts by category first and hands errno values to the one
 * switch that holds the texts, so both routes give the same wording for the same cause.
 */
#include "engine/error.h"

#include <cerrno>

namespace kalvero {

// The texts carry no final full stop, because callers such as fail_reading put them after a colon
// and add it themselves. Zero has no case of its own and gives "Systemfehler Nummer 0".
std::string describe_errno(int error_number) {
    switch (error_number) {
        case ENOENT: return "Datei oder Ordner nicht gefunden";
        case EACCES: return "Keine Berechtigung";
        case EPERM: return "Vorgang nicht erlaubt";
        case ENOSPC: return "Auf dem Datenträger ist kein Platz mehr";
        case EROFS: return "Das Dateisystem ist schreibgeschützt";
        case EISDIR: return "Das ist ein Ordner";
        case ENOTDIR: return "Ein Teil des Pfades ist kein Ordner";
        case EIO: return "Ein-/Ausgabefehler";
        case ENAMETOOLONG: return "Der Pfad oder ein Name darin ist zu lang";
        case ELOOP: return "Zu viele Ebenen symbolischer Verknüpfungen (vielleicht eine Schleife)";
        // The limit of the process and that of the whole system share one text.
        case EMFILE:
        case ENFILE: return "Zu viele offene Dateien";
        case EFBIG: return "Die Datei ist zu groß";
        case EBUSY: return "Das Gerät oder die Datei ist belegt";
        case EINVAL: return "Ungültiges Argument";
        case ENOMEM: return "Nicht genügend Arbeitsspeicher";
        case EEXIST: return "Die Datei existiert bereits";
        case EBADF: return "Der Dateideskriptor ist nicht (zum Schreiben) geöffnet";
        case ENXIO: return "Kein solches Gerät und keine solche Adresse";
        case ENODEV: return "Kein solches Gerät";
        case EPIPE: return "Die Pipe ist geschlossen: niemand liest mehr";
        case ESPIPE: return "In dieser Datei kann nicht positioniert werden";
        case EXDEV: return "Die Datei liegt auf einem anderen Dateisystem";
        case EAGAIN: return "Die Datei ist vorübergehend nicht bereit";
        case EINTR: return "Der Vorgang wurde unterbrochen";
        case EMLINK: return "Zu viele Verknüpfungen";
        case EOVERFLOW: return "Die Datei ist für diesen Vorgang zu groß";
        case ENOTEMPTY: return "Der Ordner ist nicht leer";
#ifdef EDQUOT
        // This constant and the guarded ones below may be missing on a platform, where a bare case
        // would not compile.
        case EDQUOT: return "Das Speicherkontingent ist erschöpft";
#endif
#ifdef ETXTBSY
        case ETXTBSY: return "Die Datei wird gerade ausgeführt";
#endif
#ifdef ESTALE
        case ESTALE: return "Die Netzwerkdatei ist nicht mehr gültig";
#endif
#ifdef ETIMEDOUT
        case ETIMEDOUT: return "Zeitüberschreitung";
#endif
#ifdef ENOTSUP
        case ENOTSUP: return "Der Vorgang wird hier nicht unterstützt";
#endif
#ifdef ECONNRESET
        case ECONNRESET: return "Die Verbindung wurde zurückgesetzt";
#endif
#ifdef ENOTCONN
        case ENOTCONN: return "Keine Verbindung";
#endif
#ifdef EOPNOTSUPP
#if !defined(ENOTSUP) || EOPNOTSUPP != ENOTSUP
        // Where both names have the same value, as on Linux, a second case label for it would be a
        // compile error.
        case EOPNOTSUPP: return "Der Vorgang wird hier nicht unterstützt";
#endif
#endif
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
        // Needed only where the value differs from EAGAIN, since equal labels do not compile.
        case EWOULDBLOCK: return "Die Datei ist vorübergehend nicht bereit";
#endif
        // The number lets a helper look the cause up; the system's own text would be English.
        default: return "Systemfehler Nummer " + std::to_string(error_number);
    }
}

std::string describe_error(const std::error_code& error) {
#ifdef _WIN32
    // On Windows the system category holds Windows error codes, not errno values.
    if (error.category() == std::system_category())
        return describe_windows_error(static_cast<unsigned long>(error.value()));
#endif
    // Outside Windows the system category holds errno values too, so ENOENT from either category
    // gives "Datei oder Ordner nicht gefunden".
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return describe_errno(error.value());
    // Other categories number their errors in their own way, so reading the value as errno could
    // name a wrong cause.
    return error.message();
}

#ifndef _WIN32
// Here errno alone carries the reason, so callers must pass it on before another call can
// overwrite it.
std::string describe_c_file_error(int error_number) { return describe_errno(error_number); }
#endif

}  // namespace kalvero
