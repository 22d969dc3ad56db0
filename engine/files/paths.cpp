#include "engine/files/paths.h"

#include "engine/core/path_names.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace kalvero {

#ifdef _WIN32
fs::path system_path(const fs::path& path) {
    // Below MAX_PATH less the room for an 8.3 name every call takes the path as it is.
    constexpr std::size_t SHORT_ENOUGH = 248;
    const std::wstring& text = path.native();
    if (text.size() < SHORT_ENOUGH || text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0) return path;
    // The long form is taken verbatim, so it must be absolute and hold no "." or "..".
    const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    if (full.rfind(L"\\\\", 0) == 0) return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
    return fs::path(L"\\\\?\\" + full);
}
#else
fs::path system_path(const fs::path& path) { return path; }
#endif

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string named_path(const fs::path& path) { return named_text(path_text(path)); }

fs::path path_from_text(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::FILE* open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
    const std::string narrow(mode);
    _doserrno = 0;
    return _wfopen(system_path(path).c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace kalvero
