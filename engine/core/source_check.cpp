/*
 * Turns the first record of a decoded CSV text into a header of cleaned names and decides from
 * those names whether the file is a WinStupas export. inspect_text reads the header, counts the
 * records after it and keeps the encoding and file kind; validate_winstupas_header checks such a
 * header and returns the name of its teacher column. Refusals leave as KonverterError with a
 * German message. Names are compared exactly, so a header has to be normalised before it is
 * checked.
 */
#include "engine/core/source_check.h"

#include <algorithm>

#include "engine/core/csv.h"
#include "engine/core/error.h"
#include "engine/core/file_kind.h"
#include "engine/core/sph_columns.h"
#include "engine/core/text.h"

namespace kalvero {

namespace {

constexpr std::string_view BOM_CHAR = "\xEF\xBB\xBF";  // U+FEFF in UTF-8

bool contains(const Header& header, std::string_view name) {
    return std::find(header.begin(), header.end(), name) != header.end();
}

constexpr std::string_view NOT_WINSTUPAS = "Die ausgewählte Datei ist keine passende WinStupas-CSV.\n\n";

}  // namespace

std::string_view normalize_header_name(std::string_view name) noexcept {
    // Trimming runs once, before the U+FEFF loop, and U+FEFF is no trim character: a space, U+FEFF
    // and Id become Id, but a space that follows the U+FEFF stays in the name.
    name = text::trim(name);
    while (name.substr(0, BOM_CHAR.size()) == BOM_CHAR) name.remove_prefix(BOM_CHAR.size());
    return name;
}

Header normalize_header(const std::vector<std::string_view>& names) {
    Header header;
    header.reserve(names.size());
    for (const std::string_view name : names) header.emplace_back(normalize_header_name(name));
    return header;
}

bool read_header_names(csv::Reader& reader, csv::Record& record, const csv::ValueVisitor& visit) {
    return reader.next(record, [&](std::size_t index, std::string_view name) {
        visit(index, normalize_header_name(name));
    }) && !record.blank;
}

SourceInspection inspect_text(const DecodedText& decoded) {
    csv::Reader reader(decoded.text);
    csv::Record record;
    SourceInspection inspection;
    if (!read_header_names(reader, record,
                           [&](std::size_t, std::string_view name) { inspection.header.emplace_back(name); }))
        throw KonverterError(
            with_file_kind("Die ausgewählte Datei enthält keine Kopfzeile.", decoded.kind, FileRole::winstupas_export));
    inspection.encoding = decoded.encoding;
    inspection.kind = decoded.kind;
    // A text without records has thrown above, so the count is at least 1 and the unsigned
    // subtraction cannot wrap.
    inspection.records = csv::count_records(decoded.text) - 1;  // the header is one of them
    return inspection;
}

std::string detect_teacher_field(const Header& header) {
    // The aliases drive the search, not the columns: a header with Lehrerkürzel before
    // Lehrerkuerzel still yields Lehrerkuerzel.
    for (const std::string_view alias : TEACHER_FIELD_ALIASES)
        if (contains(header, alias)) return std::string(alias);
    throw KonverterError(std::string(NOT_WINSTUPAS) +
                         "Es wurde kein Lehrkraft-Kürzelfeld des WinStupas-Exports gefunden.");
}

namespace {

std::string check_winstupas_header(const Header& header) {
    // The SPH file has every column a WinStupas export needs; converted again, each lesson would
    // become a break supervision. Its "Art" column comes from no WinStupas export, so every SPH
    // column together marks an SPH file however it was edited since (columns added, moved, a ";"
    // more at each line's end).
    const bool sph_columns = std::all_of(SPH_FIELDS.begin(), SPH_FIELDS.end(),
                                         [&](std::string_view name) { return contains(header, name); });
    // Has to come before the two checks below: an SPH header holds Lehrerkuerzel and all of
    // WINSTUPAS_REQUIRED, so it would pass both. Lehrkraftkürzel beside an accepted alias is no
    // reason to refuse.
    if (sph_columns || (contains(header, SCHULPORTAL_TEACHER_FIELD) &&
                        std::none_of(TEACHER_FIELD_ALIASES.begin(), TEACHER_FIELD_ALIASES.end(),
                                     [&](std::string_view alias) { return contains(header, alias); })))
        throw KonverterError(
            "Diese Datei ist bereits eine Schulportal-CSV.\n\nBitte die ursprüngliche WinStupas-CSV auswählen.");
    std::string teacher_field = detect_teacher_field(header);
    std::string missing;
    // Gathers the missing columns before failing, so that one message names them together: without
    // Fach and Raum it ends in "Fach, Raum".
    for (const std::string_view name : WINSTUPAS_REQUIRED) {
        if (contains(header, name)) continue;
        if (!missing.empty()) missing.append(", ");
        missing.append(name);
    }
    if (!missing.empty()) throw KonverterError(std::string(NOT_WINSTUPAS) + "Fehlende Spalten: " + missing);
    return teacher_field;
}

}  // namespace

std::string validate_winstupas_header(const Header& header, FileKind kind) {
    if (kind == FileKind::text) return check_winstupas_header(header);
    // The refusal is caught only to add what the file is to its message; exceptions of other types
    // pass through unchanged.
    try {
        return check_winstupas_header(header);
    } catch (const KonverterError& error) {
        throw KonverterError(with_file_kind(error.what(), kind, FileRole::winstupas_export));
    }
}

void fail_unclosed_quote(std::string_view file, std::size_t number, std::string_view checked) {
    throw KonverterError(std::string(file) + "Zeile " + std::to_string(number) +
                         ": Ein Wert beginnt mit einem Anführungszeichen, das nirgends geschlossen wird. Alle "
                         "folgenden Zeilen der Datei wären in diesem Wert verschwunden. Bitte das "
                         "Anführungszeichen in der " +
                         std::string(checked) + " prüfen.");
}

}  // namespace kalvero
