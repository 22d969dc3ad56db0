#include "engine/core/path_names.h"

#include <string>
#include <vector>

#include "engine/core/decoding.h"
#include "engine/core/error.h"
#include "engine/core/text.h"

namespace kalvero {

namespace {

struct SplitPath {
    // What the components hang from, written as the path gives it: "", "/", "\", "C:", "C:\", and on
    // Windows a UNC prefix "\\server\share\" or a device prefix "\\?\" or "\\.\".
    std::string anchor;
    std::vector<std::string_view> parts;
};

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The Windows prefix that path rules must not touch, and where the components after it start.
// "\\server\share\" names a network share, "\\?\C:\" and "\\.\C:\" a volume in the device
// namespaces (the "?" or "." standing where a server's name stands): merging their leading
// separators would name a file on the local drive. "C:name" is relative to the current folder of
// drive C:, so no separator may be put after the colon.
std::size_t windows_anchor(std::string_view path, std::string& anchor) {
    const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
        // Server and share, or device namespace and volume: the two components after the double
        // separator.
        anchor.assign(2, '\\');
        std::size_t pos = 2;
        for (int component = 0; component < 2; ++component) {
            std::size_t end = pos;
            while (end < path.size() && !is_separator(path[end])) ++end;
            anchor.append(path.substr(pos, end - pos));
            pos = end;
            if (pos < path.size()) {
                anchor.push_back('\\');
                ++pos;
            }
        }
        return pos;
    }
    if (path.size() >= 2 && path[1] == ':' && is_drive_letter(path[0])) {
        anchor.assign(path.substr(0, 2));
        if (path.size() > 2 && is_separator(path[2])) anchor.push_back('\\');
        return anchor.size();
    }
    // Assigned character by character: GCC 12 at -O3 warns wrongly (-Wrestrict) about short literals here.
    if (!path.empty() && is_separator(path[0])) anchor.assign(1, '\\');
    return 0;
}

SplitPath split_path(std::string_view path, bool windows) {
    const auto is_separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
    SplitPath split;
    std::size_t pos = 0;
    if (windows)
        pos = windows_anchor(path, split.anchor);
    else if (!path.empty() && path[0] == '/')
        split.anchor.assign(1, '/');
    while (pos < path.size()) {
        while (pos < path.size() && is_separator(path[pos])) ++pos;
        std::size_t end = pos;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") split.parts.push_back(part);
        pos = end;
    }
    return split;
}

// An anchor that ends in a separator, or a drive-relative "C:", takes the first component as it is.
bool anchor_takes_part(const std::string& anchor, bool windows) {
    if (anchor.empty()) return false;
    const char last = anchor.back();
    return last == '/' || last == '\\' || (windows && anchor.size() == 2 && anchor[1] == ':');
}

std::string join_path(const SplitPath& split, std::size_t count, bool windows) {
    std::string out = split.anchor;
    const bool takes_part = anchor_takes_part(out, windows);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 || (!out.empty() && !takes_part)) out.push_back(windows ? '\\' : '/');
        out.append(split.parts[i]);
    }
    return out;
}

}  // namespace

std::string_view last_extension(std::string_view file_name) noexcept {
    // Leading dots belong to the name: ".profile" has no extension.
    const std::size_t first = file_name.find_first_not_of('.');
    if (first == std::string_view::npos) return {};
    const std::string_view rest = file_name.substr(first);
    const std::size_t dot = rest.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : rest.substr(dot);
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

namespace {

// The text with every byte that is no part of UTF-8 replaced by U+FFFD.
std::string readable(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        // A sequence is at most four bytes long: a longer window would find none either.
        while (length <= 4 && at + length <= text.size() && !is_valid_utf8(text.substr(at, length))) ++length;
        if (length > 4 || at + length > text.size()) {
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        out += text.substr(at, length);
        at += length;
    }
    return out;
}

// True for a path that a terminal shows as it is, on one line.
bool shows_plainly(std::string_view path, const std::string& text) {
    if (text != path) return false;
    for (std::size_t at = 0; at < text.size();) {
        if (text::is_escaped_in_quoted_form(text::next_code_point(text, at))) return false;
    }
    return true;
}

}  // namespace

std::string shown_path(std::string_view path) {
    const std::string text = readable(path);
    return shows_plainly(path, text) ? std::string(path) : text::quoted_form(text);
}

std::string named_text(std::string_view name) {
    const std::string text = readable(name);
    return shows_plainly(name, text) ? "„" + std::string(name) + "“" : text::quoted_form(text);
}

std::string derive_output_path(std::string_view input_path, bool windows) {
    const SplitPath split = split_path(input_path, windows);
    if (split.parts.empty())
        throw KonverterError("Aus dem Pfad " + named_text(input_path) +
                             " lässt sich kein Name für die Ausgabedatei ableiten, weil er keine Datei "
                             "nennt. Bitte eine WinStupas-CSV-Datei angeben oder die Ausgabedatei mit -o "
                             "festlegen.");
    std::string folder = join_path(split, split.parts.size() - 1, windows);
    if (!folder.empty() && !anchor_takes_part(folder, windows)) folder.push_back(windows ? '\\' : '/');
    return folder + std::string(file_stem(split.parts.back())) + "_SPH.csv";
}

}  // namespace kalvero
