#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace kalvero {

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
