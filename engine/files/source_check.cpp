/*
 * Chains reading, decoding and inspection, and lets a read failure pass through unchanged.
 */
#include "engine/files/source_check.h"

#include "engine/files/reading.h"

namespace kalvero {

SourceInspection inspect_source(const std::filesystem::path& path) { return inspect_text(read_source_text(path)); }

}  // namespace kalvero
