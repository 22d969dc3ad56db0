#pragma once

#include <string>
#include <string_view>

namespace kalvero {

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

/// A path as the "Ausgabe:" line shows it, and any other text a console line shows whole (an
/// argument, a note): as it is, unless it holds a character that quoted_form escapes (a control or
/// format character such as a line break, ESC or U+202E, a separator other than the space) or bytes
/// that are no UTF-8; such a text is shown in quoted form, unreadable bytes as U+FFFD, so that the
/// line stays one line, reads in its own order and drives no terminal.
std::string shown_path(std::string_view path);

/// A name as a message shows it: „{name}“, or where shown_path quotes it, that quoted form alone.
std::string named_text(std::string_view name);

/// The output path for an input path: its folder and "{stem}_SPH.csv", in normal form. Fails when
/// the path has no file name (".", "/").
std::string derive_output_path(std::string_view input_path, bool windows = WINDOWS_PATHS);

}  // namespace kalvero
