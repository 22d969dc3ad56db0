// What the output file needs from Windows: thin calls of CreateFileW, GetFileInformationByHandle,
// WriteFile at an offset, SetFileInformationByHandle, LockFileEx, ReplaceFileW and FlushFileBuffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/core/path_names.h"
#include "engine/files/output_file_system.h"
#include "engine/files/paths.h"
#include "engine/files/system_errors.h"

#include <windows.h>

namespace fs = std::filesystem;

namespace kalvero::output_system {

std::string describe(Error error) { return describe_windows_error(static_cast<unsigned long>(error)); }

bool means_no_space(Error error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_FILE_TOO_LARGE;
}

Kind kind_of(Error error) {
    if (error == LINK_REFUSED) return Kind::LinkRefused;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return Kind::NotFound;
        case ERROR_ACCESS_DENIED: return Kind::AccessDenied;
        case ERROR_FILENAME_EXCED_RANGE: return Kind::NameTooLong;
        case ERROR_DIRECTORY: return Kind::NotAFolder;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return Kind::Exists;
        case ERROR_INVALID_HANDLE: return Kind::NotOpen;
        default: return Kind::Other;
    }
}

// No system error code is negative.
const Error LINK_REFUSED = -1;
const Error ALREADY_EXISTS = ERROR_FILE_EXISTS;
const Error ACCESS_DENIED = ERROR_ACCESS_DENIED;
const Error IO_ERROR = ERROR_READ_FAULT;
const Error LOCKED = ERROR_LOCK_VIOLATION;
const bool HAS_DESCRIPTOR_NAMES = false;
const bool RENAMES_OPEN_FILES = false;

namespace {

Error last_error() { return static_cast<Error>(GetLastError()); }

HANDLE handle_of(const Handle& handle) { return static_cast<HANDLE>(handle.get()); }

// A HANDLE of CreateFileW, or none.
Handle opened(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

fs::path name_of(const fs::path& path) { return system_path(path.empty() ? fs::path(".") : path); }

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

Error close_native(Native native, bool checked) noexcept {
    return CloseHandle(static_cast<HANDLE>(native)) || !checked ? 0 : last_error();
}

Error status_of(const Handle& file, FileStatus& status) {
    const HANDLE handle = handle_of(file);
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return last_error();
    if (type != FILE_TYPE_DISK) {
        status = FileStatus{};  // a console, a pipe, a device
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return last_error();
    status.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.regular = !status.folder;
    status.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    status.device = info.dwVolumeSerialNumber;
    status.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    status.links = info.nNumberOfLinks;
    return 0;
}

// No Windows file system keeps a name of more than 255 UTF-16 units; some report a longer one as
// missing, which would have a temporary file made for it that can never be renamed.
bool name_too_long(const fs::path& path) { return path.filename().native().size() > 255; }

Error status_at(const fs::path& path, FileStatus& status) {
    if (name_too_long(path)) return ERROR_FILENAME_EXCED_RANGE;
    const Handle file = opened(CreateFileW(name_of(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return last_error();
    return status_of(file, status);
}

// A link at the name is opened itself, not followed.
Error status_in(const Folder& folder, const std::string& name, FileStatus& status) {
    const fs::path path = folder.path / path_from_text(name);
    if (name_too_long(path)) return ERROR_FILENAME_EXCED_RANGE;
    const Handle file =
        opened(CreateFileW(name_of(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return last_error();
    return status_of(file, status);
}

std::uint64_t effective_user() noexcept { return 0; }
bool effective_user_is_privileged() noexcept { return false; }
const std::uint64_t ADMINISTRATOR = 0;

std::string user_name(std::uint64_t user) { return std::to_string(user); }
std::string group_name(std::uint64_t group) { return std::to_string(group); }
bool user_in_group(std::uint64_t, std::uint64_t) { return false; }

// Files have no owner here that the output asks about: every link counts as the program's user's own
// (only a user with the privilege to make links makes them). The folder is named by its path: a
// handle is no folder that CreateFileW names files relative to.
Error open_in(const Folder& folder, const std::string& name, Handle& file, LinkOwnerRule, bool, std::uint64_t&,
              bool& created) {
    created = false;
    const fs::path target = folder.path / path_from_text(name);
    if (name_too_long(target)) return ERROR_FILENAME_EXCED_RANGE;
    // Shared with every other program, as a file that another one reads: the lock for the write
    // in place is taken only then.
    file = opened(CreateFileW(name_of(target).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? 0 : last_error();
}

Error open_folder(const fs::path& path, Folder& folder) {
    folder.path = path;
    folder.flushable = false;  // Windows flushes a folder's entries with the rename (MOVEFILE_WRITE_THROUGH)
    folder.handle = opened(CreateFileW(name_of(path).c_str(), FILE_LIST_DIRECTORY, SHARE_ALL, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.handle) return last_error();
    FileStatus status;
    if (status_of(folder.handle, status) == 0 && !status.folder) {
        folder.handle.reset();
        return ERROR_DIRECTORY;
    }
    return 0;
}

Error create_in(const Folder& folder, const std::string& name, unsigned, Handle& file) {
    // DELETE access lets an interruption mark the file for removal.
    file =
        opened(CreateFileW(name_of(folder.path / name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? 0 : last_error();
}

Error duplicate_descriptor(int number, Handle& copy) {
    static constexpr DWORD STREAMS[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    if (number < 0 || number > 2) return ERROR_INVALID_HANDLE;
    if (number == 0) return ERROR_ACCESS_DENIED;
    const HANDLE stream = GetStdHandle(STREAMS[number]);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), stream, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return last_error();
    copy = Handle(duplicate);
    return 0;
}

fs::path path_of(const Handle& file) {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle_of(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= buffer.size()) return {};
    buffer.resize(length);
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return fs::path(L"\\\\" + buffer.substr(8));
    if (buffer.rfind(L"\\\\?\\", 0) == 0) return fs::path(buffer.substr(4));
    return fs::path(buffer);
}

fs::path path_through(const Folder& folder, const fs::path& name) { return folder.path / name; }

fs::path system_temporary_folder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return length == 0 ? fs::path(L".") : fs::path(std::wstring(buffer, length));
}

// ReplaceFileW gives the new file the replaced file's access rights and attributes.
bool same_attributes(const Handle&, const Handle&) { return true; }
bool overwrite_needs_space(const Handle&) { return false; }

bool may_search(const fs::path&) { return true; }

namespace {

// Writes all bytes, at `offset` or, where it is null, at the handle's position.
Error write_bytes(HANDLE handle, std::string_view bytes, const std::uint64_t* offset,
                  std::uint64_t* written_in_all = nullptr) noexcept {
    std::uint64_t at = offset != nullptr ? *offset : 0;
    if (written_in_all != nullptr) *written_in_all = 0;
    while (!bytes.empty()) {
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), size, &written, offset != nullptr ? &place : nullptr)) return last_error();
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
        at += written;
        if (written_in_all != nullptr) *written_in_all += written;
    }
    return 0;
}

}  // namespace

Error write_all(const Handle& file, std::string_view bytes) noexcept {
    return write_bytes(handle_of(file), bytes, nullptr);
}

Error write_at(const Handle& file, std::string_view bytes, std::uint64_t offset, std::uint64_t* written) noexcept {
    return write_bytes(handle_of(file), bytes, &offset, written);
}

Error read_at(const Handle& file, char* data, std::size_t size, std::uint64_t offset, std::size_t& got) noexcept {
    OVERLAPPED place{};
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(handle_of(file), data, wanted, &read, &place) && GetLastError() != ERROR_HANDLE_EOF)
        return last_error();
    got = read;
    return 0;
}

// Windows sets no limit on the size of the files a program writes.
std::uint64_t file_size_limit() noexcept { return UINT64_MAX; }

Error write_position(const Handle& file, std::uint64_t& position) noexcept {
    LARGE_INTEGER offset{};
    if (!SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, &offset, FILE_CURRENT)) return last_error();
    position = static_cast<std::uint64_t>(offset.QuadPart);
    return 0;
}

Error reserve(const Handle& file, std::uint64_t size) noexcept {
    // An allocation below the file's size would cut it: only growing is a reservation.
    LARGE_INTEGER current{};
    if (!GetFileSizeEx(handle_of(file), &current)) return last_error();
    if (size <= static_cast<std::uint64_t>(current.QuadPart)) return 0;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handle_of(file), FileAllocationInfo, &allocation, sizeof allocation)
               ? 0
               : last_error();
}

Error truncate(const Handle& file, std::uint64_t size) noexcept {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end) ? 0 : last_error();
}

Error flush(const Handle& file) noexcept {
    // A console, a pipe or a device cannot be flushed to a disk.
    if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return 0;
    return FlushFileBuffers(handle_of(file)) ? 0 : last_error();
}

Error set_mode(const Handle&, unsigned) noexcept { return 0; }
Error set_owner(const Handle&, std::uint64_t, std::uint64_t) noexcept { return 0; }

Error try_lock_exclusive(const Handle& file) noexcept {
    OVERLAPPED whole{};
    if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        return 0;
    const Error error = last_error();
    // A share without locks: the write goes ahead unlocked.
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ? 0 : error;
}

void pause_before_retry() noexcept { Sleep(100); }

Error rename_in(const Folder& folder, const std::string& from, const std::string& to) noexcept {
    const fs::path source = name_of(folder.path / from);
    const fs::path target = name_of(folder.path / path_from_text(to));
    // ReplaceFileW keeps what the replaced file had: its access rights, attributes, creation time.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return 0;
    // No file to replace, or one that ReplaceFileW could not take (some network shares cannot).
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_error();
}

Error remove_in(const Folder& folder, const std::string& name) noexcept {
    return DeleteFileW(name_of(folder.path / path_from_text(name)).c_str()) ? 0 : last_error();
}

// ---------------------------------------------------------------------------------------------
// The registered temporary file. The console handler runs on a thread of its own: a mutex keeps
// it and the registration apart. Removing marks the file to go when its last handle closes, which
// the end of the process does.

namespace {

std::mutex registered_mutex;
HANDLE registered_file = nullptr;
char registered_name[32] = {};

}  // namespace

void register_temporary(const Folder&, const std::string& name, const Handle& file) noexcept {
    const std::lock_guard<std::mutex> lock(registered_mutex);
    if (registered_file != nullptr || name.size() >= sizeof registered_name) return;
    std::memcpy(registered_name, name.c_str(), name.size() + 1);
    registered_file = handle_of(file);
}

void unregister_temporary(const std::string& name) noexcept {
    const std::lock_guard<std::mutex> lock(registered_mutex);
    if (registered_file != nullptr && name == registered_name) registered_file = nullptr;
}

void remove_registered_temporary() noexcept {
    const std::lock_guard<std::mutex> lock(registered_mutex);
    if (registered_file == nullptr) return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(registered_file, FileDispositionInfo, &disposition, sizeof disposition);
    registered_file = nullptr;
}

}  // namespace kalvero::output_system
