#include "engine/core/file_kind.h"

#include <algorithm>
#include <cstddef>

namespace kalvero {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view ZIP_SIGNATURE = "PK\x03\x04";
constexpr std::string_view OLE2_SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// How many bytes the UTF-16 guess looks at: a header line and more.
constexpr std::size_t UTF16_SAMPLE = 512;

// A text file holds no NUL byte; UTF-16 of Latin text holds one in every other byte. True where at
// least half of the byte pairs at the start have a NUL on the same side, and the other side has
// at most a quarter as many.
bool looks_like_utf16(std::string_view bytes) noexcept {
    const std::size_t pairs = std::min(bytes.size(), UTF16_SAMPLE) / 2;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        even += bytes[2 * i] == '\0' ? 1 : 0;
        odd += bytes[2 * i + 1] == '\0' ? 1 : 0;
    }
    const std::size_t more = std::max(even, odd), fewer = std::min(even, odd);
    return pairs > 0 && 2 * more >= pairs && 4 * fewer <= more;
}

// The separator that the first line uses in place of ";", if any. The walk ends at the first ";":
// in an export, right after the first column name.
FileKind separator_of_first_line(std::string_view bytes) noexcept {
    std::size_t commas = 0, tabs = 0;
    for (const char c : bytes) {
        if (c == ';') return FileKind::text;
        if (c == '\r' || c == '\n') break;
        commas += c == ',' ? 1 : 0;
        tabs += c == '\t' ? 1 : 0;
    }
    if (commas == 0 && tabs == 0) return FileKind::text;
    return tabs > commas ? FileKind::tab_separated : FileKind::comma_separated;
}

std::string_view description(FileKind kind) {
    switch (kind) {
        case FileKind::empty: return " ist leer.";
        case FileKind::comma_separated:
            return " ist durch Kommas getrennt, nicht durch Semikolons, wie es Tabellenprogramme beim Speichern als "
                   "CSV oft tun.";
        case FileKind::tab_separated:
            return " ist durch Tabulatoren getrennt, nicht durch Semikolons, wie es Excel beim Speichern als "
                   "„Unicode-Text“ tut.";
        case FileKind::utf16:
            return " ist in UTF-16 gespeichert, wie es Excel beim Speichern als „Unicode-Text“ tut; gelesen werden "
                   "nur UTF-8 und Windows-1252.";
        case FileKind::workbook:
            return " ist eine Arbeitsmappe eines Tabellenprogramms (.xlsx oder .ods) und keine CSV-Datei; die "
                   "Endung .csv im Namen ändert daran nichts.";
        case FileKind::old_workbook:
            return " ist eine Arbeitsmappe im alten Excel-Format (.xls) oder ein anderes Office-Dokument und keine "
                   "CSV-Datei; die Endung .csv im Namen ändert daran nichts.";
        case FileKind::text: break;
    }
    return {};
}

std::string_view advice(FileKind kind, FileRole role) {
    if (role == FileRole::winstupas_export)
        return " Bitte den Stundenplan erneut aus WinStupas exportieren und die Datei so verwenden, wie WinStupas "
               "sie speichert.";
    // The refusal of an empty mapping file names the columns it needs already.
    if (kind == FileKind::empty) return {};
    return " Bitte sie als CSV-Datei mit Semikolons als Trennzeichen speichern, in UTF-8 oder Windows-1252.";
}

}  // namespace

FileKind detect_file_kind(std::string_view bytes) noexcept {
    if (bytes.empty() || bytes == BOM) return FileKind::empty;
    if (bytes.starts_with(ZIP_SIGNATURE)) return FileKind::workbook;
    if (bytes.starts_with(OLE2_SIGNATURE)) return FileKind::old_workbook;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") || looks_like_utf16(bytes))
        return FileKind::utf16;
    return separator_of_first_line(bytes);
}

bool is_binary_kind(FileKind kind) noexcept {
    return kind == FileKind::utf16 || kind == FileKind::workbook || kind == FileKind::old_workbook;
}

std::string describe_file_kind(FileKind kind, FileRole role, std::string_view named_file) {
    if (kind == FileKind::text) return {};
    std::string paragraph = "Die Datei";
    if (!named_file.empty()) paragraph.append(" ").append(named_file);
    return paragraph.append(description(kind)).append(advice(kind, role));
}

std::string with_file_kind(std::string message, FileKind kind, FileRole role, std::string_view named_file) {
    const std::string paragraph = describe_file_kind(kind, role, named_file);
    if (!paragraph.empty()) message.append("\n\n").append(paragraph);
    return message;
}

}  // namespace kalvero
