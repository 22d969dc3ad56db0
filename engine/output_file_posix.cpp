// The output file on POSIX systems: descriptors, rename(2), fsync(2) and signal handlers.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "engine/error.h"
#include "engine/output_file.h"
#include "engine/paths.h"

namespace fs = std::filesystem;

namespace kalvero {

namespace {

// A file descriptor, closed at the end of its scope.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    /// Closes and returns the error that close reports (a network file system may report a
    /// failed write only here), or 0.
    int close_checked() noexcept {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int fd_ = -1;
};

// ---------------------------------------------------------------------------------------------
// Signals. Ctrl+C, a closed terminal window and a termination request end the program; before
// they do, the temporary file is removed. The handler uses only async-signal-safe calls: it
// removes the file by its folder's descriptor and short name, puts the earlier action back and
// raises the signal again, so that the program ends (or not) exactly as it would have without us.

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];

struct PendingTemporary {
    volatile std::sig_atomic_t armed = 0;
    int folder = -1;
    char name[32] = {};
    struct sigaction previous[SIGNAL_COUNT] = {};
    bool installed[SIGNAL_COUNT] = {};
};

PendingTemporary pending;

void remove_temporary_on_signal(int signal_number) {
    const int saved_errno = errno;
    if (pending.armed) {
        ::unlinkat(pending.folder, pending.name, 0);
        pending.armed = 0;
    }
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
        if (CLEANUP_SIGNALS[i] == signal_number && pending.installed[i]) {
            ::sigaction(signal_number, &pending.previous[i], nullptr);
            pending.installed[i] = false;
        }
    }
    ::raise(signal_number);
    errno = saved_errno;
}

// Holds back the three signals for as long as it lives: they arrive when it ends.
class SignalsHeld {
public:
    SignalsHeld() noexcept {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_{};
};

// Registers the temporary file for removal on a signal; false when another one is registered.
bool arm_removal(int folder, const std::string& name) {
    if (pending.armed || name.size() >= sizeof pending.name) return false;
    const SignalsHeld held;
    std::memcpy(pending.name, name.c_str(), name.size() + 1);
    pending.folder = folder;
    pending.armed = 1;
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
        struct sigaction current {};
        ::sigaction(CLEANUP_SIGNALS[i], nullptr, &current);
        // A signal the caller ignores (nohup) stays ignored.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporary_on_signal;
        sigemptyset(&action.sa_mask);
        for (const int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        pending.installed[i] = ::sigaction(CLEANUP_SIGNALS[i], &action, &pending.previous[i]) == 0;
    }
    return true;
}

void disarm_removal() noexcept {
    const SignalsHeld held;
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
        if (pending.installed[i]) ::sigaction(CLEANUP_SIGNALS[i], &pending.previous[i], nullptr);
        pending.installed[i] = false;
    }
    pending.armed = 0;
}

// ---------------------------------------------------------------------------------------------
// Writing.

// Writes all bytes, at the descriptor's position when `offset` is negative; returns 0 or errno.
int write_all(int fd, const char* data, std::size_t size, off_t offset = -1) noexcept {
    while (size > 0) {
        const ssize_t written = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor that the shell handed over in non-blocking mode: wait until it takes more.
                pollfd ready{fd, POLLOUT, 0};
                ::poll(&ready, 1, -1);
                continue;
            }
            return errno;
        }
        if (written == 0) return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
        if (offset >= 0) offset += written;
    }
    return 0;
}

// fsync that counts "this kind of file cannot be flushed" (a pipe, some devices) as done.
int flush_to_disk(int fd) noexcept {
    if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return 0;
    return errno;
}

// ---------------------------------------------------------------------------------------------
// Names.

const char* const TEMPORARY_PREFIX = ".kalvero-";

// A short name: a long output name never pushes it past the limit of 255 bytes.
std::string temporary_name(std::mt19937_64& random) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string name = TEMPORARY_PREFIX;
    std::uint64_t bits = random();
    for (int i = 0; i < 10; ++i, bits >>= 4) name += HEX[bits & 0xF];
    return name + ".tmp";
}

// The descriptor that a name stands for: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N and
// /proc/self/fd/N name a descriptor the program already holds; -1 for every other name.
int named_descriptor(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (path.size() <= prefix.size() || path.size() > prefix.size() + 9 || path.rfind(prefix, 0) != 0) continue;
        int number = 0;
        for (std::size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            number = number * 10 + (path[i] - '0');
        }
        return number;
    }
    return -1;
}

std::string descriptor_name(int number) {
    switch (number) {
        case 0: return "Die Standardeingabe";
        case 1: return "Die Standardausgabe";
        case 2: return "Die Standardfehlerausgabe";
        default: return "Der Dateideskriptor " + std::to_string(number);
    }
}

// The path under which the system reached an open file, for a target named through a link;
// empty where the system does not tell (no /proc) or the path no longer leads to that file.
fs::path path_of_open_file(int fd, const struct stat& info) {
#ifdef __linux__
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return {};
    fs::path path(std::string(buffer, static_cast<std::size_t>(length)));
    struct stat found {};
    if (::stat(path.c_str(), &found) != 0 || found.st_dev != info.st_dev || found.st_ino != info.st_ino) return {};
    return path;
#else
    (void)fd;
    (void)info;
    return {};
#endif
}

// True when the file carries extended attributes (access lists, labels, user data) that a new
// file made by rename would not have.
bool has_extended_attributes(int fd) {
#ifdef __linux__
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    return size != 0;  // unknown (-1) counts as present: writing in place keeps them in any case
#else
    (void)fd;
    return false;
#endif
}

// ---------------------------------------------------------------------------------------------
// Messages about folders and links, naming the real cause.

std::string shown_folder(const fs::path& folder) { return folder.empty() ? "." : path_text(folder); }

std::string folder_unusable(const fs::path& folder, int error) {
    const std::string shown = "„" + shown_folder(folder) + "“";
    switch (error) {
        case ENOENT: return "Der Ordner " + shown + " existiert nicht";
        case EACCES: return "Der Ordner " + shown + " ist nicht zugänglich (Keine Berechtigung)";
        case ENAMETOOLONG: return "Der Pfad des Ordners " + shown + " ist zu lang";
        case ENOTDIR: {
            struct stat info {};
            if (::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
                return shown + " ist kein Ordner";
            return "Ein Teil des Pfades " + shown + " ist kein Ordner";
        }
        default: return "Der Ordner " + shown + " lässt sich nicht öffnen (" + describe_errno(error) + ")";
    }
}

// The folder on the way to `path` that may not be searched, or empty.
fs::path folder_without_search_permission(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0)
            return ::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0 ? folder : fs::path();
        if (folder == folder.parent_path()) break;
    }
    return {};
}

// A link in a folder that everyone may write to (like /tmp), made by someone else than the caller
// and the folder's owner: the system's link protection refuses to follow it.
bool is_protected_link(const fs::path& link, const struct stat& link_info) {
    const fs::path folder = link.parent_path().empty() ? fs::path(".") : link.parent_path();
    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0) return false;
    const bool shared_sticky = (folder_info.st_mode & S_ISVTX) && (folder_info.st_mode & S_IWOTH);
    return shared_sticky && link_info.st_uid != ::geteuid() && link_info.st_uid != folder_info.st_uid;
}

std::string open_failure(const fs::path& target, int error) {
    struct stat link_info {};
    const bool is_link = ::lstat(target.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
    struct stat info {};
    const bool exists = ::stat(target.c_str(), &info) == 0;
    switch (error) {
        case EACCES:
            if (is_link && is_protected_link(target, link_info))
                return "Das System folgt dieser symbolischen Verknüpfung nicht: Sie gehört einem anderen Benutzer "
                       "und liegt in einem Ordner, in den alle schreiben dürfen (Schutz vor untergeschobenen "
                       "Verknüpfungen)";
            if (exists) return "Die vorhandene Datei lässt sich nicht überschreiben (Keine Berechtigung)";
            if (const fs::path blocked = folder_without_search_permission(target); !blocked.empty())
                return folder_unusable(blocked, EACCES);
            return describe_errno(error);
        case ENXIO:
            if (exists && S_ISSOCK(info.st_mode)) return "Das ist ein Socket, keine Datei";
            return describe_errno(error);
        case ENOTDIR: return folder_unusable(target.parent_path(), error);
        default: return describe_errno(error);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct OutputFile::State {
    enum class Way {
        Rename,          // the temporary file replaces the target, or becomes the new file
        OverExisting,    // the finished output is written over the existing file
        IntoDescriptor,  // a descriptor or a device: the finished output is written into it
    };
    Way way = Way::Rename;
    Descriptor target;  // the existing file, device or descriptor
    struct stat target_info {};
    bool existed = false;
    bool created_through_link = false;

    Descriptor folder;  // the folder that the rename happens in
    bool folder_flushable = false;
    std::string final_name;
    Descriptor temporary;
    std::string temporary_name;
    bool removal_armed = false;
    bool owner_kept = true;  // the temporary file has the target's owner and group

    std::string staged;  // the output where it is not in a temporary file
    bool committed = false;
    bool keep_temporary = false;
};

namespace {

using State = OutputFile::State;

// Opens the folder for the rename; false with errno set when it cannot be opened.
bool open_folder(State& s, const fs::path& folder) {
    const char* name = folder.empty() ? "." : folder.c_str();
    s.folder = Descriptor(::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    s.folder_flushable = static_cast<bool>(s.folder);
#ifdef O_PATH
    // A folder that may be written to but not listed still takes the rename; it just cannot be
    // flushed on its own.
    if (!s.folder && errno == EACCES) s.folder = Descriptor(::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC));
#endif
    return static_cast<bool>(s.folder);
}

// Creates the temporary file in the open folder; returns 0 or errno.
int create_temporary(State& s, mode_t mode) {
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^
                           static_cast<std::uint64_t>(::getpid()));
    // Held signals: one that comes while the file is made is handled once it is registered.
    const SignalsHeld held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_name(random);
        const int fd = ::openat(s.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            s.temporary = Descriptor(fd);
            s.temporary_name = std::move(name);
            s.removal_armed = arm_removal(s.folder.get(), s.temporary_name);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

void remove_temporary(State& s) noexcept {
    if (s.temporary_name.empty()) return;
    s.temporary.reset();
    if (!s.keep_temporary) ::unlinkat(s.folder.get(), s.temporary_name.c_str(), 0);
    if (s.removal_armed) disarm_removal();
    s.removal_armed = false;
    s.temporary_name.clear();
}

// An existing regular file: a temporary file beside it where one can be made, with the file's
// owner and group where the caller may give them; else the output waits in memory.
void prepare_existing(State& s, const fs::path& target) {
    s.existed = true;
    s.way = State::Way::Rename;
    fs::path real = target;
    struct stat link_info {};
    if (::lstat(target.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode))
        real = path_of_open_file(s.target.get(), s.target_info);
    if (real.empty() || real.filename().empty() || !open_folder(s, real.parent_path()) ||
        create_temporary(s, s.target_info.st_mode & 0777) != 0) {
        s.way = State::Way::OverExisting;
        return;
    }
    s.final_name = real.filename().native();
    struct stat made {};
    if (::fstat(s.temporary.get(), &made) != 0) {
        s.owner_kept = false;
    } else if (made.st_uid != s.target_info.st_uid || made.st_gid != s.target_info.st_gid) {
        s.owner_kept = ::fchown(s.temporary.get(), s.target_info.st_uid, s.target_info.st_gid) == 0;
    }
}

// A name that does not exist yet: a temporary file in its folder that becomes the new file. A
// link to a file that does not exist yet has the system create that file where the link points,
// unless its link protection forbids following the link.
void prepare_new(State& s, const fs::path& target, const fs::path& shown) {
    struct stat link_info {};
    if (::lstat(target.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
        s.target = Descriptor(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
        if (!s.target) fail_writing(shown, open_failure(target, errno));
        ::fstat(s.target.get(), &s.target_info);
        s.created_through_link = s.target_info.st_size == 0;
        s.existed = true;
        s.way = S_ISREG(s.target_info.st_mode) ? State::Way::OverExisting : State::Way::IntoDescriptor;
        return;
    }
    const fs::path folder = target.parent_path();
    if (!open_folder(s, folder)) fail_writing(shown, folder_unusable(folder, errno));
    s.final_name = target.filename().native();
    if (const int error = create_temporary(s, 0666); error != 0)
        fail_writing(shown, "Im Ordner „" + shown_folder(folder) + "“ kann keine Datei angelegt werden (" +
                                describe_errno(error) + ")");
}

void open_named_descriptor(State& s, int number, const fs::path& shown) {
    const int flags = ::fcntl(number, F_GETFL);
    if (flags < 0) fail_writing(shown, descriptor_name(number) + " ist nicht geöffnet");
    if ((flags & O_ACCMODE) == O_RDONLY)
        fail_writing(shown, descriptor_name(number) + " ist nicht zum Schreiben geöffnet");
    s.target = Descriptor(::fcntl(number, F_DUPFD_CLOEXEC, 3));
    if (!s.target) fail_writing(shown, describe_errno(errno));
    ::fstat(s.target.get(), &s.target_info);
    s.way = State::Way::IntoDescriptor;
}

// Puts the temporary file in place by rename, flushed to the disk with its folder; false when a
// rename would lose something of the existing file or the system refuses it for this file.
bool replace_by_rename(State& s, const fs::path& shown) {
    const int temporary = s.temporary.get();
    if (s.existed) {
        struct stat now {};
        if (::fstat(s.target.get(), &now) != 0 || now.st_nlink > 1 || !s.owner_kept ||
            has_extended_attributes(s.target.get()))
            return false;
        // Set-id bits go on only now, after every write (a write would clear them), and only where the
        // system lets the caller set them; otherwise the file is written over instead.
        const mode_t wanted = now.st_mode & 07777;
        struct stat made {};
        if (::fchmod(temporary, wanted) != 0 || ::fstat(temporary, &made) != 0 || (made.st_mode & 07777) != wanted ||
            made.st_uid != now.st_uid || made.st_gid != now.st_gid) {
            ::fchmod(temporary, wanted & 0777);
            return false;
        }
    }
    if (const int error = flush_to_disk(temporary); error != 0) fail_writing(shown, describe_errno(error));
    if (::renameat(s.folder.get(), s.temporary_name.c_str(), s.folder.get(), s.final_name.c_str()) != 0) {
        const int error = errno;
        // A file mounted on its own (as container tools do) or one the sticky bit protects.
        if (s.existed && (error == EBUSY || error == EXDEV || error == EPERM || error == EACCES)) return false;
        fail_writing(shown, describe_errno(error));
    }
    s.temporary_name.clear();
    if (s.removal_armed) disarm_removal();
    s.removal_armed = false;
    s.temporary.reset();
    if (s.folder_flushable) {
        if (const int error = flush_to_disk(s.folder.get()); error != 0)
            fail_writing(shown, "Sie wurde ersetzt, aber ihr Ordner ließ sich nicht auf den Datenträger schreiben (" +
                                    describe_errno(error) + ")");
    }
    return true;
}

// Copies the finished output from the temporary file or from memory over the existing file.
int copy_output(State& s, std::size_t size) {
    if (!s.temporary) return write_all(s.target.get(), s.staged.data(), s.staged.size(), 0);
    std::string chunk(std::size_t{1} << 20, '\0');
    for (off_t at = 0; static_cast<std::size_t>(at) < size;) {
        const ssize_t got = ::pread(s.temporary.get(), chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;
        if (const int error = write_all(s.target.get(), chunk.data(), static_cast<std::size_t>(got), at); error != 0)
            return error;
        at += got;
    }
    return 0;
}

// Writes the finished output over the existing file: the way that keeps owner, group, permissions,
// links and attributes, at the price that a failure of the write itself leaves the file damaged.
void write_over_existing(State& s, const fs::path& shown) {
    struct stat staged_info {};
    const std::size_t size = s.temporary && ::fstat(s.temporary.get(), &staged_info) == 0
                                 ? static_cast<std::size_t>(staged_info.st_size)
                                 : s.staged.size();
    // Ctrl+C waits until the file is whole again.
    const SignalsHeld held;
#ifdef __linux__
    // Reserving the space first lets a full disk or quota fail before the older content is touched.
    if (size > 0 && ::fallocate(s.target.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        fail_writing(shown, describe_errno(errno));
#endif
    int error = copy_output(s, size);
    if (error == 0 && ::ftruncate(s.target.get(), static_cast<off_t>(size)) != 0) error = errno;
    if (error == 0) error = flush_to_disk(s.target.get());
    if (error == 0) error = s.target.close_checked();
    if (error != 0) {
        std::string reason =
            describe_errno(error) + ". Die ältere Datei ist dabei vielleicht nur zum Teil überschrieben worden";
        if (s.temporary) {
            s.keep_temporary = true;
            reason += "; die vollständige Ausgabe liegt in „" + s.temporary_name + "“ im selben Ordner";
        }
        fail_writing(shown, reason);
    }
}

void put_into_descriptor(State& s, const fs::path& shown) {
    int error = write_all(s.target.get(), s.staged.data(), s.staged.size());
    if (error == 0 && S_ISREG(s.target_info.st_mode)) error = flush_to_disk(s.target.get());
    if (error == 0) error = s.target.close_checked();
    if (error != 0) fail_writing(shown, describe_errno(error));
}

void remove_created_file(State& s) noexcept {
    if (!s.created_through_link || !s.target) return;
    struct stat info {};
    if (::fstat(s.target.get(), &info) != 0) return;
    const fs::path path = path_of_open_file(s.target.get(), info);
    if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

OutputFile::OutputFile(const fs::path& target) : target_(target), state_(std::make_unique<State>()) {
    if (target.empty())
        throw KonverterError("Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie angegeben.");
    State& s = *state_;
    if (const int number = named_descriptor(path_text(target.lexically_normal())); number >= 0) {
        open_named_descriptor(s, number, target_);
        return;
    }
    // No O_NOFOLLOW: links are the system's to follow, with its protections.
    s.target = Descriptor(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!s.target) {
        const int error = errno;
        if (error != ENOENT) fail_writing(target_, open_failure(target, error));
        prepare_new(s, target, target_);
        return;
    }
    ::fstat(s.target.get(), &s.target_info);
    if (S_ISREG(s.target_info.st_mode))
        prepare_existing(s, target);
    else
        s.way = State::Way::IntoDescriptor;
}

OutputFile::~OutputFile() {
    State& s = *state_;
    if (!s.committed) remove_created_file(s);
    remove_temporary(s);
}

void OutputFile::write(std::string_view bytes) {
    State& s = *state_;
    if (bytes.empty()) return;
    if (!s.temporary) {
        s.staged.append(bytes);
        return;
    }
    if (const int error = write_all(s.temporary.get(), bytes.data(), bytes.size()); error != 0)
        fail_writing(target_, describe_errno(error));
}

void OutputFile::commit() {
    State& s = *state_;
    switch (s.way) {
        case State::Way::IntoDescriptor: put_into_descriptor(s, target_); break;
        case State::Way::Rename:
            if (!replace_by_rename(s, target_)) write_over_existing(s, target_);
            break;
        case State::Way::OverExisting: write_over_existing(s, target_); break;
    }
    s.committed = true;
    remove_temporary(s);
}

}  // namespace kalvero
