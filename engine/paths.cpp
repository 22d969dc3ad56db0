#include "paths.h"

#include <vector>

#include "error.h"
#include "file_io.h"

namespace kalvero {

namespace {

#ifdef _WIN32
constexpr bool NATIVE_WINDOWS = true;
#else
constexpr bool NATIVE_WINDOWS = false;
#endif

struct SplitPath {
    std::string anchor;  // drive and/or root: "", "/", "C:", "C:\"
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
    if (pos < path.size() && is_separator(path[pos])) split.anchor.push_back(windows ? '\\' : '/');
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

std::string join_path(const SplitPath& split, std::size_t count, bool windows) {
    std::string out = split.anchor;
    const bool anchored_root = !out.empty() && (out.back() == '/' || out.back() == '\\');
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 || (!out.empty() && !anchored_root)) out.push_back(windows ? '\\' : '/');
        out.append(split.parts[i]);
    }
    return out;
}

}  // namespace

std::string_view last_extension(std::string_view file_name) noexcept {
    const std::size_t first = file_name.find_first_not_of('.');
    if (first == std::string_view::npos) return {};
    const std::size_t dot = file_name.rfind('.');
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

std::string normal_path(std::string_view path) { return normal_path(path, NATIVE_WINDOWS); }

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
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\' &&
        !(windows && folder.size() == 2 && folder[1] == ':'))
        folder.push_back(windows ? '\\' : '/');
    return folder + std::string(file_stem(split.parts.back())) + "_SPH.csv";
}

std::string derive_output_path(std::string_view input_path) {
    return derive_output_path(input_path, NATIVE_WINDOWS);
}

std::filesystem::path derive_output_path(const std::filesystem::path& input_path) {
    const std::string derived = derive_output_path(std::string_view(path_text(input_path)));
    return std::filesystem::path(std::u8string(derived.begin(), derived.end()));
}

}  // namespace kalvero
