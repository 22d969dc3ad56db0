#include "engine/error.h"

#include <cerrno>

namespace kalvero {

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
        case ENAMETOOLONG: return "Der Dateiname ist zu lang";
        case ELOOP: return "Zu viele Ebenen symbolischer Verknüpfungen";
        case EMFILE:
        case ENFILE: return "Zu viele offene Dateien";
        case EFBIG: return "Die Datei ist zu groß";
        case EBUSY: return "Das Gerät oder die Datei ist belegt";
        case EINVAL: return "Ungültiges Argument";
        case ENOMEM: return "Nicht genügend Arbeitsspeicher";
#ifdef EDQUOT
        case EDQUOT: return "Das Speicherkontingent ist erschöpft";
#endif
#ifdef ETXTBSY
        case ETXTBSY: return "Die Datei wird gerade ausgeführt";
#endif
        default: return std::generic_category().message(error_number);
    }
}

std::string describe_error(const std::error_code& error) {
#ifdef _WIN32
    // On Windows the system category holds Windows error codes, not errno values.
    if (error.category() == std::system_category())
        return describe_windows_error(static_cast<unsigned long>(error.value()));
#endif
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return describe_errno(error.value());
    return error.message();
}

#ifndef _WIN32
std::string describe_c_file_error(int error_number) { return describe_errno(error_number); }
#endif

}  // namespace kalvero
