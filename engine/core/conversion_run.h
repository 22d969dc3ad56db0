#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/mapping_files.h"
#include "engine/core/sph_columns.h"
#include "engine/core/warnings.h"

namespace kalvero {

/// Records written and the check notes, in order.
struct ConversionResult {
    std::size_t count = 0;
    Warnings warnings;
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
/// The run's line buffer (2 MiB) comes from `memory`.
ConversionResult convert_text(std::string_view text, const TutorienTable& tutorien, const FachMapping& fach_mapping,
                              SphOutput& output, std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace kalvero
