#include "engine/core/mapping_files.h"

#include <algorithm>
#include <optional>

#include "engine/core/csv.h"
#include "engine/core/error.h"
#include "engine/core/source_check.h"
#include "engine/core/text.h"

namespace kalvero {

bool FachMapping::add(std::string source, std::string target) {
    if (names_.find(source) != names_.end()) return false;
    if (csv::needs_quotes(target)) targets_plain_ = false;
    names_.emplace(std::move(source), std::move(target));
    return true;
}

const std::string* FachMapping::find(std::string_view source) const {
    const auto found = names_.find(source);
    return found == names_.end() ? nullptr : &found->second;
}

TutorienTable::TutorienTable() {
    for (const std::string_view area : OBERSTUFEN_BEREICHE) areas.push_back({std::string(area), {}, std::string(area)});
}

namespace {

// Index of the last header column of that name, if any. Mapping headers are compared untrimmed.
std::optional<std::size_t> column_index(const csv::Record& header, std::string_view name) {
    for (std::size_t i = header.values.size(); i-- > 0;)
        if (header.values[i] == name) return i;
    return std::nullopt;
}

struct MappingColumns {
    std::size_t first;
    std::size_t second;
};

// Reads the header record of a mapping file; fails with `column_message` when a column is missing.
MappingColumns read_mapping_header(csv::Reader& reader, csv::Record& record, std::string_view first,
                                   std::string_view second, const char* column_message) {
    // Where there is no header (an empty text, a blank first line) the record has no values, and
    // neither column is found.
    reader.next(record);
    const auto first_index = column_index(record, first);
    const auto second_index = column_index(record, second);
    if (!first_index || !second_index) throw KonverterError(column_message);
    return {*first_index, *second_index};
}

// Calls `row(number, first, second)` with the two trimmed values of each record after the header of
// a mapping file's decoded content, numbered as the input's records are; records whose two values are both
// empty are skipped. Fails with `column_message` when the header lacks a column.
template <typename Row>
void read_mapping_rows(std::string_view content, std::string_view file_name, std::string_view first,
                       std::string_view second, const char* column_message, Row row) {
    csv::Reader reader(content);
    csv::Record record;
    const MappingColumns columns = read_mapping_header(reader, record, first, second, column_message);
    std::size_t number = 1;
    std::size_t unclosed = record.unclosed_quote ? 1 : 0;
    while (reader.next(record)) {
        if (record.blank) continue;
        ++number;
        if (record.unclosed_quote) unclosed = number;
        const std::string_view first_value = text::trim(record.value(columns.first));
        const std::string_view second_value = text::trim(record.value(columns.second));
        if (!first_value.empty() || !second_value.empty()) row(number, first_value, second_value);
    }
    // A quote that never closes takes every later record of the file into one value: the file fails
    // instead of losing those records without a word.
    if (unclosed != 0) fail_unclosed_quote(std::string(file_name) + ", ", unclosed, "Datei");
}

}  // namespace

FachMapping parse_fach_mapping(std::string_view content, std::string_view file_name) {
    FachMapping mapping;
    read_mapping_rows(
        content, file_name, "WinStupas", "Schulportal",
        "Die Fach-Mapping-Datei benötigt die Spalten 'WinStupas' und 'Schulportal'.",
        [&](std::size_t number, std::string_view source, std::string_view target) {
            const std::string prefix = "Fach_Mapping.csv, Zeile " + std::to_string(number) + ": ";
            if (source.empty()) throw KonverterError(prefix + "WinStupas-Bezeichnung fehlt.");
            if (target.empty()) throw KonverterError(prefix + "Schulportal-Bezeichnung fehlt.");
            if (!mapping.add(std::string(source), std::string(target)))
                throw KonverterError(prefix + "doppelter WinStupas-Eintrag " + text::quoted_form(source) + ".");
        });
    if (mapping.empty()) throw KonverterError("Fach_Mapping.csv enthält keine Fachzuordnungen.");
    return mapping;
}

TutorienTable parse_tutorien_config(std::string_view content, std::string_view file_name) {
    TutorienTable table;
    read_mapping_rows(content, file_name, "Bereich", "Tutorium",
                      "Die Tutorien-Konfiguration benötigt die Spalten 'Bereich' und 'Tutorium'.",
                      [&](std::size_t number, std::string_view area, std::string_view tutor) {
                          const std::string prefix = "Tutorien-Konfiguration, Zeile " + std::to_string(number) + ": ";
                          const auto slot = std::find_if(table.areas.begin(), table.areas.end(),
                                                         [&](const auto& entry) { return entry.name == area; });
                          if (slot == table.areas.end())
                              throw KonverterError(prefix + "unbekannter Bereich " + text::quoted_form(area) + ".");
                          if (tutor.empty()) throw KonverterError(prefix + "Tutorium fehlt.");
                          auto& groups = slot->groups;
                          if (std::find(groups.begin(), groups.end(), tutor) == groups.end())
                              groups.emplace_back(tutor);
                      });
    for (TutorienArea& area : table.areas) {
        area.klassen = area.name;
        for (const std::string& group : area.groups) area.klassen.append(",").append(group);
    }
    return table;
}

}  // namespace kalvero
