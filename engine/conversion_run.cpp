#include "conversion_run.h"

#include <algorithm>

#include "csv.h"
#include "error.h"
#include "field_rules.h"
#include "file_io.h"
#include "mapping_files.h"
#include "seen_ids.h"
#include "source_check.h"
#include "text.h"

namespace kalvero {

namespace {

constexpr std::size_t FLUSH_SIZE = 1 << 20;

// Position of the last column of that name; the name stands for the last of its columns.
std::size_t column_of(const Header& header, std::string_view name) {
    for (std::size_t i = header.size(); i-- > 0;)
        if (header[i] == name) return i;
    return header.size();  // absent: every record's value is empty
}

struct Columns {
    std::size_t id, teacher, fach, kurs, raum, wochentag, stunde, woche, klassen;
};

std::string unmapped_warning(const UnknownFachs& unknown) {
    struct Name {
        std::string lower;
        const std::string* original;
    };
    std::vector<Name> names;
    names.reserve(unknown.size());
    for (const std::string& name : unknown) names.push_back({text::to_lower(name), &name});
    // Lower-cased forms by code point, then the original names, so that Bio and bio keep one order.
    std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
        if (a.lower != b.lower) return a.lower < b.lower;
        return *a.original < *b.original;
    });
    std::string warning = "Nicht zugeordnete Fachbezeichnungen: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) warning.append(", ");
        warning.append(*names[i].original);
    }
    return warning;
}

}  // namespace

ConversionResult convert_file(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                              const std::optional<std::filesystem::path>& tutorien_config_path,
                              const std::optional<std::filesystem::path>& fach_mapping_path) {
    const TutorienTable tutorien = load_tutorien_config(tutorien_config_path);
    const FachMapping fach_mapping = load_fach_mapping(fach_mapping_path);
    const DecodedText source = read_source_text(input_path);

    csv::Reader reader(source.text);
    csv::Record record;
    Header header;
    if (reader.next(record)) header = normalize_header(record.values);
    std::size_t unclosed_record = record.unclosed_quote ? 1 : 0;
    const std::string teacher_field = validate_winstupas_header(header);
    const Columns columns{column_of(header, "Id"),        column_of(header, teacher_field),
                          column_of(header, "Fach"),      column_of(header, "Kurs"),
                          column_of(header, "Raum"),      column_of(header, "Wochentag"),
                          column_of(header, "Stunde"),    column_of(header, "Woche"),
                          column_of(header, "Klassen")};

    OutputFile output(output_path);
    std::string buffer;
    buffer.reserve(FLUSH_SIZE + (1 << 12));
    csv::append_record(buffer, SPH_FIELDS);

    ConversionResult result;
    SeenIds seen_ids(source.text);
    const KlassenRewriter klassen_rewriter(tutorien);
    UnknownFachs unknown_fachs;
    std::string klassen;
    std::size_t number = 1;
    while (reader.next(record)) {
        if (record.blank) continue;
        ++number;
        if (record.unclosed_quote) unclosed_record = number;

        const std::string_view id = text::trim(record.value(columns.id));
        const std::uint64_t id_hash = id.empty() ? 0 : SeenIds::hash(id);
        if (!id.empty()) seen_ids.prefetch(id_hash);

        const std::string_view stunde = record.value(columns.stunde);
        std::string_view lesson;
        try {
            lesson = rewrite_stunde(stunde);
        } catch (const KonverterError& error) {
            throw KonverterError("Zeile " + std::to_string(number) + ": " + error.what(), std::current_exception());
        }
        klassen.clear();
        klassen_rewriter.append(klassen, record.value(columns.klassen));

        const std::string_view values[] = {
            id,
            stunden_art(stunde),
            text::trim(record.value(columns.teacher)),
            rewrite_fach(record.value(columns.fach), fach_mapping, &unknown_fachs),
            text::trim(record.value(columns.kurs)),
            text::trim(record.value(columns.raum)),
            text::trim(record.value(columns.wochentag)),
            lesson,
            text::trim(record.value(columns.woche)),
            klassen,
        };
        for (const std::string_view value : values) {
            csv::append_value(buffer, value);
            buffer.push_back(csv::SEPARATOR);
        }
        buffer.back() = '\r';
        buffer.push_back('\n');
        ++result.count;
        if (buffer.size() >= FLUSH_SIZE) {
            output.write(buffer);
            buffer.clear();
        }

        // The Id check comes last so that the prefetched slot has arrived; a failure above ends the
        // run, whose notes are then dropped anyway.
        if (id.empty()) {
            result.warnings.push_back("Zeile " + std::to_string(number) + ": leere Id.");
        } else if (!seen_ids.insert(id, id_hash)) {
            result.warnings.push_back("Zeile " + std::to_string(number) + ": doppelte Id " +
                                      text::quoted_form(id) + ".");
        }
    }

    if (unclosed_record != 0)
        throw KonverterError("Zeile " + std::to_string(unclosed_record) +
                             ": Ein Wert beginnt mit einem Anführungszeichen, das nirgends geschlossen "
                             "wird. Alle folgenden Zeilen der Datei wären in diesem Wert verschwunden. "
                             "Bitte das Anführungszeichen in der WinStupas-Datei prüfen.");

    output.write(buffer);
    output.commit();
    if (!unknown_fachs.empty()) result.warnings.push_back(unmapped_warning(unknown_fachs));
    return result;
}

}  // namespace kalvero
