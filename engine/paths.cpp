/*
 * Takes path text apart and puts it together again without asking the file system, and finds the
 * folder the program runs from. The text functions share one route: split_path cuts a path into an
 * anchor and its parts, and join_path rebuilds as many leading parts as the caller wants. The
 * `windows` flag is passed along, so either platform's rules can run anywhere. The program folder
 * comes from executable_path, resolved by get_executable_path and then reduced by
 * app_dir_for_executable.
 */
#include "engine/paths.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/error.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace fs = std::filesystem;

namespace kalvero {

namespace {

struct SplitPath {
    std::string anchor;  // drive and/or root: "", "/", "C:", "C:\"
    // Views into the text given to split_path, which must outlive this struct.
    std::vector<std::string_view> parts;
};

SplitPath split_path(std::string_view path, bool windows) {
    const auto is_separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
    SplitPath split;
    std::size_t pos = 0;
    if (windows && path.size() >= 2 && path[1] == ':') {
        split.anchor = path.substr(0, 2);
        pos = 2;
    }
    // The separator is not consumed here; the loop below skips it together with any repeats.
    if (pos < path.size() && is_separator(path[pos])) split.anchor.push_back(windows ? '\\' : '/');
    while (pos < path.size()) {
        while (pos < path.size() && is_separator(path[pos])) ++pos;
        std::size_t end = pos;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view part = path.substr(pos, end - pos);
        // An empty part arises only from trailing separators. ".." stays, since dropping it with
        // the part before would name another folder if that part is a symbolic link.
        if (!part.empty() && part != ".") split.parts.push_back(part);
        pos = end;
    }
    return split;
}

std::string join_path(const SplitPath& split, std::size_t count, bool windows) {
    std::string out = split.anchor;
    const bool anchored_root = !out.empty() && (out.back() == '/' || out.back() == '\\');
    for (std::size_t i = 0; i < count; ++i) {
        // An anchor ending in a separator already divides itself from the first part: "/" with "a"
        // and "b" gives "/a/b", not "//a/b".
        if (i > 0 || (!out.empty() && !anchored_root)) out.push_back(windows ? '\\' : '/');
        out.append(split.parts[i]);
    }
    return out;
}

bool is_bundle_name(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ending = name.substr(name.size() - 4);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ending != ".app") return false;
    const std::string before = name.substr(0, name.size() - 4);
    // Something besides dots must precede the ending: "Plan.APP" counts, ".app" and "..app" do
    // not.
    return before.find_first_not_of('.') != std::string::npos;
}

fs::path executable_path() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A truncated path fills the buffer and returns its full size, so only a smaller length
        // proves that the path fitted; otherwise the buffer doubles, 260 to 520 and so on.
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    uint32_t size = 0;
    // With no room given, this call fails but stores the needed size, terminator included.
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return fs::path(buffer);
#else
    std::error_code ec;
    // On failure the result is an empty path, which get_executable_path turns into an error.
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

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::FILE* open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
    const std::string narrow(mode);
    // Widening character by character suffices because fopen modes are ASCII.
    return _wfopen(path.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

fs::path app_dir_for_executable(const fs::path& executable, bool macos) {
    fs::path folder = executable.parent_path();
    if (macos) {
        // Climbs to the nearest bundle: "/Applications/Plan.app/Contents/MacOS/plan" gives
        // "/Applications". Without one the climb ends at the root, which is its own parent, or at
        // an empty path, and the executable's folder is used.
        for (fs::path candidate = folder;; candidate = candidate.parent_path()) {
            if (is_bundle_name(path_text(candidate.filename()))) return candidate.parent_path();
            if (candidate == candidate.parent_path() || candidate.empty()) break;
        }
    }
    return folder;
}

fs::path get_executable_path() {
    const fs::path executable = executable_path();
    std::error_code ec;
    fs::path resolved = fs::canonical(executable, ec);
    if (ec || executable.empty())
        throw KonverterError(
            "Der Programmordner lässt sich nicht bestimmen: Der Pfad des laufenden "
            "Programms ist nicht lesbar.");
    return resolved;
}

fs::path get_app_dir() { return app_dir_for_executable(get_executable_path(), is_macos()); }

std::string_view last_extension(std::string_view file_name) noexcept {
    const std::size_t first = file_name.find_first_not_of('.');
    if (first == std::string_view::npos) return {};
    const std::size_t dot = file_name.rfind('.');
    // A last dot before the first other character belongs to the leading dots: in ".csv" the dot
    // is at 0 and `first` is 1, so there is no extension.
    if (dot == std::string_view::npos || dot < first) return {};
    return file_name.substr(dot);
}

std::string_view file_stem(std::string_view file_name) noexcept {
    return file_name.substr(0, file_name.size() - last_extension(file_name).size());
}

std::string normal_path(std::string_view path, bool windows) {
    const SplitPath split = split_path(path, windows);
    std::string out = join_path(split, split.parts.size(), windows);
    return out.empty() ? "." : out;
}

std::string file_name_of(std::string_view path, bool windows) {
    const SplitPath split = split_path(path, windows);
    return split.parts.empty() ? std::string() : std::string(split.parts.back());
}

std::string derive_output_path(std::string_view input_path, bool windows) {
    const SplitPath split = split_path(input_path, windows);
    if (split.parts.empty())
        throw KonverterError("Aus dem Pfad „" + std::string(input_path) +
                             "“ lässt sich kein Name für die Ausgabedatei ableiten, weil er keine Datei "
                             "nennt. Bitte eine WinStupas-CSV-Datei angeben oder die Ausgabedatei mit -o "
                             "festlegen.");
    std::string folder = join_path(split, split.parts.size() - 1, windows);
    // "plan.csv" has no folder and gets no separator. After a bare drive one would change the
    // meaning: "C:plan.csv" becomes "C:plan_SPH.csv", still relative to the drive's current
    // folder.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\' &&
        !(windows && folder.size() == 2 && folder[1] == ':'))
        folder.push_back(windows ? '\\' : '/');
    return folder + std::string(file_stem(split.parts.back())) + "_SPH.csv";
}

}  // namespace kalvero
