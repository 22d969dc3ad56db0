// What the error numbers of a POSIX system mean to the output file's ways: shared by the system's
// calls and by the system the tests keep in memory, so that both speak the same errors.

#include <cerrno>
#include <string>

#include "engine/files/output_file_system.h"
#include "engine/files/system_errors.h"

namespace kalvero::output_system {

std::string describe(Error error) { return describe_errno(error); }

// No errno is negative.
const Error LINK_REFUSED = -1;

bool means_no_space(Error error) {
#ifdef EDQUOT
    if (error == EDQUOT) return true;
#endif
    return error == ENOSPC || error == EFBIG;
}

Kind kind_of(Error error) {
    if (error == LINK_REFUSED) return Kind::LinkRefused;
    switch (error) {
        case ENOENT: return Kind::NotFound;
        case EACCES: return Kind::AccessDenied;
        case ENAMETOOLONG: return Kind::NameTooLong;
        case ENOTDIR: return Kind::NotAFolder;
        case ENXIO: return Kind::NoDevice;
        case EEXIST: return Kind::Exists;
        case EBADF: return Kind::NotOpen;
        case EBUSY: return Kind::Busy;
        default: return Kind::Other;
    }
}

const Error ALREADY_EXISTS = EEXIST;
const Error ACCESS_DENIED = EACCES;
const Error IO_ERROR = EIO;
const Error LOCKED = EWOULDBLOCK;
const bool HAS_DESCRIPTOR_NAMES = true;
const bool RENAMES_OPEN_FILES = true;

}  // namespace kalvero::output_system
