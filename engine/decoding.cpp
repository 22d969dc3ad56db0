#include "engine/decoding.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/vfs.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/big_buffer.h"
#include "engine/error.h"
#include "engine/paths.h"
#include "engine/unicode.h"

namespace kalvero {

namespace {

// Windows-1252 bytes 0x80–0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t WINDOWS_1252_HIGH[] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
static_assert(std::size(WINDOWS_1252_HIGH) == 0xA0 - 0x80);

std::size_t ascii_prefix(const unsigned char* p, std::size_t n) noexcept {
    std::size_t i = 0;
    // Whole blocks only; what the block loops leave is looked at byte by byte, with the same answer:
    // where a block loop stops decides the speed alone.
#if defined(__SSE2__)
    // Four blocks at a time while all four are ASCII, then block by block.
    while (i + 64 <= n) {
        const auto* blocks = reinterpret_cast<const __m128i*>(p + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(blocks), _mm_loadu_si128(blocks + 1)),
                                         _mm_or_si128(_mm_loadu_si128(blocks + 2), _mm_loadu_si128(blocks + 3)));
        if (_mm_movemask_epi8(any) != 0) break;
        i += 64;
    }
    while (i + 16 <= n) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
        if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high));
        i += 16;
    }
#endif
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

std::string hex_byte(unsigned char byte) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    return std::string{"0x"} + HEX[byte >> 4] + HEX[byte & 0xF];
}

BigString decode_windows_1252(std::string_view bytes) {
    // Room for the whole decoded text at once (each byte from 0x80 on takes at most three): a text
    // of umlauts nearly doubles, and growing by halves on the way would hold the old and the new
    // block at once. Room that is not written to is never touched, so it costs no memory. The count
    // sizes the room alone: the decoded bytes are the same with any.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t high = 0;
    for (std::size_t i = 0; (i += ascii_prefix(p + i, n - i)) < n; ++i) ++high;
    BigString out;
    out.reserve(n + 2 * high);
    for (std::size_t i = 0;;) {
        const std::size_t run = ascii_prefix(p + i, n - i);
        out.append(bytes.data() + i, run);
        i += run;
        if (i >= n) return out;
        const unsigned char byte = p[i];
        char32_t cp = byte;
        if (byte < 0xA0) {
            cp = WINDOWS_1252_HIGH[byte - 0x80];
            if (cp == 0)
                throw KonverterError("Der Inhalt ist weder gültiges UTF-8 noch Windows-1252: Das Byte " +
                                     hex_byte(byte) + " an Position " + std::to_string(i) +
                                     " ist in Windows-1252 nicht belegt.");
        }
        char utf8[4];
        out.append(utf8, unicode::encode_utf8(cp, utf8));
        ++i;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0;;) {
        i += ascii_prefix(p + i, n - i);
        if (i >= n) return true;
        const unsigned char lead = p[i];
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;  // overlong
            else if (lead == 0xED)
                high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;  // overlong
            else if (lead == 0xF4)
                high = 0x8F;  // above U+10FFFF
        } else {
            return false;  // continuation byte, overlong lead C0/C1, or F5–FF
        }
        if (i + length > n) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;  // a continuation byte in every range
        // The second byte's range above lies within the continuation bytes: the rest are checked
        // from the third on (from the second, it would pass the same).
        for (std::size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += length;
    }
}

DecodedText decode_text(BigString bytes) {
    if (is_valid_utf8(bytes)) {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
        return {std::move(bytes), std::string(ENCODING_UTF8)};
    }
    return {decode_windows_1252(bytes), std::string(ENCODING_WINDOWS_1252)};
}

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

}  // namespace

BigString read_file_bytes(const std::filesystem::path& path) {
    // The system calls get the long form of a long path (Windows); the messages name the path as given.
    const std::filesystem::path system = system_path(path);
    check_readable(path, system);
    errno = 0;
    std::FILE* file = open_file(system, "rb");
    if (file == nullptr) fail_reading(path, describe_c_file_error(errno));
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    const FileStamp before = stamp_of(file, path, system);
    if (before.size == 0 && before.generated)
        fail_reading(path,
                     "Sie meldet keine Größe, weil das System ihren Inhalt erst beim Lesen erzeugt; sie "
                     "ist keine gespeicherte Datei");

    // Exactly what the file held when it was opened, and one byte more to see whether it grew: a
    // file that is still being written would otherwise be read until the memory runs out.
    BigString bytes;
    bytes.resize(static_cast<std::size_t>(before.size));
    errno = 0;
    const std::size_t filled = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool grew = filled == bytes.size() && std::fgetc(file) != EOF;
    if (std::ferror(file) != 0) fail_reading(path, describe_errno(errno));
    check_unchanged(path, before, stamp_of(file, path, system), filled, grew);
    return bytes;
}

DecodedText read_source_text(const std::filesystem::path& path) {
    BigString bytes = read_file_bytes(path);
    try {
        return decode_text(std::move(bytes));
    } catch (const KonverterError& error) {
        throw KonverterError("Die Datei " + named_path(path) + " kann nicht gelesen werden. " + error.what(),
                             std::current_exception());
    }
}

}  // namespace kalvero
