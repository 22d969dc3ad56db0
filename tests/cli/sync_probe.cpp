// Preloaded into the program by the fault test: notes every fsync (with the path of the file) and
// every rename (with the new name) in the file that KALVERO_SYNC_LOG names, then does the call.
// Other variables make writes short, locks and closing fail (see each call below).
// With KALVERO_GROW_FILE set, the first fstat of that file appends a record to it right after the
// size was taken: another program still writing the file, at the worst moment, every time. With
// KALVERO_GROW_AFTER_READ set as well, the record is appended just before the second fstat instead:
// after the whole file was read, before the program looks at it again. KALVERO_SHRINK_FILE (with
// KALVERO_SHRINK_AFTER_READ) cuts that file down to its first byte at the same moments instead.
// KALVERO_FIFO_FILE swaps a file for a FIFO right after the program looked at it (see stat below).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void note(const std::string& line) {
    const char* log = std::getenv("KALVERO_SYNC_LOG");
    if (log == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

std::string path_of(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "?";
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// KALVERO_FSYNC_FAIL=E makes every fsync fail with errno E (after noting it).
extern "C" int fsync(int fd) {
    note("fsync " + path_of(fd) + "\n");
    if (const char* error = std::getenv("KALVERO_FSYNC_FAIL"); error != nullptr) {
        errno = std::atoi(error);
        return -1;
    }
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

// KALVERO_RENAME_FAIL=E makes every renameat fail with errno E, leaving both names as they were;
// with KALVERO_RENAME_FAIL_REMOVES set, the file being replaced goes first, as on a network share
// that failed half-way.
extern "C" int renameat(int old_folder, const char* old_name, int new_folder, const char* new_name) {
    note("rename " + std::string(new_name) + "\n");
    if (const char* error = std::getenv("KALVERO_RENAME_FAIL"); error != nullptr) {
        if (std::getenv("KALVERO_RENAME_FAIL_REMOVES") != nullptr) ::unlinkat(new_folder, new_name, 0);
        errno = std::atoi(error);
        return -1;
    }
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(old_folder, old_name, new_folder, new_name);
}

namespace {

void append_record(const char* path) {
    const int out = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0) return;
    const std::string record = "9;MUE;Ma;;R101;Mo;2;A;G5\r\n";
    const ssize_t written = ::write(out, record.data(), record.size());
    (void)written;
    ::close(out);
}

// Moves the time of the file's last change by KALVERO_CHANGE_NS nanoseconds, its content as it is.
void move_change_time(int fd, int (*real_fstat)(int, struct stat*)) {
    struct stat now {};
    if (real_fstat(fd, &now) != 0) return;
    constexpr long long SECOND = 1'000'000'000;
    const long long moved =
        now.st_mtim.tv_sec * SECOND + now.st_mtim.tv_nsec + std::atoll(std::getenv("KALVERO_CHANGE_NS"));
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(moved / SECOND), static_cast<long>(moved % SECOND)}};
    ::futimens(fd, times);
}

}  // namespace

// KALVERO_CHANGE_FILE=PATH with KALVERO_CHANGE_NS=N: just before the second fstat of that file (the
// look after it was read), its time of last change moves by N nanoseconds, as when another program
// saved it meanwhile; 1000000000 is a whole second, all a file system with whole seconds shows.
extern "C" int fstat(int fd, struct stat* info) {
    static const auto real = next<int (*)(int, struct stat*)>("fstat");
    static int calls = 0;         // fstat calls on the file to grow
    static int change_calls = 0;  // fstat calls on the file to change
    static int shrink_calls = 0;  // fstat calls on the file to cut short
    const char* grow = std::getenv("KALVERO_GROW_FILE");
    const bool watched = grow != nullptr && path_of(fd) == grow;
    const bool after_read = std::getenv("KALVERO_GROW_AFTER_READ") != nullptr;
    if (watched && ++calls == 2 && after_read) append_record(grow);
    const char* shrink = std::getenv("KALVERO_SHRINK_FILE");
    const bool shrinking = shrink != nullptr && path_of(fd) == shrink;
    const bool shrink_after_read = std::getenv("KALVERO_SHRINK_AFTER_READ") != nullptr;
    if (shrinking && ++shrink_calls == 2 && shrink_after_read) ::truncate(shrink, 1);
    const char* change = std::getenv("KALVERO_CHANGE_FILE");
    if (change != nullptr && path_of(fd) == change && ++change_calls == 2) move_change_time(fd, real);
    const int result = real(fd, info);
    if (watched && calls == 1 && !after_read && result == 0) append_record(grow);
    if (shrinking && shrink_calls == 1 && !shrink_after_read && result == 0) ::truncate(shrink, 1);
    return result;
}

// KALVERO_FIFO_FILE=NAME with KALVERO_FIFO_AT=N: right after the Nth stat of a path whose last
// component is NAME, that file is replaced by a FIFO of the same name that nobody writes, as
// another program could swap it between the program's look at the file and its open.
extern "C" int stat(const char* path, struct stat* info) {
    static const auto real = next<int (*)(const char*, struct stat*)>("stat");
    static int calls = 0;
    const int result = real(path, info);
    const char* name = std::getenv("KALVERO_FIFO_FILE");
    const char* at = std::getenv("KALVERO_FIFO_AT");
    const char* last = std::strrchr(path, '/');
    if (name != nullptr && at != nullptr && std::strcmp(last == nullptr ? path : last + 1, name) == 0 &&
        ++calls == std::atoi(at)) {
        ::unlink(path);
        ::mkfifo(path, 0644);
    }
    return result;
}

// KALVERO_PWRITE_SIGNAL=N raises signal N at the first pwrite (the program writes in place only
// with pwrite): a signal in the middle of writing over an existing file. KALVERO_PWRITE_FAIL=E
// makes every pwrite at offset 0 fail with errno E: a write in place that fails after the file has
// grown, before a byte of the old part was written; with KALVERO_PWRITE_FAIL_OFFSET=N it fails at
// offset N instead (with KALVERO_PWRITE_MOST: after N bytes of the old part were written).
extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    static bool signalled = false;
    if (const char* signal_number = std::getenv("KALVERO_PWRITE_SIGNAL"); signal_number != nullptr && !signalled) {
        signalled = true;
        ::kill(::getpid(), std::atoi(signal_number));
    }
    const char* const fail_offset = std::getenv("KALVERO_PWRITE_FAIL_OFFSET");
    if (const char* error = std::getenv("KALVERO_PWRITE_FAIL");
        error != nullptr && offset == (fail_offset == nullptr ? 0 : std::atoll(fail_offset))) {
        errno = std::atoi(error);
        return -1;
    }
    // KALVERO_PWRITE_MOST=N: every pwrite takes at most N bytes, as a full pipe or a signal leaves a
    // write short; 0 makes it take nothing, without an error.
    if (const char* most = std::getenv("KALVERO_PWRITE_MOST"); most != nullptr) {
        const auto limit = static_cast<size_t>(std::atoi(most));
        if (limit == 0) return 0;
        if (size > limit) size = limit;
    }
    return real(fd, data, size, offset);
}

// KALVERO_PREAD_FAIL=E: every pread fails with errno E (the program reads with pread only the copy
// of the output that it writes over a file in place); 0 makes it read nothing, as at the end of a
// copy cut short.
extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (const char* error = std::getenv("KALVERO_PREAD_FAIL"); error != nullptr) {
        errno = std::atoi(error);
        return errno == 0 ? 0 : -1;
    }
    return real(fd, data, size, offset);
}

// KALVERO_FLOCK_FAIL=E: every flock fails with errno E, as on a file system without locks (ENOLCK,
// EOPNOTSUPP, EINVAL) or with a failing one.
extern "C" int flock(int fd, int operation) {
    static const auto real = next<int (*)(int, int)>("flock");
    if (const char* error = std::getenv("KALVERO_FLOCK_FAIL"); error != nullptr) {
        errno = std::atoi(error);
        return -1;
    }
    return real(fd, operation);
}

// KALVERO_CLOSE_FAIL=E with KALVERO_CLOSE_FAIL_FILE=PATH: closing a descriptor of that file closes
// it and then reports errno E, as a network share reports a write error that it found only then.
extern "C" int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    const char* error = std::getenv("KALVERO_CLOSE_FAIL");
    const char* file = std::getenv("KALVERO_CLOSE_FAIL_FILE");
    const bool fails = error != nullptr && file != nullptr && path_of(fd) == file;
    const int result = real(fd);
    if (!fails || result != 0) return result;
    errno = std::atoi(error);
    return -1;
}

// KALVERO_NAMES_TAKEN=N: the first N temporary files the program makes find their name taken
// (EEXIST), as if another run had just made a file of that name.
extern "C" int openat(int folder, const char* name, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    static int taken = 0;
    if (const char* names = std::getenv("KALVERO_NAMES_TAKEN"); names != nullptr && (flags & O_EXCL) != 0 &&
                                                                std::strncmp(name, ".kalvero-", 9) == 0 &&
                                                                taken < std::atoi(names)) {
        ++taken;
        errno = EEXIST;
        return -1;
    }
    return real(folder, name, flags, mode);
}
