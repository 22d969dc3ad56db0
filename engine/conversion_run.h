#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/mapping_files.h"
#include "engine/output_file.h"
#include "engine/warnings.h"

namespace kalvero {

/// The columns of the SPH file, in order.
inline constexpr std::array<std::string_view, 10> SPH_FIELDS = {
    "Id", "Art", "Lehrerkuerzel", "Fach", "Kurs", "Raum", "Wochentag", "Stunde", "Woche", "Klassen"};

/// Records written and the check notes, in order; and notes about the output file itself (set-id
/// bits it lost), which are no check notes of the records.
struct ConversionResult {
    ConversionResult() = default;
    /// A result with no note about the output file.
    ConversionResult(std::size_t count_, Warnings warnings_) : count(count_), warnings(std::move(warnings_)) {}

    std::size_t count = 0;
    Warnings warnings;
    std::vector<std::string> output_notes;
};

/// Where a run puts the SPH text.
class SphOutput {
public:
    virtual ~SphOutput() = default;
    /// Called once, after the header check and before the first byte: a file is made here.
    virtual void open() = 0;
    /// The next piece of the SPH text.
    virtual void write(std::string_view bytes) = 0;
};

/// Converts the decoded text of a WinStupas export with loaded tables into SPH text, written to
/// `output`. Fails with one German message; `output` may have received part of the text then.
ConversionResult convert_text(std::string_view text, const TutorienTable& tutorien, const FachMapping& fach_mapping,
                              SphOutput& output);

/// Converts a WinStupas export into an SPH file. The mapping files come from the program folder
/// unless paths are given; `output_name` tells whether the user gave the output's name (which
/// decides whose symbolic link there is followed). Fails with one German message; then no output
/// file has been put in place and an older one is unchanged.
ConversionResult convert_file(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                              const std::optional<std::filesystem::path>& tutorien_config_path = std::nullopt,
                              const std::optional<std::filesystem::path>& fach_mapping_path = std::nullopt,
                              OutputName output_name = OutputName::Derived);

}  // namespace kalvero
