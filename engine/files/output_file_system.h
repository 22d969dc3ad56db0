#pragma once

// What the output file needs from the operating system: a handful of primitives, each a thin call
// of the system. Which way the output takes, the names of temporary files and every message live
// in output_file.cpp. The primitives come from output_file_posix.cpp or output_file_windows.cpp in
// the program, and from tests/support/fake_output_system.cpp in the tests of the ways, which link
// the same output_file.cpp against a system kept in memory.
//
// A folder is opened once; every later step names files relative to that open folder, so that a
// folder swapped on the way (renamed, replaced by a link) cannot lead a step somewhere else.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace kalvero::output_system {

/// The system's error number (errno, or a Windows error code); 0 for none.
using Error = int;

std::string describe(Error error);
bool means_no_space(Error error);

/// The errors the output file tells apart.
enum class Kind {
    Other,
    NotFound,
    AccessDenied,
    NameTooLong,
    NotAFolder,
    NoDevice,
    Exists,
    NotOpen,
    Busy,
    LinkRefused
};
Kind kind_of(Error error);
/// Errors the output file reports itself.
extern const Error LINK_REFUSED;  // a symbolic link whose owner the output does not follow
extern const Error ALREADY_EXISTS;
extern const Error ACCESS_DENIED;
extern const Error IO_ERROR;
extern const Error LOCKED;  // another program holds a lock on the file

/// Whether names such as /dev/stdout and /dev/fd/N name descriptors of the program.
extern const bool HAS_DESCRIPTOR_NAMES;
/// Whether a file may stay open while it is renamed, or renamed over (Windows renames no open file).
extern const bool RENAMES_OPEN_FILES;

#ifdef _WIN32
using Native = void*;  // a HANDLE
inline constexpr Native NONE = nullptr;
#else
using Native = int;
inline constexpr Native NONE = -1;
#endif
/// Closes a file, folder or descriptor; `checked` asks for what close reports (a network file
/// system may report a failed write only here).
Error close_native(Native native, bool checked) noexcept;

/// An open file, folder or descriptor, closed at the end of its scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(Native fd) noexcept : fd_(fd) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : fd_(std::exchange(other.fd_, NONE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, NONE);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    Native get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ != NONE; }
    void reset() noexcept {
        if (fd_ != NONE) close_native(std::exchange(fd_, NONE), false);
    }
    Error close_checked() noexcept { return fd_ == NONE ? 0 : close_native(std::exchange(fd_, NONE), true); }

private:
    Native fd_ = NONE;
};

/// What the output file asks about a file: its kind, identity, size, names, owner and mode.
struct FileStatus {
    bool regular = false;
    bool folder = false;
    bool socket = false;
    bool link = false;       // asked without following it: a symbolic link
    bool read_only = false;  // the Windows attribute
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t links = 1;
    unsigned mode = 0;  // permission bits with the set-id and sticky bits
    std::uint64_t owner = 0;
    std::uint64_t group = 0;
};

/// A folder opened once, with the path it was opened by (for messages, and for Windows).
struct Folder {
    Handle handle;
    std::filesystem::path path;
    bool flushable = false;  // a folder that may be written but not read cannot be flushed on its own
};

Error status_of(const Handle& file, FileStatus& status);
/// The status of `name` in the folder; a symbolic link there is not followed.
Error status_in(const Folder& folder, const std::string& name, FileStatus& status);
/// The status of the file a path leads to, links followed; only for the words of a message.
Error status_at(const std::filesystem::path& path, FileStatus& status);
/// The user the program acts as, and whether the system lets it act for any owner.
std::uint64_t effective_user() noexcept;
bool effective_user_is_privileged() noexcept;
/// The owner that stands for the system's administrator (root).
extern const std::uint64_t ADMINISTRATOR;
/// A user's or group's name for messages; the number where the system names none.
std::string user_name(std::uint64_t user);
std::string group_name(std::uint64_t group);
/// True when the user belongs to the group.
bool user_in_group(std::uint64_t user, std::uint64_t group);

// ---- Opening

/// Whether a symbolic link of this owner at the output's own name may be followed.
using LinkOwnerRule = bool (*)(std::uint64_t owner, bool name_given);

/// Opens the folder once for every later step in it.
Error open_folder(const std::filesystem::path& path, Folder& folder);
/// Opens the existing `name` in the folder for writing, without waiting: a FIFO without a reader
/// is an error of the kind NoDevice. The system follows links with its protections and applies its
/// rule against files planted in shared folders; a dangling link has it create the file the link
/// points to. A symbolic link at `name` is followed only where `may_follow(owner, name_given)`
/// allows its owner, and then as it was when its owner was read; otherwise the error is
/// LINK_REFUSED and `link_owner` holds the owner. `created` tells whether the file was made through
/// a dangling link.
Error open_in(const Folder& folder, const std::string& name, Handle& file, LinkOwnerRule may_follow, bool name_given,
              std::uint64_t& link_owner, bool& created);
/// Creates a new file `name` in the folder, readable and writable for `mode`; an error of the kind
/// Exists when the name is taken.
Error create_in(const Folder& folder, const std::string& name, unsigned mode, Handle& file);
/// A duplicate of an open descriptor of the program (0 to 2: the standard streams); NotOpen when it
/// is not open, AccessDenied when it is open for reading only.
Error duplicate_descriptor(int number, Handle& copy);
/// The path under which the system reached an open file (after links); empty where it does not tell.
std::filesystem::path path_of(const Handle& file);
/// The folder the system's temporary files go to.
std::filesystem::path system_temporary_folder();
/// The path by which a file in the opened folder is read through that very folder.
std::filesystem::path path_through(const Folder& folder, const std::filesystem::path& name);

// ---- Questions

/// True when the two files carry the same extended attributes (access lists, labels, user data).
bool same_attributes(const Handle& a, const Handle& b);
/// True when overwriting the file needs new space on its file system (copy-on-write).
bool overwrite_needs_space(const Handle& file);
/// True when the program may search (pass through) the folder.
bool may_search(const std::filesystem::path& folder);

// ---- Writing

/// Writes all bytes at the handle's position; waits where a descriptor was handed over
/// non-blocking.
Error write_all(const Handle& file, std::string_view bytes) noexcept;
/// Writes all bytes at `offset`; `written`, where given, gets how many were written, also when the
/// write failed part-way.
Error write_at(const Handle& file, std::string_view bytes, std::uint64_t offset,
               std::uint64_t* written = nullptr) noexcept;
/// Reads up to `size` bytes at `offset`; `got` is 0 at the end.
Error read_at(const Handle& file, char* data, std::size_t size, std::uint64_t offset, std::size_t& got) noexcept;
/// The largest size up to which the system lets the program write a file (the file-size limit,
/// `ulimit -f`); the largest number where there is none.
std::uint64_t file_size_limit() noexcept;
/// Where the next write into the open file lands: its end where it was opened for appending (as the
/// shell's ">>" opens it), else its offset.
Error write_position(const Handle& file, std::uint64_t& position) noexcept;
/// Reserves space for `size` bytes without changing the size; ENOTSUP where the file system
/// cannot.
Error reserve(const Handle& file, std::uint64_t size) noexcept;
Error truncate(const Handle& file, std::uint64_t size) noexcept;
/// Flushes the file to the disk; counts "this kind of file cannot be flushed" as done.
Error flush(const Handle& file) noexcept;
Error set_mode(const Handle& file, unsigned mode) noexcept;
Error set_owner(const Handle& file, std::uint64_t owner, std::uint64_t group) noexcept;
/// Takes an exclusive lock on the file without waiting (LOCKED where another program holds one);
/// it ends when the handle is closed. Where the file system has no locks, nothing is locked and 0
/// returned.
Error try_lock_exclusive(const Handle& file) noexcept;
/// Waits a tenth of a second before a lock is tried again.
void pause_before_retry() noexcept;
/// Renames `from` to `to` in the folder, replacing a file of that name (on Windows so that the
/// replaced file's access rights and attributes go to the new one). A file mounted on its own at
/// `to` cannot be replaced: an error of the kind Busy.
Error rename_in(const Folder& folder, const std::string& from, const std::string& to) noexcept;
Error remove_in(const Folder& folder, const std::string& name) noexcept;

// ---- The temporary file that an interruption must remove

/// Registers the temporary file for remove_registered_temporary(); one at a time.
void register_temporary(const Folder& folder, const std::string& name, const Handle& file) noexcept;
void unregister_temporary(const std::string& name) noexcept;
/// Removes the registered temporary file; async-signal-safe (on Windows it marks the file to go when
/// the process ends).
void remove_registered_temporary() noexcept;

}  // namespace kalvero::output_system
