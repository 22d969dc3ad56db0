#include "engine/files/reading.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "engine/core/error.h"
#include "engine/files/big_buffer.h"
#include "engine/files/paths.h"
#include "engine/files/system_errors.h"

namespace kalvero {

namespace {

[[noreturn]] void fail_reading(const std::filesystem::path& path, const std::string& reason) {
    throw KonverterError("Die Datei " + named_path(path) + " kann nicht gelesen werden: " + reason + ".");
}

constexpr std::string_view STILL_WRITTEN =
    " und wird wohl gerade noch geschrieben. Bitte warten, bis das Programm, das sie schreibt, fertig ist, und es "
    "dann erneut versuchen";

// What an open file is: its size and last change, and whether the system makes its content up
// while it is read (files in /proc and /sys: they report the size 0 or a page, may never end, or
// block, as /proc/kmsg). Made by stamp_of alone, with every member given.
struct FileStamp {
    std::uintmax_t size;
    // The time of the last change as the system keeps it: seconds and nanoseconds, or on Windows
    // its own ticks (and 0).
    std::pair<std::int64_t, std::int64_t> changed;
    bool generated;
};

#ifndef _WIN32
// True for a file whose content the system makes up while it is read (/proc, /sys).
bool made_up_by_system([[maybe_unused]] int fd) {
#ifdef __linux__
    // fstatfs of an open descriptor does not fail; were it to, the zeroed type says "a stored file".
    constexpr unsigned long PROC_SUPER_MAGIC = 0x9fa0;
    constexpr unsigned long SYSFS_MAGIC = 0x62656572;
    struct statfs file_system {};
    ::fstatfs(fd, &file_system);
    const auto type = static_cast<unsigned long>(file_system.f_type);
    return type == PROC_SUPER_MAGIC || type == SYSFS_MAGIC;
#else
    return false;
#endif
}
#endif

FileStamp stamp_of(std::FILE* file, const std::filesystem::path& path, const std::filesystem::path& system) {
#ifdef _WIN32
    (void)file;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(system, ec);
    if (ec) fail_reading(path, describe_error(ec));
    const auto changed = std::filesystem::last_write_time(system, ec);
    if (ec) fail_reading(path, describe_error(ec));
    return {size, {static_cast<std::int64_t>(changed.time_since_epoch().count()), 0}, false};
#else
    (void)system;
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) fail_reading(path, describe_errno(errno));
    if (!S_ISREG(info.st_mode))
        fail_reading(path, "Das ist keine gewöhnliche Datei, sondern ein Gerät, eine Pipe oder Ähnliches");
    return {static_cast<std::uintmax_t>(info.st_size),
            {info.st_mtim.tv_sec, info.st_mtim.tv_nsec},
            made_up_by_system(::fileno(file))};
#endif
}

// Refuses a file that is no file on a disk, or has no size to read to.
void check_readable(const std::filesystem::path& path, const std::filesystem::path& system) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(system, ec);
    // A path that cannot be resolved comes with an error; only a missing entry is "not found".
    if (ec == std::errc::too_many_symbolic_link_levels)
        fail_reading(path,
                     "Sie ist eine Schleife symbolischer Verknüpfungen (oder eine zu lange Kette von ihnen), die zu "
                     "keiner Datei führt");
    if (ec == std::errc::no_such_file_or_directory)
        throw KonverterError("Die Datei " + named_path(path) + " wurde nicht gefunden.");
    if (ec) fail_reading(path, describe_error(ec));
    if (std::filesystem::is_directory(status)) fail_reading(path, "Das ist ein Ordner, keine Datei");
    if (!std::filesystem::is_regular_file(status))
        fail_reading(path, "Das ist keine gewöhnliche Datei, sondern ein Gerät, eine Pipe oder Ähnliches");
}

// Refuses a file that changed while it was read: read again, it would give other bytes.
void check_unchanged(const std::filesystem::path& path, const FileStamp& before, const FileStamp& after,
                     std::size_t filled, bool grew) {
    if (filled < before.size && before.generated)
        fail_reading(path, "Ihr Inhalt wird vom System erst beim Lesen erzeugt; sie ist keine gespeicherte Datei");
    if (grew || after.size > before.size)
        fail_reading(path, "Sie ist während des Lesens länger geworden" + std::string(STILL_WRITTEN));
    if (filled < before.size || after.size < before.size)
        fail_reading(path, "Sie ist während des Lesens kürzer geworden. Bitte es erneut versuchen");
    if (after.changed != before.changed)
        fail_reading(path, "Sie wurde während des Lesens geändert" + std::string(STILL_WRITTEN));
}

// Opens the file to read it. On POSIX systems the open never waits: a FIFO or a device that another
// program put in the file's place after check_readable would block a plain open until a writer
// comes. stamp_of refuses it then; a regular file is read as always once it is checked
// (read_file_bytes clears O_NONBLOCK, which means nothing for a regular file anyway).
std::FILE* open_for_reading(const std::filesystem::path& path, const std::filesystem::path& system) {
    errno = 0;
#ifdef _WIN32
    std::FILE* file = open_file(system, "rb");
#else
    const int fd = ::open(system.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (file == nullptr && fd >= 0) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
    }
#endif
    if (file == nullptr) fail_reading(path, describe_c_file_error(errno));
    return file;
}

}  // namespace

BigString read_file_bytes(const std::filesystem::path& path, const std::filesystem::path& through) {
    // The system calls get the long form of a long path (Windows); the messages name the path as given.
    const std::filesystem::path system = system_path(through.empty() ? path : through);
    check_readable(path, system);
    std::FILE* file = open_for_reading(path, system);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    const FileStamp before = stamp_of(file, path, system);
#ifndef _WIN32
    ::fcntl(::fileno(file), F_SETFL, ::fcntl(::fileno(file), F_GETFL) & ~O_NONBLOCK);
#endif
    if (before.size == 0 && before.generated)
        fail_reading(path,
                     "Sie meldet keine Größe, weil das System ihren Inhalt erst beim Lesen erzeugt; sie "
                     "ist keine gespeicherte Datei");

    // Exactly what the file held when it was opened, and one byte more to see whether it grew: a
    // file that is still being written would otherwise be read until the memory runs out.
    BigString bytes(big_memory());
    bytes.resize(static_cast<std::size_t>(before.size));
    errno = 0;
    const std::size_t filled = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool grew = filled == bytes.size() && std::fgetc(file) != EOF;
    if (std::ferror(file) != 0) fail_reading(path, describe_errno(errno));
    check_unchanged(path, before, stamp_of(file, path, system), filled, grew);
    return bytes;
}

DecodedText read_source_text(const std::filesystem::path& path, FileRole role, const std::filesystem::path& through) {
    BigString bytes = read_file_bytes(path, through);
    try {
        return decode_text(std::move(bytes), role);
    } catch (const KonverterError& error) {
        throw KonverterError("Die Datei " + named_path(path) + " kann nicht gelesen werden. " + error.what(),
                             std::current_exception());
    }
}

}  // namespace kalvero
