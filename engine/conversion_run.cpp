#include "engine/conversion_run.h"

#include <algorithm>
#include <memory>

#include "engine/big_buffer.h"
#include "engine/csv.h"
#include "engine/error.h"
#include "engine/field_rules.h"
#include "engine/mapping_files.h"
#include "engine/output_file.h"
#include "engine/seen_ids.h"
#include "engine/source_check.h"
#include "engine/text.h"

namespace kalvero {

namespace {

constexpr std::size_t FLUSH_SIZE = 1 << 20;

// The SPH lines on their way to the output file, written in pieces of about a megabyte.
class LineBuffer {
public:
    explicit LineBuffer(OutputFile& output) : output_(output), buffer_(std::make_unique<HugeBuffer>(FLUSH_SIZE * 2)) {}

    /// Room for `bytes` more bytes at the returned position; commit() then takes what was written.
    char* reserve(std::size_t bytes) {
        if (size_ + bytes > buffer_->size()) {
            flush();
            if (bytes > buffer_->size()) buffer_ = std::make_unique<HugeBuffer>(bytes);
        }
        return buffer_->data() + size_;
    }

    void commit(const char* end) {
        size_ = static_cast<std::size_t>(end - buffer_->data());
        if (size_ >= FLUSH_SIZE) flush();
    }

    void flush() {
        output_.write(std::string_view(buffer_->data(), size_));
        size_ = 0;
    }

private:
    OutputFile& output_;
    std::unique_ptr<HugeBuffer> buffer_;
    std::size_t size_ = 0;
};

// Writes one SPH line: the values separated by ";", quoted where needed, ended by CR LF. Values
// known to be `plain` need no check; the others are looked at one by one.
template <std::size_t N>
void write_line(LineBuffer& lines, const std::string_view (&values)[N], const bool (&plain)[N]) {
    std::size_t bound = 2;
    for (const std::string_view value : values) bound += 2 * value.size() + 3;
    char* out = lines.reserve(bound);
    for (std::size_t i = 0; i < N; ++i) {
        out = plain[i] ? csv::write_plain(out, values[i]) : csv::write_value(out, values[i]);
        *out++ = csv::SEPARATOR;
    }
    out[-1] = '\r';
    *out++ = '\n';
    lines.commit(out);
}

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
    const Columns columns{column_of(header, "Id"),     column_of(header, teacher_field), column_of(header, "Fach"),
                          column_of(header, "Kurs"),   column_of(header, "Raum"),        column_of(header, "Wochentag"),
                          column_of(header, "Stunde"), column_of(header, "Woche"),       column_of(header, "Klassen")};

    OutputFile output(output_path);
    LineBuffer lines(output);
    std::string_view header_line[SPH_FIELDS.size()];
    std::copy(SPH_FIELDS.begin(), SPH_FIELDS.end(), header_line);
    const bool unchecked[SPH_FIELDS.size()] = {};
    write_line(lines, header_line, unchecked);

    ConversionResult result;
    // Timetable records take some forty bytes each; the Id table is sized for that at once.
    SeenIds seen_ids(source.text, source.text.size() / 36);
    const KlassenRewriter klassen_rewriter(tutorien);
    UnknownFachs unknown_fachs;
    std::string klassen;
    std::size_t number = 1;
    while (reader.next(record)) {
        if (record.blank) continue;
        ++number;
        if (record.unclosed_quote) unclosed_record = number;

        const std::string_view id = text::trim(record.value(columns.id));
        const SeenIds::Key id_key = id.empty() ? SeenIds::Key{0, true} : SeenIds::key(id);
        if (!id.empty()) seen_ids.prefetch(id_key);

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
        // Subject and classes may come from the mapping files, which can hold anything.
        const bool p = record.plain;
        const bool plain[] = {p, true, p, p && fach_mapping.targets_plain(),       p, p,
                              p, true, p, p && klassen_rewriter.expansions_plain()};
        write_line(lines, values, plain);
        ++result.count;

        // The Id check comes last so that the prefetched slot has arrived; a failure above ends the
        // run, whose notes are then dropped anyway.
        if (id.empty()) {
            result.warnings.push_back("Zeile " + std::to_string(number) + ": leere Id.");
        } else if (!seen_ids.insert(id, id_key)) {
            result.warnings.push_back("Zeile " + std::to_string(number) + ": doppelte Id " + text::quoted_form(id) +
                                      ".");
        }
    }

    if (unclosed_record != 0)
        throw KonverterError("Zeile " + std::to_string(unclosed_record) +
                             ": Ein Wert beginnt mit einem Anführungszeichen, das nirgends geschlossen "
                             "wird. Alle folgenden Zeilen der Datei wären in diesem Wert verschwunden. "
                             "Bitte das Anführungszeichen in der WinStupas-Datei prüfen.");

    lines.flush();
    output.commit();
    if (!unknown_fachs.empty()) result.warnings.push_back(unmapped_warning(unknown_fachs));
    return result;
}

}  // namespace kalvero
