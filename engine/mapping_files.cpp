/*
 * Loads the two CSV mapping files and answers lookups in them. Both loaders take the same path:
 * choose the file, check that it exists, decode it, find two columns by their header names, then
 * check and store each record. A fault in the file ends the load with a KonverterError, so a
 * caller never gets a half-filled mapping. FachMapping keeps its pairs in entries_ and finds them
 * through index_, a hash table with linear probing; TutorienTable is a short list searched in
 * order.
 */
#include "engine/mapping_files.h"

#include <algorithm>

#include "engine/csv.h"
#include "engine/decoding.h"
#include "engine/error.h"
#include "engine/paths.h"
#include "engine/text.h"
#include "engine/text_hash.h"

namespace fs = std::filesystem;

namespace kalvero {

// Enters an entry that is already in entries_ into the first free slot from its hash position on.
// It needs a free slot, or the probing would not end, and a power of two as the size of index_, or
// the mask would leave slots out.
void FachMapping::place(std::uint32_t entry) {
    const std::string& name = entries_[entry].first;
    const std::size_t mask = index_.size() - 1;
    std::size_t pos = hash_text(name) & mask;
    while (index_[pos].entry != 0) pos = (pos + 1) & mask;
    // The slot holds the entry number plus one, because 0 marks a free slot. A name of 7 bytes is
    // packed into the slot; one of 8 bytes gets 0 and is compared in full by find.
    index_[pos] = {name.size() <= 7 ? pack_short_text(name) : 0, entry + 1};
}

// Refuses a source that is already there and leaves its first target in place.
bool FachMapping::add(std::string source, std::string target) {
    if (find(source) != nullptr) return false;
    // Goes only from true to false here: one target that needs quotes settles it for the whole
    // mapping.
    if (csv::needs_quotes(target)) targets_plain_ = false;
    entries_.emplace_back(std::move(source), std::move(target));
    // Keeps at least half of the slots free. With 16 slots the eighth entry still fits (16 > 16 is
    // false), while the ninth doubles the table to 32. A new size changes the mask and so the
    // positions, which is why every entry is placed again, the new one included.
    if (entries_.size() * 2 > index_.size()) {
        index_.assign(index_.size() * 2, Slot{});
        for (std::uint32_t i = 0; i < entries_.size(); ++i) place(i);
    } else {
        place(static_cast<std::uint32_t>(entries_.size() - 1));
    }
    return true;
}

const std::string* FachMapping::find(std::string_view source) const {
    const std::size_t mask = index_.size() - 1;
    const bool is_short = source.size() <= 7;
    const std::uint64_t packed = is_short ? pack_short_text(source) : 0;
    // Follows the same probe path as place, so the first free slot proves that the name is absent.
    for (std::size_t pos = hash_text(source) & mask;; pos = (pos + 1) & mask) {
        const Slot& slot = index_[pos];
        if (slot.entry == 0) return nullptr;
        if (slot.packed != packed) continue;
        // For a short name the equal packed value is the whole comparison. This relies on
        // pack_short_text giving different short names different values, and none of them the 0
        // that marks long names.
        if (is_short || entries_[slot.entry - 1].first == source) return &entries_[slot.entry - 1].second;
    }
}

const std::vector<std::string>* TutorienTable::find(std::string_view area) const {
    for (const auto& [name, groups] : areas)
        if (name == area) return &groups;
    // An unknown area gives null, while a known area without groups gives an empty list.
    return nullptr;
}

namespace {

// A mapping file's path: the given one, or the default name in the program folder.
fs::path mapping_path(const std::optional<fs::path>& config_path, std::string_view default_name) {
    // The char8_t string makes the path read the name as UTF-8 on every platform. The program
    // folder is looked up only when no path is given, so its failure cannot disturb a given one.
    return config_path ? *config_path
                       : get_app_dir() / fs::path(std::u8string(default_name.begin(), default_name.end()));
}

// Nothing exists at the path: no entry, a dangling link, or a status that cannot be read.
bool is_missing(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A folder passes this check and is refused later, when it is read.
    return ec || !fs::exists(status);
}

std::string last_component(const fs::path& path) { return file_name_of(path_text(path)); }

// Index of the last header column of that name, if any. Mapping headers are compared untrimmed.
std::optional<std::size_t> column_index(const csv::Record& header, std::string_view name) {
    // Counts down without letting the unsigned index wrap: with 3 columns it visits 2, 1, 0.
    for (std::size_t i = header.values.size(); i-- > 0;)
        if (header.values[i] == name) return i;
    return std::nullopt;
}

// A quote that never closes takes every later record of the file into one value: the file fails
// instead of losing those records without a word. `number` is that record's number.
void check_closed_quotes(const fs::path& path, std::size_t number) {
    // Records are numbered from 1, so 0 is free to mean that no quote stayed open.
    if (number == 0) return;
    throw KonverterError(last_component(path) + ", Zeile " + std::to_string(number) +
                         ": Ein Wert beginnt mit einem Anführungszeichen, das nirgends geschlossen wird. Alle "
                         "folgenden Zeilen der Datei wären in diesem Wert verschwunden. Bitte das "
                         "Anführungszeichen in der Datei prüfen.");
}

struct MappingColumns {
    std::size_t first;
    std::size_t second;
};

// Reads the header record of a mapping file; fails with `column_message` when a column is missing.
MappingColumns read_mapping_header(csv::Reader& reader, csv::Record& record, std::string_view first,
                                   std::string_view second, const char* column_message) {
    // The header must be the very first record; a blank one before it is not skipped.
    if (!reader.next(record) || record.blank) throw KonverterError(column_message);
    const auto first_index = column_index(record, first);
    const auto second_index = column_index(record, second);
    if (!first_index || !second_index) throw KonverterError(column_message);
    return {*first_index, *second_index};
}

}  // namespace

FachMapping load_fach_mapping(const std::optional<fs::path>& config_path) {
    const fs::path path = mapping_path(config_path, FACH_MAPPING_FILENAME);
    if (is_missing(path))
        throw KonverterError("Die Fach-Mapping-Datei fehlt: " + last_component(path) +
                             "\n\nBitte 'Fach_Mapping.csv' im Programmordner ablegen.");
    const DecodedText decoded = read_source_text(path);
    csv::Reader reader(decoded.text);
    csv::Record record;
    const MappingColumns columns =
        read_mapping_header(reader, record, "WinStupas", "Schulportal",
                            "Die Fach-Mapping-Datei benötigt die Spalten 'WinStupas' und 'Schulportal'.");

    FachMapping mapping;
    // Counts the header as 1 and leaves blank records out: after a header and one blank line, the
    // next record is reported as "Zeile 2".
    std::size_t number = 1;
    std::size_t unclosed = record.unclosed_quote ? 1 : 0;
    while (reader.next(record)) {
        if (record.blank) continue;
        ++number;
        if (record.unclosed_quote) unclosed = number;
        const std::string_view source = text::trim(record.value(columns.first));
        const std::string_view target = text::trim(record.value(columns.second));
        const std::string prefix = "Fach_Mapping.csv, Zeile " + std::to_string(number) + ": ";
        // A record with both values empty is skipped, but it has already been counted.
        if (source.empty() && target.empty()) continue;
        if (source.empty()) throw KonverterError(prefix + "WinStupas-Bezeichnung fehlt.");
        if (target.empty()) throw KonverterError(prefix + "Schulportal-Bezeichnung fehlt.");
        if (!mapping.add(std::string(source), std::string(target)))
            throw KonverterError(prefix + "doppelter WinStupas-Eintrag " + text::quoted_form(source) + ".");
    }
    // Comes before the check for an empty mapping: a quote left open in the header can swallow all
    // the records, and the quote is then the cause to report.
    check_closed_quotes(path, unclosed);
    if (mapping.empty()) throw KonverterError("Fach_Mapping.csv enthält keine Fachzuordnungen.");
    return mapping;
}

// Unlike load_fach_mapping, accepts repeated records and a file without any assignment.
TutorienTable load_tutorien_config(const std::optional<fs::path>& config_path) {
    const fs::path path = mapping_path(config_path, TUTORIEN_CONFIG_FILENAME);
    if (is_missing(path)) {
        const std::string name = last_component(path);
        throw KonverterError("Die Tutorien-Mapping-Datei fehlt: " + name + "\n\nBitte '" + name +
                             "' im Programmordner ablegen.");
    }
    const DecodedText decoded = read_source_text(path);
    csv::Reader reader(decoded.text);
    csv::Record record;
    const MappingColumns columns =
        read_mapping_header(reader, record, "Bereich", "Tutorium",
                            "Die Tutorien-Konfiguration benötigt die Spalten 'Bereich' und 'Tutorium'.");

    TutorienTable table;
    // Every known area is entered before the first record is read. This fixes the order of the
    // areas, keeps those without a group in the table, and lets the search below recognise an
    // unknown name.
    for (const std::string_view area : OBERSTUFEN_BEREICHE)
        table.areas.emplace_back(std::string(area), std::vector<std::string>{});
    std::size_t number = 1;
    std::size_t unclosed = record.unclosed_quote ? 1 : 0;
    while (reader.next(record)) {
        if (record.blank) continue;
        ++number;
        if (record.unclosed_quote) unclosed = number;
        const std::string_view area = text::trim(record.value(columns.first));
        const std::string_view tutor = text::trim(record.value(columns.second));
        if (area.empty() && tutor.empty()) continue;
        const std::string prefix = "Tutorien-Konfiguration, Zeile " + std::to_string(number) + ": ";
        const auto slot = std::find_if(table.areas.begin(), table.areas.end(),
                                       [&](const auto& entry) { return entry.first == area; });
        // An empty area beside a given group is looked up like any other name, so it too fails
        // here unless the list of areas holds an empty name.
        if (slot == table.areas.end())
            throw KonverterError(prefix + "unbekannter Bereich " + text::quoted_form(area) + ".");
        if (tutor.empty()) throw KonverterError(prefix + "Tutorium fehlt.");
        auto& groups = slot->second;
        // A group named twice for an area is kept once, at the place of its first mention.
        if (std::find(groups.begin(), groups.end(), tutor) == groups.end()) groups.emplace_back(tutor);
    }
    check_closed_quotes(path, unclosed);
    return table;
}

}  // namespace kalvero
