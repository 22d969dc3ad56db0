#include "engine/files/program_folder.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/core/error.h"
#include "engine/core/path_names.h"
#include "engine/files/paths.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

namespace kalvero {

namespace {

// A folder name that ends in ".app", in any case, with something other than dots before it: the
// last extension of the name, where dots at its start do not count (".app" and "..app" have none).
bool is_bundle_name(const std::string& name) {
    std::string ending(last_extension(name));
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending == ".app";
}

fs::path executable_path() {
#if defined(_WIN32)
    return module_path([](wchar_t* buffer, unsigned long size) { return GetModuleFileNameW(nullptr, buffer, size); });
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return fs::path(buffer);
#else
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
#endif
}

bool is_macos() {
#if defined(__APPLE__)
    return true;
#else
    return false;
#endif
}

}  // namespace

#ifdef _WIN32
fs::path module_path(const std::function<unsigned long(wchar_t*, unsigned long)>& get_module_file_name) {
    // A path that does not fit comes back cut off, with the whole buffer filled: try again larger,
    // up to the longest path Windows has (32767 characters).
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const unsigned long length = get_module_file_name(buffer.data(), static_cast<unsigned long>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        if (buffer.size() > 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}
#endif

fs::path app_dir_for_executable(const fs::path& executable, bool macos) {
    fs::path folder = executable.parent_path();
    if (macos) {
        for (fs::path candidate = folder;; candidate = candidate.parent_path()) {
            if (is_bundle_name(path_text(candidate.filename()))) return candidate.parent_path();
            if (candidate == candidate.parent_path() || candidate.empty()) break;
        }
    }
    return folder;
}

#if !defined(_WIN32) && !defined(__APPLE__)
namespace {

// Linux names an executable file that was deleted or replaced since the start (a package update
// renames the new program over the running one) "{path} (deleted)". The program folder is still the
// folder it was started from, where the mapping files are, as long as that folder exists.
fs::path replaced_executable(const fs::path& executable) {
    constexpr std::string_view DELETED = " (deleted)";
    const std::string name = path_text(executable.filename());
    if (!name.ends_with(DELETED) || name.size() == DELETED.size()) return {};
    std::error_code ec;
    const fs::path folder = fs::canonical(executable.parent_path(), ec);
    if (ec) return {};
    return folder / path_from_text(std::string_view(name).substr(0, name.size() - DELETED.size()));
}

}  // namespace
#endif

fs::path get_executable_path() {
    const fs::path executable = executable_path();
    std::error_code ec;
    fs::path resolved = fs::canonical(executable, ec);
#if !defined(_WIN32) && !defined(__APPLE__)
    if (ec && !executable.empty()) {
        if (fs::path replaced = replaced_executable(executable); !replaced.empty()) return replaced;
    }
#endif
#ifdef _WIN32
    // The module path is absolute already; canonical() fails on one beyond 260 characters where
    // long paths are not switched on for the whole machine.
    if (ec && !executable.empty()) return executable;
#endif
    if (ec || executable.empty())
        throw KonverterError(
            "Der Programmordner lässt sich nicht bestimmen: Der Pfad des laufenden "
            "Programms ist nicht lesbar.");
    return resolved;
}

fs::path get_app_dir() { return app_dir_for_executable(get_executable_path(), is_macos()); }

}  // namespace kalvero
