#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kalvero {

/// A path as UTF-8 text for messages.
std::string path_text(const std::filesystem::path& path);

/// A path as a message names it: named_text of its UTF-8 text.
std::string named_path(const std::filesystem::path& path);

/// The path that UTF-8 text names (on Windows the text is converted to the system's wide form).
std::filesystem::path path_from_text(std::string_view text);

/// The path as the system calls should get it: on Windows a path of 248 characters or more in the
/// long form "\\?\C:\…" or "\\?\UNC\server\share\…", which does not depend on long paths being
/// switched on for the whole machine; everywhere else the path itself.
std::filesystem::path system_path(const std::filesystem::path& path);

/// std::fopen for any path the platform can name (wide and long paths on Windows).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace kalvero
