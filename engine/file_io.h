#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "big_buffer.h"

namespace kalvero {

/// The system's description of an error, in German for the common cases.
std::string describe_error(const std::error_code& error);
std::string describe_errno(int error_number);

/// A path as UTF-8 text for messages.
std::string path_text(const std::filesystem::path& path);

/// Reads a whole regular file. Fails with a German message that names the file and the system's
/// reason; a folder, a FIFO or a device is refused before it is read.
BigString read_file_bytes(const std::filesystem::path& path);

/// The output file of one conversion run. A regular file (or a new one) is written into a temporary
/// file beside it that replaces the target only on commit(), so that a failed run leaves no partial
/// file and an older output untouched. A symbolic link is followed: the file it points to is
/// replaced. A target that exists but is not a regular file (/dev/full, a FIFO) is written directly.
class OutputFile {
public:
    /// Opens the output; fails with the system's reason.
    explicit OutputFile(const std::filesystem::path& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Writes bytes; fails with the system's reason.
    void write(std::string_view bytes);

    /// Flushes, closes and puts the file in place; fails with the system's reason.
    void commit();

private:
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path final_path_;
    std::filesystem::path temp_path_;
    std::FILE* file_ = nullptr;
    bool direct_ = false;
};

}  // namespace kalvero
