#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoding.h"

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

/// Header and encoding label of a WinStupas file.
struct SourceInspection {
    Header header;
    std::string encoding;
};

/// Decodes a file and returns its normalised first record; fails when there is no header record.
SourceInspection inspect_source(const std::filesystem::path& path);

/// The first accepted teacher column name in the header; fails when there is none.
std::string detect_teacher_field(const Header& header);

/// Checks that the header belongs to a WinStupas export; returns the teacher column's name.
std::string validate_winstupas_header(const Header& header);

/// Number of records after the header, blank records included (at least 0), counted without
/// building them.
std::size_t count_source_records(const std::filesystem::path& path);

}  // namespace kalvero
