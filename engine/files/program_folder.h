#pragma once

#include <filesystem>
#include <functional>

namespace kalvero {

/// The path of the running executable with every symbolic link resolved; where its file was deleted
/// or replaced while it runs (a package update), the path it was started from. Fails when it cannot
/// be read or its folder is gone.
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
