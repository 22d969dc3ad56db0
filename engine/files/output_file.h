#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kalvero {

/// Whether the user named the output (the command line's -o) or the program derived its name from
/// the input's. A name given with a trailing separator names a folder: an existing file of that name
/// is refused rather than replaced.
enum class OutputName { Derived, Given, GivenAsFolder };

/// The folder of an output, opened once. For a name derived from the input's it is opened before
/// the input is read, and the input is read through it: the output then lands in the very folder
/// the input came from, whatever is renamed or swapped on the way.
class OutputFolder {
public:
    /// Opens the folder; a folder that cannot be opened is reported by the output file that uses it.
    explicit OutputFolder(const std::filesystem::path& folder);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    /// The path by which the file `name` of the folder is read through the opened folder; empty
    /// where the folder could not be opened.
    std::filesystem::path path_of(const std::filesystem::path& name) const;

private:
    friend class OutputFile;
    struct Opened;
    std::unique_ptr<Opened> opened_;
};

/// The output file of one conversion run, saved the way a careful editor saves a file.
///
/// Its folder is opened once, and every later step names files relative to that open folder.
/// The output file chooses one of three ways of writing when it is opened, from what the target is:
/// - by rename: the output goes into a temporary file beside the target, which commit() renames to
///   the target's name. A new name takes this way, and so does an existing file that the new file
///   can stand in for (same owner, group, permissions and attributes, no second hard link). Should
///   the system refuse to replace it (a file mounted on its own), the temporary file is written over
///   it in place, as below;
/// - in place: any other existing file. The complete output is staged first, in a temporary file
///   beside it or, where no file can be made there, in memory; commit() writes it over the file
///   under an exclusive lock, after making room (reserving space, growing first);
/// - into a descriptor: an open descriptor or a device (standard output, /dev/fd/N, a FIFO, a
///   terminal) gets the finished output as the shell opened it (into a pipe, or appended to a log).
/// Until commit() an older file stays as it was, and a run that fails leaves no temporary file
/// behind. The data is flushed to the disk before commit() returns.
///
/// Symbolic links are followed by the system, with its protections: a link it refuses to follow or a
/// loop of links fails; an allowed link updates the file it points to. The system's rule against
/// files planted in shared sticky folders holds as it does for the shell's ">". A link at a derived
/// name is followed only where the caller or the administrator owns it; at a given name, an
/// administrator follows no link of another user. At a derived name the output is written into
/// no FIFO or device, and the administrator writes into no file that the folder's owner could not
/// write herself. No open waits; a lock that another program holds on the file is waited for a
/// bounded time, told through the waiting notice.
class OutputFile {
public:
    /// Opens the output; fails with a German message that names the file and the cause.
    /// `folder`, where given, is the target's folder opened before.
    explicit OutputFile(const std::filesystem::path& target, OutputName name = OutputName::Derived,
                        const OutputFolder* folder = nullptr);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Adds bytes to the output; fails with the system's reason.
    void write(std::string_view bytes);

    /// Puts the finished output in place and flushes it to the disk; returns a note for the user
    /// about the file written (set-id bits it lost), or nothing. Fails with the system's reason, and
    /// then the message says what the target and any copy hold.
    std::string commit();

    struct State;

private:
    std::filesystem::path target_;
    std::unique_ptr<State> state_;
};

/// The message of a failed output: "Die Ausgabedatei „{path}“ kann nicht geschrieben werden: {reason}."
[[noreturn]] void fail_writing(const std::filesystem::path& path, const std::string& reason);

/// True when the path leads to the file, pipe or device that standard output is (the same device and
/// inode, whatever the name).
bool is_standard_output(const std::filesystem::path& target);

/// Tells the output file that the program started with this standard stream (1 or 2) closed and a
/// placeholder now holds its number.
void note_closed_standard_stream(int number) noexcept;

/// Sets what tells the user that the output waits for another program (one line of text, without
/// a line end); nothing is told without it.
void set_waiting_notice(std::function<void(const std::string&)> notice);

}  // namespace kalvero
