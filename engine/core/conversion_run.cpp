#include "engine/core/conversion_run.h"

#include <algorithm>
#include <memory_resource>

#include "engine/core/csv.h"
#include "engine/core/error.h"
#include "engine/core/field_rules.h"
#include "engine/core/mapping_files.h"
#include "engine/core/seen_ids.h"
#include "engine/core/source_check.h"
#include "engine/core/text.h"

namespace kalvero {

namespace {

// How much the run gathers before it hands it to the output in one write.
constexpr std::size_t FLUSH_SIZE = 1 << 20;

// The SPH lines on their way to the output, handed over in pieces of about a megabyte.
class LineBuffer {
public:
    LineBuffer(SphOutput& output, std::pmr::memory_resource* memory)
        : output_(output), memory_(memory), buffer_(static_cast<char*>(memory->allocate(BUFFER_SIZE))) {}
    ~LineBuffer() { memory_->deallocate(buffer_, BUFFER_SIZE); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    /// Room for FLUSH_SIZE bytes at the returned position (written_up_to() leaves less than that
    /// in a buffer of twice the size); written_up_to() then takes what was written there.
    char* room() { return buffer_ + size_; }

    void written_up_to(const char* end) {
        size_ = static_cast<std::size_t>(end - buffer_);
        if (size_ >= FLUSH_SIZE) flush();
    }

    void flush() {
        output_.write(std::string_view(buffer_, size_));
        size_ = 0;
    }

private:
    static constexpr std::size_t BUFFER_SIZE = FLUSH_SIZE * 2;

    SphOutput& output_;
    std::pmr::memory_resource* memory_;
    char* buffer_;
    std::size_t size_ = 0;
};

// Writes a line longer than the buffer value by value, each in pieces, so that a huge value costs
// no buffer of its size.
template <std::size_t N>
void write_long_line(LineBuffer& lines, const std::string_view (&values)[N], const bool (&plain)[N]) {
    // Escaped, a piece takes at most twice its size: well within the FLUSH_SIZE bytes of room.
    constexpr std::size_t PIECE = 1 << 16;
    const auto put = [&](std::string_view bytes) { lines.written_up_to(csv::write_plain(lines.room(), bytes)); };
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) put(";");
        const bool quoted = !plain[i] && csv::needs_quotes(values[i]);
        if (quoted) put("\"");
        for (std::string_view rest = values[i]; !rest.empty();) {
            const std::string_view piece = rest.substr(0, PIECE);
            rest.remove_prefix(piece.size());
            lines.written_up_to(quoted ? csv::write_escaped(lines.room(), piece)
                                       : csv::write_plain(lines.room(), piece));
        }
        if (quoted) put("\"");
    }
    put("\r\n");
}

// Writes one SPH line: the values separated by ";", quoted where needed, ended by CR LF. Values
// known to be `plain` need no check; the others are looked at one by one.
template <std::size_t N>
void write_line(LineBuffer& lines, const std::string_view (&values)[N], const bool (&plain)[N]) {
    // The most the line can take: each value quoted with every byte a double quote, a ";" or the CR
    // after it, and the LF. A line that may need more than the buffer's room goes value by value.
    std::size_t bound = 1;
    for (const std::string_view value : values) bound += 2 * value.size() + 3;
    if (bound > FLUSH_SIZE) return write_long_line(lines, values, plain);
    char* out = lines.room();
    for (std::size_t i = 0; i < N; ++i) {
        out = plain[i] ? csv::write_plain(out, values[i]) : csv::write_value(out, values[i]);
        *out++ = csv::SEPARATOR;
    }
    out[-1] = '\r';
    *out++ = '\n';
    lines.written_up_to(out);
}

// The columns the run reads, in the order of their values in a record read with the run's
// column selection.
enum Column : std::size_t { ID, TEACHER, FACH, KURS, RAUM, WOCHENTAG, STUNDE, WOCHE, KLASSEN };

// The header names that the header check asks about (the SPH kind column "Art" is the only SPH
// column that is none of the others). Only these are kept of a header, each once, at its last
// position: a header of any width then costs memory for these names alone.
constexpr std::size_t KNOWN_COUNT = WINSTUPAS_REQUIRED.size() + TEACHER_FIELD_ALIASES.size() + 2;
constexpr std::array<std::string_view, KNOWN_COUNT> KNOWN_NAMES = [] {
    std::array<std::string_view, KNOWN_COUNT> names{};
    std::size_t i = 0;
    for (const std::string_view name : WINSTUPAS_REQUIRED) names[i++] = name;
    for (const std::string_view name : TEACHER_FIELD_ALIASES) names[i++] = name;
    names[i++] = SCHULPORTAL_TEACHER_FIELD;
    names[i] = SPH_FIELDS[1];
    return names;
}();

std::size_t known_index(std::string_view name) {
    return static_cast<std::size_t>(std::find(KNOWN_NAMES.begin(), KNOWN_NAMES.end(), name) - KNOWN_NAMES.begin());
}

// Reads and checks the header record; returns the run's columns (Column) by their positions. A
// name stands for the last column that bears it.
csv::ColumnSelection read_header(csv::Reader& reader, csv::Record& record, FileKind kind) {
    constexpr std::size_t ABSENT = csv::ColumnSelection::NONE;  // no record has a value there
    std::array<std::size_t, KNOWN_NAMES.size()> positions;
    positions.fill(ABSENT);
    read_header_names(reader, record, [&](std::size_t index, std::string_view name) {
        const std::size_t known = known_index(name);
        if (known < KNOWN_NAMES.size()) positions[known] = index;
    });
    Header header;
    for (std::size_t i = 0; i < KNOWN_NAMES.size(); ++i)
        if (positions[i] != ABSENT) header.emplace_back(KNOWN_NAMES[i]);
    const std::string teacher_field = validate_winstupas_header(header, kind);
    return csv::ColumnSelection(
        {positions[known_index("Id")], positions[known_index(teacher_field)], positions[known_index("Fach")],
         positions[known_index("Kurs")], positions[known_index("Raum")], positions[known_index("Wochentag")],
         positions[known_index("Stunde")], positions[known_index("Woche")], positions[known_index("Klassen")]});
}

// True when no tutorial group holds a character that the writer must quote: then the classes of a
// plain record need no check either.
bool tutorien_plain(const TutorienTable& tutorien) {
    for (const TutorienArea& area : tutorien.areas)
        for (const std::string& group : area.groups)
            if (csv::needs_quotes(group)) return false;
    return true;
}

// The lesson number of a record's slot; the failure names the record and keeps the rule's own.
std::string_view lesson_of(std::string_view stunde, std::size_t number) {
    try {
        return rewrite_stunde(stunde);
    } catch (const KonverterError& error) {
        throw KonverterError(record_prefix(number) + error.what(), std::current_exception());
    }
}

// What one run needs for every record: the mapping tables and what it has seen so far.
class RecordConverter {
public:
    RecordConverter(std::string_view text, const TutorienTable& tutorien, const FachMapping& fach_mapping)
        : tutorien_(tutorien),
          fach_mapping_(fach_mapping),
          fach_plain_(fach_mapping.targets_plain()),
          klassen_plain_(tutorien_plain(tutorien)),
          seen_ids_(text),
          unknown_fachs_(text) {}

    /// Id check, rewrite and one SPH line for a record.
    void convert(const csv::Record& record, std::size_t number, LineBuffer& lines, Warnings& warnings) {
        const std::string_view id = text::trim(record.value(ID));
        if (id.empty())
            warnings.add_empty_id(number);
        else if (!seen_ids_.insert(id))
            warnings.add_duplicate_id(number, id);

        const std::string_view stunde = record.value(STUNDE);
        const std::string_view lesson = lesson_of(stunde, number);
        klassen_.clear();
        rewrite_klassen(klassen_, record.value(KLASSEN), tutorien_);
        const std::string_view values[] = {
            id,
            art_of_lesson(lesson),  // stunden_art(stunde), without a second look at the slot table
            text::trim(record.value(TEACHER)),
            rewrite_fach(record.value(FACH), fach_mapping_, &unknown_fachs_),
            text::trim(record.value(KURS)),
            text::trim(record.value(RAUM)),
            text::trim(record.value(WOCHENTAG)),
            lesson,
            text::trim(record.value(WOCHE)),
            klassen_,
        };
        // Values of a record without a double quote, CR or LF need no quotes; kind and lesson come
        // from fixed tables and never do, so they go unchecked in every record; subject and classes
        // may come from the mapping files, which can hold anything.
        const bool p = record.plain;
        const bool plain[] = {p, true, p, p && fach_plain_, p, p, p, true, p, p && klassen_plain_};
        write_line(lines, values, plain);
    }

    UnknownFachs& unknown_fachs() noexcept { return unknown_fachs_; }

private:
    const TutorienTable& tutorien_;
    const FachMapping& fach_mapping_;
    const bool fach_plain_;
    const bool klassen_plain_;
    SeenIds seen_ids_;
    UnknownFachs unknown_fachs_;
    std::string klassen_;
};

}  // namespace

// Header check → SPH header line → for each record: Id check, rewrite, one line → notes.
ConversionResult convert_text(std::string_view text, const TutorienTable& tutorien, const FachMapping& fach_mapping,
                              SphOutput& output, std::pmr::memory_resource* memory, FileKind kind) {
    csv::Reader reader(text);
    csv::Record record;
    const csv::ColumnSelection columns = read_header(reader, record, kind);
    std::size_t unclosed_record = record.unclosed_quote ? 1 : 0;

    output.open();
    LineBuffer lines(output, memory);
    std::string_view header_line[SPH_FIELDS.size()];
    std::copy(SPH_FIELDS.begin(), SPH_FIELDS.end(), header_line);
    const bool unchecked[SPH_FIELDS.size()] = {};
    write_line(lines, header_line, unchecked);

    ConversionResult result;
    RecordConverter converter(text, tutorien, fach_mapping);
    std::size_t number = 1;
    while (reader.next(record, columns)) {
        if (record.blank) continue;
        ++number;
        if (record.unclosed_quote) unclosed_record = number;
        converter.convert(record, number, lines, result.warnings);
        ++result.count;
    }
    if (unclosed_record != 0) fail_unclosed_quote("", unclosed_record, "WinStupas-Datei");
    lines.flush();
    if (!converter.unknown_fachs().empty()) {
        std::string warning = "Nicht zugeordnete Fachbezeichnungen: ";
        converter.unknown_fachs().take_list(warning);
        result.warnings.push_back(std::move(warning));
    }
    return result;
}

}  // namespace kalvero
