#pragma once

// A system kept in memory behind the primitives of engine/files/output_file_system.h, for tests of
// the output file's ways that run in milliseconds and need no root: files with owners, modes, hard
// links and attributes, a disk of limited size, standard streams, and any call made to fail.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kalvero::fake_output {

/// A file of the fake system; several names may lead to one (hard links).
struct FakeFile {
    enum class Type { Regular, Folder, Pipe };
    Type type = Type::Regular;
    std::string content;
    unsigned mode = 0644;
    std::uint64_t owner = 0;
    std::uint64_t group = 0;
    std::uint64_t inode = 0;
    std::uint64_t reserved = 0;  // space set aside by reserve(), beyond the content
    std::map<std::string, std::string> attributes;
    bool read_only = false;  // the Windows attribute
    bool readable = true;    // for a standard stream: open for reading only when false
};

/// A call made to fail: the `nth` call of the primitive `call` (its name in output_file_system.h,
/// or "close") on the path `on` fails with `error`. `on` names the path whole or by its last name
/// ("aus.csv"), or, ending in "-" or "/", their start (".kalvero-", "/tmp/"); empty, any path. A
/// write first writes `written` bytes.
struct Fault {
    Fault(std::string call_, int error_, std::string on_ = {}, int nth_ = 1, std::size_t written_ = 0)
        : call(std::move(call_)), error(error_), on(std::move(on_)), nth(nth_), written(written_) {}
    std::string call;
    int error;
    std::string on;
    int nth;
    std::size_t written;
};

/// The fake system, the same for every call; reset() before each test.
class FakeSystem {
public:
    static constexpr std::uint64_t USER = 1000;
    static constexpr std::uint64_t OTHER_USER = 1001;

    /// Empty: the working folder "." and the temporary folder "/tmp", both the user's.
    void reset();

    std::shared_ptr<FakeFile> add_folder(const std::filesystem::path& path, unsigned mode = 0755,
                                         std::uint64_t owner = USER);
    std::shared_ptr<FakeFile> add_file(const std::filesystem::path& path, const std::string& content,
                                       unsigned mode = 0644, std::uint64_t owner = USER);
    /// A second name for an existing file.
    void add_hard_link(const std::filesystem::path& existing, const std::filesystem::path& name);
    /// A FIFO or device: no regular file.
    std::shared_ptr<FakeFile> add_pipe(const std::filesystem::path& path);
    /// Another file mounted on this name: a rename over it fails with EBUSY.
    void mount_over(const std::filesystem::path& path);
    /// Swaps the names of two folders and of everything in them, as renameat2 with
    /// RENAME_EXCHANGE does.
    void swap_folders(const std::filesystem::path& a, const std::filesystem::path& b);
    /// The program's standard stream (0 to 2) or another open descriptor.
    void open_descriptor(int number, std::shared_ptr<FakeFile> file);
    void fail(const Fault& fault);
    /// Runs `action` once, just before the first call of the primitive `call` (another program
    /// acting between two steps of the output).
    void before(std::string call, std::function<void()> action);

    std::shared_ptr<FakeFile> find(const std::filesystem::path& path) const;
    /// The names in a folder, sorted.
    std::vector<std::string> names_in(const std::filesystem::path& folder) const;
    /// "call path" for every call made, in order.
    const std::vector<std::string>& calls() const { return calls_; }
    bool called(const std::string& call) const;

    std::uint64_t user = USER;
    bool privileged = false;
    bool copy_on_write = false;
    bool can_reserve = true;
    bool rename_loses_target = false;                   // a failing rename takes the file it would replace with it
    std::uint64_t free_space = std::uint64_t{1} << 40;  // bytes the disk can still take
    std::uint64_t file_size_limit = UINT64_MAX;         // the file-size limit (ulimit -f)
    int locked_for = 0;                                 // how many tries of a lock find it held by another program
    int pauses = 0;                                     // the waits between them

    // The state the primitives work on.
    struct Open {
        std::shared_ptr<FakeFile> file;
        std::string path;
        std::uint64_t position = 0;
    };
    std::map<std::string, std::shared_ptr<FakeFile>> names;
    std::map<std::string, bool> mounted;
    std::map<int, Open> handles;
    std::map<int, std::shared_ptr<FakeFile>> descriptors;
    std::vector<Fault> faults;
    std::vector<std::pair<std::string, std::function<void()>>> hooks;
    std::vector<std::string> calls_;
    std::string registered;  // the path of the registered temporary file
    int next_handle = 10;
    std::uint64_t next_inode = 100;
};

FakeSystem& fake();

/// The key under which the fake keeps a path.
std::string key_of(const std::filesystem::path& path);

}  // namespace kalvero::fake_output
