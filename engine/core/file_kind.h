#pragma once

#include <string>
#include <string_view>

namespace kalvero {

/// What a file is, as far as its bytes tell the everyday mistakes apart: a file saved by a
/// spreadsheet program instead of the WinStupas export, or no file content at all.
enum class FileKind {
    text,             ///< nothing to tell: the first line has a ";", or no separator at all
    empty,            ///< no bytes, or the UTF-8 byte-order mark alone
    comma_separated,  ///< the first line has "," and no ";"
    tab_separated,    ///< the first line has tabs (more than ",") and no ";"
    utf16,            ///< UTF-16, with or without byte-order mark
    workbook,         ///< a ZIP archive: an .xlsx or .ods workbook
    old_workbook,     ///< an OLE2 compound file: an .xls workbook or another old Office document
};

/// Whose file a refusal speaks about: it decides what the user is told to do.
enum class FileRole {
    winstupas_export,  ///< exported again from WinStupas
    mapping_file,      ///< edited by the school and saved again
};

/// The kind of a whole file's bytes, judged from their first bytes and their first line.
FileKind detect_file_kind(std::string_view bytes) noexcept;

/// True for the kinds whose bytes are no text of the program's encodings at all (UTF-16,
/// workbooks): what their decoding reports says nothing a user can act on.
bool is_binary_kind(FileKind kind) noexcept;

/// The paragraph that follows the refusal of a file of this kind: what the file is and what to do.
/// `named_file` names the file as messages show it; empty: "Die Datei". Empty for FileKind::text.
std::string describe_file_kind(FileKind kind, FileRole role, std::string_view named_file = {});

/// `message`, and after a blank line the paragraph of describe_file_kind where there is one.
std::string with_file_kind(std::string message, FileKind kind, FileRole role, std::string_view named_file = {});

}  // namespace kalvero
