#pragma once

#include <filesystem>
#include <optional>

#include "engine/core/conversion_run.h"
#include "engine/files/output_file.h"

namespace kalvero {

/// Converts a WinStupas export into an SPH file. The mapping files come from the program folder
/// unless paths are given; `output_name` tells whether the user gave the output's name (which
/// decides whose symbolic link there is followed). Fails with one German message; then no output
/// file has been put in place and an older one is unchanged.
ConversionResult convert_file(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                              const std::optional<std::filesystem::path>& tutorien_config_path = std::nullopt,
                              const std::optional<std::filesystem::path>& fach_mapping_path = std::nullopt,
                              OutputName output_name = OutputName::Derived);

}  // namespace kalvero
