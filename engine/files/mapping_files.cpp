#include "engine/files/mapping_files.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/file_kind.h"
#include "engine/core/path_names.h"
#include "engine/files/paths.h"
#include "engine/files/program_folder.h"
#include "engine/files/reading.h"

namespace fs = std::filesystem;

namespace kalvero {

namespace {

// A mapping file's path: the given one, or the default name in the program folder.
fs::path mapping_path(const std::optional<fs::path>& config_path, std::string_view default_name) {
    return config_path ? *config_path : get_app_dir() / path_from_text(default_name);
}

// Nothing exists at the path: no entry, a dangling link, or a status that cannot be read (the
// status is then "not found" or "none", neither of which exists). A loop of links is no missing
// file: reading it says what it is.
bool is_missing(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return ec != std::errc::too_many_symbolic_link_levels && !fs::exists(status);
}

std::string last_component(const fs::path& path) { return file_name_of(path_text(path)); }

// Reads a mapping file and checks it with `parse`; a refusal of a file that a spreadsheet program
// saved in another form says what it is, naming the file to save again.
template <typename Parse>
auto parse_mapping_file(const fs::path& path, Parse parse) {
    const DecodedText decoded = read_source_text(path, FileRole::mapping_file);
    try {
        return parse(decoded.text, last_component(path));
    } catch (const KonverterError& error) {
        if (decoded.kind == FileKind::text) throw;
        throw KonverterError(with_file_kind(error.what(), decoded.kind, FileRole::mapping_file, named_path(path)));
    }
}

// The file behind the symbolic links at `path`, whether it exists or not, or `path` itself where it
// is no link. The Debian package's program folder holds links into /etc/kalvero-konverter: the
// file to edit, and the place a deleted one belongs, is behind the link.
fs::path behind_links(const fs::path& path) {
    fs::path at = path;
    std::error_code ec;
    // A loop of links stays a loop: reading it says what it is.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
        const fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        // An absolute target replaces the folder; the folders on the way are resolved too.
        at = fs::weakly_canonical(at.parent_path() / target, ec);
        if (ec) return path;
    }
    return at;
}

// The unchanged copy of a mapping file that an installation keeps where nobody edits it: in the
// folder "Originale" of the program folder (Windows), or in share/kalvero-konverter beside the
// lib folder that holds the program folder (/usr/share/kalvero-konverter of the Debian package).
std::optional<fs::path> shipped_original(const fs::path& program_folder, std::string_view name) {
    std::vector<fs::path> candidates = {program_folder / "Originale" / path_from_text(name)};
    if (program_folder.filename() == "kalvero-konverter" && program_folder.parent_path().filename() == "lib")
        candidates.push_back(program_folder.parent_path().parent_path() / "share" / "kalvero-konverter" /
                             path_from_text(name));
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

// What the message about a missing mapping file of the program folder adds after its fixed text:
// where the file belongs when the program folder only links to it, and where the unchanged copy
// lies that restores it.
std::string missing_file_advice(const fs::path& in_folder, const fs::path& behind) {
    std::string advice;
    if (behind != in_folder)
        advice += "\n\nDer Programmordner " + named_path(in_folder.parent_path()) + " verweist für diese Datei auf " +
                  named_path(behind) + "; dort fehlt sie.";
    if (const auto original = shipped_original(in_folder.parent_path(), last_component(in_folder)))
        advice += "\n\nDie mitgelieferte Fassung liegt unverändert in " + named_path(*original) +
                  ". Eine Kopie davon als " + named_path(behind) +
                  " stellt die Datei wieder her; dazu können Administratorrechte nötig sein.";
    return advice;
}

}  // namespace

FachMapping load_fach_mapping(const std::optional<fs::path>& config_path) {
    const fs::path in_folder = mapping_path(config_path, FACH_MAPPING_FILENAME);
    const fs::path path = behind_links(in_folder);
    if (is_missing(path))
        throw KonverterError("Die Fach-Mapping-Datei fehlt: " + last_component(in_folder) +
                             "\n\nBitte 'Fach_Mapping.csv' im Programmordner ablegen." +
                             (config_path ? "" : missing_file_advice(in_folder, path)));
    return parse_mapping_file(
        path, [](std::string_view content, std::string_view name) { return parse_fach_mapping(content, name); });
}

TutorienTable load_tutorien_config(const std::optional<fs::path>& config_path) {
    const fs::path in_folder = mapping_path(config_path, TUTORIEN_CONFIG_FILENAME);
    const fs::path path = behind_links(in_folder);
    if (is_missing(path)) {
        const std::string name = last_component(in_folder);
        throw KonverterError("Die Tutorien-Mapping-Datei fehlt: " + name + "\n\nBitte '" + name +
                             "' im Programmordner ablegen." +
                             (config_path ? "" : missing_file_advice(in_folder, path)));
    }
    return parse_mapping_file(
        path, [](std::string_view content, std::string_view name) { return parse_tutorien_config(content, name); });
}

}  // namespace kalvero
