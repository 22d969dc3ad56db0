#include "engine/files/mapping_files.h"

#include <string>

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

}  // namespace

FachMapping load_fach_mapping(const std::optional<fs::path>& config_path) {
    const fs::path path = mapping_path(config_path, FACH_MAPPING_FILENAME);
    if (is_missing(path))
        throw KonverterError("Die Fach-Mapping-Datei fehlt: " + last_component(path) +
                             "\n\nBitte 'Fach_Mapping.csv' im Programmordner ablegen.");
    return parse_mapping_file(
        path, [](std::string_view content, std::string_view name) { return parse_fach_mapping(content, name); });
}

TutorienTable load_tutorien_config(const std::optional<fs::path>& config_path) {
    const fs::path path = mapping_path(config_path, TUTORIEN_CONFIG_FILENAME);
    if (is_missing(path)) {
        const std::string name = last_component(path);
        throw KonverterError("Die Tutorien-Mapping-Datei fehlt: " + name + "\n\nBitte '" + name +
                             "' im Programmordner ablegen.");
    }
    return parse_mapping_file(
        path, [](std::string_view content, std::string_view name) { return parse_tutorien_config(content, name); });
}

}  // namespace kalvero
