#pragma once

#include <filesystem>
#include <optional>

#include "engine/core/mapping_files.h"

namespace kalvero {

/// Loads and checks the subject mapping (default: Fach_Mapping.csv in the program folder).
FachMapping load_fach_mapping(const std::optional<std::filesystem::path>& config_path = std::nullopt);

/// Loads and checks the tutorial table (default: GOS_Tutorien_Mapping.csv in the program folder).
TutorienTable load_tutorien_config(const std::optional<std::filesystem::path>& config_path = std::nullopt);

}  // namespace kalvero
