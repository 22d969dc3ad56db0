#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kalvero {

/// A path as UTF-8 text for messages.
std::string path_text(const std::filesystem::path& path);

/// A path as the "Ausgabe:" line shows it: as it is, unless it holds a control character (a line
/// break, an escape among them), a line or paragraph separator or bytes that are no UTF-8; such a
/// path is shown in quoted form, unreadable bytes as U+FFFD, so that the line stays one line and
/// drives no terminal.
std::string shown_path(std::string_view path);

/// A name as a message shows it: „{name}“, or where shown_path quotes it, that quoted form alone.
std::string named_text(std::string_view name);

/// A path as a message names it (named_text of its UTF-8 text).
std::string named_path(const std::filesystem::path& path);

/// The path that UTF-8 text names (on Windows the text is converted to the system's wide form).
std::filesystem::path path_from_text(std::string_view text);

/// The path as the system calls should get it: on Windows a path of 248 characters or more in the
/// long form "\\?\C:\…" or "\\?\UNC\server\share\…", which does not depend on long paths being
/// switched on for the whole machine; everywhere else the path itself.
std::filesystem::path system_path(const std::filesystem::path& path);

/// std::fopen for any path the platform can name (wide and long paths on Windows).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

/// The last extension of a file name: from its last dot to the end, dots at the very start not
/// counting (.csv → "", plan. → ".", a.b.c → ".c").
std::string_view last_extension(std::string_view file_name) noexcept;

/// The file name without its last extension.
std::string_view file_stem(std::string_view file_name) noexcept;

/// True where "\" separates path components as well as "/".
#ifdef _WIN32
inline constexpr bool WINDOWS_PATHS = true;
#else
inline constexpr bool WINDOWS_PATHS = false;
#endif

/// A path in normal form: repeated separators merged, "." components and a trailing separator
/// dropped, ".." kept; with `windows`, "\" and "/" both separate and "\" is written.
std::string normal_path(std::string_view path, bool windows = WINDOWS_PATHS);

/// The last component of a path in normal form; empty for ".", "/" and the like.
std::string file_name_of(std::string_view path, bool windows = WINDOWS_PATHS);

/// The output path for an input path: its folder and "{stem}_SPH.csv", in normal form. Fails when
/// the path has no file name (".", "/").
std::string derive_output_path(std::string_view input_path, bool windows = WINDOWS_PATHS);

/// The path of the running executable with every symbolic link resolved. Fails when it cannot be
/// read.
std::filesystem::path get_executable_path();

/// The folder the mapping files are looked for in: the folder of the running executable, or on
/// macOS the folder that holds the application bundle.
std::filesystem::path get_app_dir();

#ifdef _WIN32
/// The path of the running program from GetModuleFileNameW (or a stand-in for it in a test): asks
/// again with a larger buffer until the whole path fits, so that folders beyond 260 characters work.
/// Empty when it cannot be read.
std::filesystem::path module_path(const std::function<unsigned long(wchar_t*, unsigned long)>& get_module_file_name);
#endif

/// The program folder for a resolved executable path; pure, so that the macOS rule is testable.
std::filesystem::path app_dir_for_executable(const std::filesystem::path& executable, bool is_macos);

}  // namespace kalvero
