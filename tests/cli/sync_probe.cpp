// Preloaded into the program by the fault test: notes every fsync (with the path of the file) and
// every rename (with the new name) in the file that KALVERO_SYNC_LOG names, then does the call.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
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

extern "C" int fsync(int fd) {
    note("fsync " + path_of(fd) + "\n");
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int renameat(int old_folder, const char* old_name, int new_folder, const char* new_name) {
    note("rename " + std::string(new_name) + "\n");
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(old_folder, old_name, new_folder, new_name);
}
