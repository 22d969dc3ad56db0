#pragma once

#include <filesystem>

#include "engine/core/source_check.h"

namespace kalvero {

/// Reads and decodes a file once and inspects it (inspect_text); fails like read_source_text too.
SourceInspection inspect_source(const std::filesystem::path& path);

}  // namespace kalvero
