#pragma once

#include <filesystem>

#include "engine/core/decoding.h"

namespace kalvero {

/// Reads a whole regular file. Fails with a German message that names the file and the system's
/// reason; a folder, a FIFO or a device is refused before it is read. `through`, where not empty,
/// is the path the file is read by (through an opened folder); messages name `path`.
BigString read_file_bytes(const std::filesystem::path& path, const std::filesystem::path& through = {});

/// Reads a file whole and decodes it: UTF-8 (one leading byte-order mark dropped), else
/// Windows-1252. Fails with the system's reason, or as decode_text fails (the advice fit for
/// `role`), naming the file. `through` as for read_file_bytes.
DecodedText read_source_text(const std::filesystem::path& path, FileRole role = FileRole::winstupas_export,
                             const std::filesystem::path& through = {});

}  // namespace kalvero
