#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/csv.h"
#include "engine/core/decoding.h"

namespace kalvero {

/// Columns a WinStupas export must have, in the order a failure lists them.
inline constexpr std::array<std::string_view, 8> WINSTUPAS_REQUIRED = {"Id",        "Fach",   "Kurs",  "Raum",
                                                                       "Wochentag", "Stunde", "Woche", "Klassen"};

/// Accepted names of the teacher column, in order of preference.
inline constexpr std::array<std::string_view, 2> TEACHER_FIELD_ALIASES = {"Lehrerkuerzel", "Lehrerkürzel"};

/// The teacher column of a file that is already in Schulportal format.
inline constexpr std::string_view SCHULPORTAL_TEACHER_FIELD = "Lehrkraftkürzel";

using Header = std::vector<std::string>;

/// The name trimmed, then without its leading U+FEFF characters.
std::string_view normalize_header_name(std::string_view name) noexcept;

/// Every name normalised with normalize_header_name.
Header normalize_header(const std::vector<std::string_view>& names);

/// Reads the first record of a text as a header and hands each name, normalised with
/// normalize_header_name, and its position to `visit`; false when the text holds no record or its
/// first record is blank (then nothing is visited).
bool read_header_names(csv::Reader& reader, csv::Record& record, const csv::ValueVisitor& visit);

/// What the window shows of a chosen file: its normalised header, the encoding label and the number
/// of records after the header, blank records included; and what the bytes looked like, for the
/// header check's refusal.
struct SourceInspection {
    Header header;
    std::string encoding;
    std::size_t records = 0;
    FileKind kind = FileKind::text;
};

/// Inspects decoded text; fails with "Die ausgewählte Datei enthält keine Kopfzeile." when its
/// first record is missing or blank, followed by what the file is where its kind tells.
SourceInspection inspect_text(const DecodedText& decoded);

/// The first accepted teacher column name in the header; fails when there is none.
std::string detect_teacher_field(const Header& header);

/// Checks that the header belongs to a WinStupas export; returns the teacher column's name. A
/// header that holds every SPH column (in any order, beside any others), or one with the
/// Schulportal teacher column and no WinStupas one, is refused as a Schulportal file. A refusal
/// ends with what the file is where `kind` tells (describe_file_kind).
std::string validate_winstupas_header(const Header& header, FileKind kind = FileKind::text);

/// Fails for a quoted value of record `number` that never closed: it took every later record of
/// the file into one value. `file` precedes the record number in the message ("" or
/// "Fach_Mapping.csv, "); `checked` names what to check ("WinStupas-Datei", "Datei").
[[noreturn]] void fail_unclosed_quote(std::string_view file, std::size_t number, std::string_view checked);

}  // namespace kalvero
