#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

#include "engine/core/file_kind.h"

namespace kalvero {

inline constexpr std::string_view ENCODING_UTF8 = "utf-8";
inline constexpr std::string_view ENCODING_WINDOWS_1252 = "windows-1252";

/// The bytes or text of a whole file. Its memory comes from the resource it was made with: the
/// decoded text of a file takes the resource of its bytes.
using BigString = std::pmr::string;

/// Decoded text (UTF-8), the label of the decoding that succeeded, and what the bytes looked like
/// (for the refusal of a file that is no WinStupas export).
struct DecodedText {
    BigString text;
    std::string encoding;
    FileKind kind = FileKind::text;
};

/// True when the bytes are UTF-8 in the strict sense (no overlongs, surrogates, values above
/// U+10FFFF or cut-off sequences).
bool is_valid_utf8(std::string_view bytes) noexcept;

/// Decodes a whole file's bytes: strict UTF-8 with one leading byte-order mark dropped, else the
/// whole of it as Windows-1252. Valid UTF-8 is kept in place, without a copy; Windows-1252 is
/// decoded in the same block.
/// Fails, naming the lines, where UTF-8 characters stand beside bytes that are not UTF-8 (saying
/// what to do as `role` asks); fails when a byte is undefined in Windows-1252 (0x81, 0x8D, 0x8F,
/// 0x90, 0x9D), naming it and its offset, and what the file is where it is no text (UTF-16, a
/// workbook).
DecodedText decode_text(BigString bytes, FileRole role = FileRole::winstupas_export);

}  // namespace kalvero
