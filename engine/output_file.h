#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kalvero {

/// The output file of one conversion run, saved the way a careful editor saves a file.
///
/// The output is first written into a temporary file beside the target (or kept in memory where
/// no file can be made there). commit() then puts it in place: by renaming the temporary file over
/// the target where that keeps everything the target had (owner, group, permissions, hard links,
/// access lists), otherwise by writing the finished output over the existing file. Either way the
/// data is flushed to the disk before commit() returns. Until commit() an older file stays as it
/// was, and a run that fails or is interrupted (Ctrl+C, closed console, termination) leaves no
/// temporary file behind.
///
/// Symbolic links are followed by the system, with its protections: a link it refuses to follow
/// or a loop of links fails; an allowed link updates the file it points to. A target that is not a
/// regular file (a device, a FIFO) gets the finished output written into it, and the names of an
/// already open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N) write into that descriptor,
/// as the shell opened it (into a pipe, or appended to a log).
///
/// The implementation is the platform's: output_file_posix.cpp or output_file_windows.cpp.
class OutputFile {
public:
    /// Opens the output; fails with a German message that names the file and the cause.
    explicit OutputFile(const std::filesystem::path& target);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Adds bytes to the output; fails with the system's reason.
    void write(std::string_view bytes);

    /// Puts the finished output in place and flushes it to the disk; fails with the system's
    /// reason, and then the target is as it was (or the message says what it holds).
    void commit();

    struct State;

private:
    std::filesystem::path target_;
    std::unique_ptr<State> state_;
};

/// The message of a failed output: "Die Ausgabedatei „{path}“ kann nicht geschrieben werden: {reason}."
[[noreturn]] void fail_writing(const std::filesystem::path& path, const std::string& reason);

}  // namespace kalvero
