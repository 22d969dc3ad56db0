#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/file_kind.h"
#include "engine/core/mapping_files.h"
#include "engine/core/sph_columns.h"
#include "engine/core/warnings.h"

namespace kalvero {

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
/// The run's line buffer (2 MiB) comes from `memory`. `kind`, what the file's bytes looked like,
/// explains a refused header (validate_winstupas_header).
ConversionResult convert_text(std::string_view text, const TutorienTable& tutorien, const FachMapping& fach_mapping,
                              SphOutput& output, std::pmr::memory_resource* memory = std::pmr::get_default_resource(),
                              FileKind kind = FileKind::text);

}  // namespace kalvero
