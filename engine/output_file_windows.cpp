// The output file on Windows: a temporary file beside the target that replaces it on commit().
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "engine/error.h"
#include "engine/output_file.h"
#include "engine/output_file_windows.h"
#include "engine/paths.h"

#include <windows.h>

namespace fs = std::filesystem;

namespace kalvero {

struct OutputFile::State {
    fs::path final_path;
    fs::path temp_path;
    std::FILE* file = nullptr;
    // A device (NUL, COM1, a console) is written directly.
    bool direct = false;
};

namespace {

// The temporary file of the run, for the console handler: Ctrl+C, a closed console window, logging
// off or shutting down end the process without unwinding, and the file must not stay behind.
std::mutex pending_mutex;
HANDLE pending_handle = nullptr;

void delete_on_close(HANDLE handle) noexcept {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

BOOL WINAPI on_console_event(DWORD) {
    interrupt_output();
    return FALSE;  // the system's own handler ends the process
}

void register_pending(HANDLE handle) {
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)installed;
    const std::lock_guard<std::mutex> lock(pending_mutex);
    pending_handle = handle;
}

// Takes the temporary file back from the console handler; false when the run was interrupted.
bool unregister_pending() {
    const std::lock_guard<std::mutex> lock(pending_mutex);
    const bool pending = pending_handle != nullptr;
    pending_handle = nullptr;
    return pending;
}

// The reason why an existing file cannot be replaced, or empty when it can: the replacing needs to
// write it and to remove its name, and another program that holds it open without sharing (a
// spreadsheet program showing it) allows neither.
std::string replace_obstacle(const fs::path& system_target, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return "Die Datei ist schreibgeschützt. Bitte den Schreibschutz in ihren Eigenschaften aufheben";
    const HANDLE probe = CreateFileW(system_target.c_str(), GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return describe_windows_error(GetLastError());
    CloseHandle(probe);
    return {};
}

// A FILE stream over a handle of ours, or null (the handle is closed then).
std::FILE* stream_of(HANDLE handle) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) _close(descriptor);
    return stream;
}

HANDLE handle_of(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

void discard(OutputFile::State& s) noexcept {
    if (!s.temp_path.empty()) unregister_pending();
    if (s.file != nullptr) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    if (!s.temp_path.empty()) {
        DeleteFileW(system_path(s.temp_path).c_str());
        s.temp_path.clear();
    }
}

}  // namespace

void interrupt_output() noexcept {
    const std::lock_guard<std::mutex> lock(pending_mutex);
    if (pending_handle != nullptr) delete_on_close(pending_handle);
    pending_handle = nullptr;
}

OutputFile::OutputFile(const fs::path& target) : target_(target), state_(std::make_unique<State>()) {
    if (target.empty())
        throw KonverterError("Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie angegeben.");
    State& s = *state_;
    s.final_path = target;
    const fs::path system_target = system_path(s.final_path);
    const DWORD attributes = GetFileAttributesW(system_target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) fail_writing(target_, "Das ist ein Ordner");
        // A device (NUL, COM1, a console) cannot be replaced: it is written directly.
        const HANDLE device = CreateFileW(system_target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (device != INVALID_HANDLE_VALUE && GetFileType(device) != FILE_TYPE_DISK) {
            s.direct = true;
            s.file = stream_of(device);
            if (s.file == nullptr) fail_writing(target_, describe_c_file_error(errno));
            return;
        }
        if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
        const std::string obstacle = replace_obstacle(system_target, attributes);
        if (!obstacle.empty()) fail_writing(target_, obstacle);
    }

    std::random_device random;
    const fs::path folder = s.final_path.parent_path();
    std::string name_start = ".";
    name_start += path_text(s.final_path.filename());
    name_start += '.';
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = name_start;
        name += std::to_string(random() % 1000000000U);
        name += ".tmp";
        s.temp_path = folder / fs::path(std::u8string(name.begin(), name.end()));
        // DELETE access lets the console handler mark the file for removal.
        handle = CreateFileW(system_path(s.temp_path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        s.temp_path.clear();
        // Say which folder is at fault: the file itself was not touched yet.
        const fs::path shown = folder.empty() ? fs::path(".") : folder;
        const DWORD folder_attributes = GetFileAttributesW(system_path(shown).c_str());
        if (folder_attributes == INVALID_FILE_ATTRIBUTES)
            fail_writing(target_, "Der Ordner „" + path_text(shown) + "“ existiert nicht");
        if (!(folder_attributes & FILE_ATTRIBUTE_DIRECTORY))
            fail_writing(target_, "„" + path_text(shown) + "“ ist kein Ordner");
        fail_writing(target_, "Im Ordner „" + path_text(shown) + "“ kann keine Datei angelegt werden (" +
                                  describe_windows_error(error) + ")");
    }
    register_pending(handle);
    s.file = stream_of(handle);
    if (s.file == nullptr) {
        const int error_number = errno;
        discard(s);
        fail_writing(target_, describe_errno(error_number));
    }
}

OutputFile::~OutputFile() { discard(*state_); }

void OutputFile::write(std::string_view bytes) {
    State& s = *state_;
    if (bytes.empty()) return;
    errno = 0;
    _doserrno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), s.file) != bytes.size()) {
        const std::string reason = describe_c_file_error(errno);
        discard(s);
        fail_writing(target_, reason);
    }
}

void OutputFile::commit() {
    State& s = *state_;
    errno = 0;
    _doserrno = 0;
    std::string reason;
    if (std::fflush(s.file) != 0 || std::ferror(s.file) != 0)
        reason = describe_c_file_error(errno);
    else if (!s.direct && !FlushFileBuffers(handle_of(s.file)))
        reason = describe_windows_error(GetLastError());
    if (!reason.empty()) {
        discard(s);
        fail_writing(target_, reason);
    }
    if (s.direct) {
        const int closed = std::fclose(s.file);
        s.file = nullptr;
        if (closed != 0) fail_writing(target_, describe_c_file_error(errno));
        return;
    }
    if (!unregister_pending()) {
        // Ctrl+C came first: the file is marked for removal and the process is ending.
        std::fclose(s.file);
        s.file = nullptr;
        s.temp_path.clear();
        fail_writing(target_, "Der Vorgang wurde abgebrochen");
    }
    std::fclose(s.file);
    s.file = nullptr;

    const fs::path system_temp = system_path(s.temp_path);
    const fs::path system_target = system_path(s.final_path);
    // ReplaceFileW keeps what the older file had: its attributes, its access rights, its creation time.
    if (GetFileAttributesW(system_target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ReplaceFileW(system_target.c_str(), system_temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
        s.temp_path.clear();
        return;
    }
    // No older file, or one that ReplaceFileW could not take (some network shares cannot); after
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT the older file is already gone and only the rename is left.
    if (MoveFileExW(system_temp.c_str(), system_target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        s.temp_path.clear();
        return;
    }
    const DWORD error = GetLastError();
    if (GetFileAttributesW(system_target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // The older file is gone: the converted one must not go with it.
        const std::string kept = path_text(s.temp_path);
        s.temp_path.clear();
        fail_writing(target_, describe_windows_error(error) + ". Die umgewandelte Datei liegt unter „" + kept + "“");
    }
    discard(s);
    fail_writing(target_, describe_windows_error(error));
}

}  // namespace kalvero
