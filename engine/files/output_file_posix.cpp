// What the output file needs from a POSIX system: thin calls of open(2), fstat(2), pwrite(2),
// fallocate(2), flock(2), renameat(2), fsync(2) and their relatives.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/output_file_system.h"

namespace fs = std::filesystem;

namespace kalvero::output_system {

namespace {

// The error of a call that returns 0, or -1 with the reason in errno.
Error error_of(int result) noexcept { return result == 0 ? 0 : errno; }

}  // namespace

Error close_native(Native native, bool checked) noexcept {
    return ::close(native) == 0 || !checked || errno == EINTR ? 0 : errno;
}

namespace {

void fill(const struct stat& info, FileStatus& status) {
    status.regular = S_ISREG(info.st_mode);
    status.folder = S_ISDIR(info.st_mode);
    status.socket = S_ISSOCK(info.st_mode);
    status.link = S_ISLNK(info.st_mode);
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.inode = static_cast<std::uint64_t>(info.st_ino);
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.links = static_cast<std::uint64_t>(info.st_nlink);
    status.mode = static_cast<unsigned>(info.st_mode & 07777);
    status.owner = info.st_uid;
    status.group = info.st_gid;
}

const char* name_of(const fs::path& path) { return path.empty() ? "." : path.c_str(); }

}  // namespace

Error status_of(const Handle& file, FileStatus& status) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return errno;
    fill(info, status);
    return 0;
}

Error status_in(const Folder& folder, const std::string& name, FileStatus& status) {
    struct stat info {};
    if (::fstatat(folder.handle.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    fill(info, status);
    return 0;
}

Error status_at(const fs::path& path, FileStatus& status) {
    struct stat info {};
    if (::stat(name_of(path), &info) != 0) return errno;
    fill(info, status);
    return 0;
}

std::uint64_t effective_user() noexcept { return ::geteuid(); }
bool effective_user_is_privileged() noexcept { return ::geteuid() == 0; }
const std::uint64_t ADMINISTRATOR = 0;

std::string user_name(std::uint64_t user) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(user);
}

std::string group_name(std::uint64_t group) {
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(static_cast<gid_t>(group), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(group);
}

bool user_in_group(std::uint64_t user, std::uint64_t group) {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    std::vector<gid_t> groups(256);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
    return std::find(groups.begin(), groups.begin() + count, static_cast<gid_t>(group)) != groups.begin() + count;
}

namespace {

// O_CREAT: the system's rules for files and FIFOs planted in shared sticky folders apply to opening
// with it, as they do to the shell's ">". O_NONBLOCK: a FIFO without a reader fails at once
// (ENXIO) instead of waiting for one.
constexpr int WRITE_FLAGS = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The opened file, back in blocking mode for its writes.
Error opened_for_writing(Handle& file, Handle opened) {
    if (!opened) return errno;
    const int flags = ::fcntl(opened.get(), F_GETFL);
    if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    file = std::move(opened);
    return 0;
}

// Follows the link `name` in the folder where its owner allows: the link is read through a
// descriptor of its own, so that the owner checked is the owner of the link followed.
Error follow_link(int folder, const char* name, Handle& file, LinkOwnerRule may_follow, bool name_given,
                  std::uint64_t& link_owner, bool& created) {
    const Handle link(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!link || ::fstat(link.get(), &info) != 0) return errno;
    if (!S_ISLNK(info.st_mode)) return EAGAIN;  // replaced by a file since: opened as a file
    // The system's protection of links in shared sticky folders speaks first: following the link
    // by its name makes the system check it.
    const Handle probe(::openat(folder, name, O_PATH | O_CLOEXEC));
    if (!probe && (errno == EACCES || errno == ELOOP)) return errno;
    link_owner = info.st_uid;
    if (!may_follow(info.st_uid, name_given)) return LINK_REFUSED;
    char text[PATH_MAX];
    const ssize_t length = ::readlinkat(link.get(), "", text, sizeof text - 1);
    if (length < 0) return errno;
    text[length] = '\0';
    // Relative to the link's folder, as the system reads a link; further links are the system's.
    created = opened_for_writing(file, Handle(::openat(folder, text, WRITE_FLAGS | O_EXCL, 0666))) == 0;
    return created ? 0 : opened_for_writing(file, Handle(::openat(folder, text, WRITE_FLAGS, 0666)));
}

}  // namespace

Error open_folder(const fs::path& path, Folder& folder) {
    folder.path = path;
    folder.handle = Handle(::open(name_of(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folder.flushable = static_cast<bool>(folder.handle);
    // A folder that may be written to but not listed still takes the rename; it just cannot be
    // flushed on its own.
    if (!folder.handle && errno == EACCES)
        folder.handle = Handle(::open(name_of(path), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.handle ? 0 : errno;
}

Error open_in(const Folder& folder, const std::string& name, Handle& file, LinkOwnerRule may_follow, bool name_given,
              std::uint64_t& link_owner, bool& created) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const Error error = opened_for_writing(
            file, Handle(::openat(folder.handle.get(), name.c_str(), WRITE_FLAGS | O_NOFOLLOW, 0666)));
        if (error != ELOOP) return error;
        const Error followed =
            follow_link(folder.handle.get(), name.c_str(), file, may_follow, name_given, link_owner, created);
        if (followed != EAGAIN) return followed;
    }
    return ELOOP;
}

Error create_in(const Folder& folder, const std::string& name, unsigned mode, Handle& file) {
    file = Handle(::openat(folder.handle.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           static_cast<mode_t>(mode)));
    return file ? 0 : errno;
}

Error duplicate_descriptor(int number, Handle& copy) {
    const int flags = ::fcntl(number, F_GETFL);
    if (flags < 0) return errno;
    if ((flags & O_ACCMODE) == O_RDONLY) return EACCES;
    copy = Handle(::fcntl(number, F_DUPFD_CLOEXEC, 3));
    return copy ? 0 : errno;
}

fs::path path_of(const Handle& file) {
#ifdef __linux__
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(file.get());
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return {};
    return fs::path(std::string(buffer, static_cast<std::size_t>(length)));
#else
    (void)file;
    return {};
#endif
}

fs::path system_temporary_folder() { return "/tmp"; }

fs::path path_through(const Folder& folder, const fs::path& name) {
#ifdef __linux__
    // The descriptor's entry in /proc leads to the opened folder itself, wherever it now is.
    const fs::path through = "/proc/self/fd/" + std::to_string(folder.handle.get());
    if (folder.handle && ::access(through.c_str(), F_OK) == 0) return through / name;
#endif
    return folder.path / name;
}

#ifdef __linux__
namespace {

// The bytes a call of the flistxattr/fgetxattr kind gives, asked for their size first (most files
// have no attributes, and room made for the largest would be cleared on every save); nothing where
// they cannot be read, with errno saying why. Bytes that grew between the two calls (ERANGE) count
// as unreadable too: the file is then written in place, which keeps them whatever they are.
template <class Read>
std::optional<std::string> attribute_bytes(Read read) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const ssize_t got = size == 0 ? 0 : read(bytes.data(), bytes.size());
    if (got < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

// The attribute names of a file, each ended by a zero byte; nothing where they cannot be read.
std::optional<std::string> attribute_names(int fd) {
    std::optional<std::string> names =
        attribute_bytes([fd](char* to, std::size_t size) { return ::flistxattr(fd, to, size); });
    if (!names && errno == ENOTSUP) return std::string();
    return names;
}

// One attribute's value; nothing where it cannot be read.
std::optional<std::string> attribute_value(int fd, const char* name) {
    return attribute_bytes([fd, name](char* to, std::size_t size) { return ::fgetxattr(fd, name, to, size); });
}

}  // namespace
#endif

bool same_attributes(const Handle& a, const Handle& b) {
#ifdef __linux__
    // An attribute that cannot be read counts as different: writing in place keeps it in any case.
    const std::optional<std::string> names = attribute_names(a.get());
    if (!names || names != attribute_names(b.get())) return false;
    for (std::size_t at = 0; at < names->size(); at = names->find('\0', at) + 1) {
        const char* name = names->c_str() + at;
        const std::optional<std::string> value = attribute_value(a.get(), name);
        if (!value || value != attribute_value(b.get(), name)) return false;
    }
    return true;
#else
    (void)a;
    (void)b;
    return true;
#endif
}

bool overwrite_needs_space(const Handle& file) {
#ifdef __linux__
    // Where fstatfs fails, the zeroed type counts as no copy-on-write: the copy of an output held in
    // memory is then made only after a failed write.
    struct statfs info {};
    ::fstatfs(file.get(), &info);
    // The copy-on-write file systems by their magic numbers: btrfs, ZFS, bcachefs.
    constexpr unsigned long COPY_ON_WRITE[] = {BTRFS_SUPER_MAGIC, 0x2fc12fc1, 0xca451a4e};
    const auto type = static_cast<unsigned long>(info.f_type);
    return std::find(std::begin(COPY_ON_WRITE), std::end(COPY_ON_WRITE), type) != std::end(COPY_ON_WRITE);
#else
    (void)file;
    return true;
#endif
}

bool may_search(const fs::path& folder) { return ::faccessat(AT_FDCWD, name_of(folder), X_OK, AT_EACCESS) == 0; }

namespace {

// Writes all bytes, at `offset` or, where there is none, at the descriptor's position.
Error write_bytes(int fd, std::string_view bytes, std::optional<off_t> offset,
                  std::uint64_t* written_in_all = nullptr) noexcept {
    if (written_in_all != nullptr) *written_in_all = 0;
    while (!bytes.empty()) {
        const ssize_t written =
            offset ? ::pwrite(fd, bytes.data(), bytes.size(), *offset) : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor that the shell handed over in non-blocking mode: wait until it takes more.
                pollfd ready{};
                ready.fd = fd;
                ready.events = POLLOUT;
                ::poll(&ready, 1, -1);  // should the wait fail, the write is simply tried again
                continue;
            }
            return errno;
        }
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        if (offset) *offset += written;
        if (written_in_all != nullptr) *written_in_all += static_cast<std::uint64_t>(written);
    }
    return 0;
}

}  // namespace

Error write_all(const Handle& file, std::string_view bytes) noexcept {
    return write_bytes(file.get(), bytes, std::nullopt);
}

Error write_at(const Handle& file, std::string_view bytes, std::uint64_t offset, std::uint64_t* written) noexcept {
    return write_bytes(file.get(), bytes, static_cast<off_t>(offset), written);
}

Error read_at(const Handle& file, char* data, std::size_t size, std::uint64_t offset, std::size_t& got) noexcept {
    for (;;) {
        const ssize_t read = ::pread(file.get(), data, size, static_cast<off_t>(offset));
        if (read >= 0) {
            got = static_cast<std::size_t>(read);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

std::uint64_t file_size_limit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

Error write_position(const Handle& file, std::uint64_t& position) noexcept {
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags == -1) return errno;
    if ((flags & O_APPEND) != 0) {
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) return errno;
        position = static_cast<std::uint64_t>(status.st_size);
        return 0;
    }
    const off_t offset = ::lseek(file.get(), 0, SEEK_CUR);
    if (offset == -1) return errno;
    position = static_cast<std::uint64_t>(offset);
    return 0;
}

Error reserve(const Handle& file, std::uint64_t size) noexcept {
#ifdef __linux__
    return error_of(::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)));
#else
    (void)file;
    (void)size;
    return ENOTSUP;
#endif
}

Error truncate(const Handle& file, std::uint64_t size) noexcept {
    return error_of(::ftruncate(file.get(), static_cast<off_t>(size)));
}

Error flush(const Handle& file) noexcept {
    if (::fsync(file.get()) == 0 || errno == EINVAL || errno == EROFS) return 0;
    return errno;
}

Error set_mode(const Handle& file, unsigned mode) noexcept {
    return error_of(::fchmod(file.get(), static_cast<mode_t>(mode)));
}

Error set_owner(const Handle& file, std::uint64_t owner, std::uint64_t group) noexcept {
    return error_of(::fchown(file.get(), static_cast<uid_t>(owner), static_cast<gid_t>(group)));
}

Error try_lock_exclusive(const Handle& file) noexcept {
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return LOCKED;
        // A file system without locks (some network shares): the write goes ahead unlocked. Every
        // other error fails the write.
        return errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL ? 0 : errno;
    }
    return 0;
}

void pause_before_retry() noexcept {
    const timespec tenth{0, 100'000'000};
    ::nanosleep(&tenth, nullptr);
}

Error rename_in(const Folder& folder, const std::string& from, const std::string& to) noexcept {
    return error_of(::renameat(folder.handle.get(), from.c_str(), folder.handle.get(), to.c_str()));
}

Error remove_in(const Folder& folder, const std::string& name) noexcept {
    return error_of(::unlinkat(folder.handle.get(), name.c_str(), 0));
}

// ---------------------------------------------------------------------------------------------
// The registered temporary file. A signal handler reads it, so it is kept in plain memory and
// changed only with the signals held by the caller (the program's entry decides which).

namespace {

struct Registered {
    volatile std::sig_atomic_t armed = 0;
    int folder = -1;
    char name[32] = {};
};

Registered registered;

}  // namespace

void register_temporary(const Folder& folder, const std::string& name, const Handle&) noexcept {
    // One file at a time, with a name that fits: a second one or a longer name is not registered.
    if (registered.armed || name.size() >= sizeof registered.name) return;
    std::memcpy(registered.name, name.c_str(), name.size() + 1);
    registered.folder = folder.handle.get();
    registered.armed = true;
}

void unregister_temporary(const std::string& name) noexcept {
    if (registered.armed && name == registered.name) registered.armed = 0;
}

void remove_registered_temporary() noexcept {
    if (!registered.armed) return;
    registered.armed = 0;  // a second signal during the removal finds nothing left to do
    ::unlinkat(registered.folder, registered.name, 0);
}

}  // namespace kalvero::output_system
