// The primitives of engine/files/output_file_system.h over the fake system in memory. Errors are
// POSIX error numbers, described by the program's own German texts.
#include "tests/support/fake_output_system.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/files/output_file_system.h"
#include "engine/files/system_errors.h"

namespace fs = std::filesystem;

namespace kalvero::fake_output {

// Made at first use and kept until the program ends, so what one test leaves behind is there for
// the next unless reset() comes between them.
FakeSystem& fake() {
    static FakeSystem system;
    return system;
}

// Works on the text alone and never asks a disk: "a/./b/" becomes "a/b", "./x" becomes "x", and an
// empty path is the working folder ".". The size check lets the root "/" keep its slash. A
// relative and an absolute path never get the same key.
std::string key_of(const fs::path& path) {
    std::string key = path.lexically_normal().generic_string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key.empty() ? "." : key;
}

// Assigning a new object drops the files, handles, faults, hooks, noted calls and number counters
// at once. A file that a test still holds by its shared_ptr lives on, but no name leads to it any
// more.
void FakeSystem::reset() {
    *this = FakeSystem();
    add_folder(".");
    add_folder("/tmp", 01777);
}

std::shared_ptr<FakeFile> FakeSystem::add_folder(const fs::path& path, unsigned mode, std::uint64_t owner) {
    auto folder = add_file(path, "", mode, owner);
    folder->type = FakeFile::Type::Folder;
    return folder;
}

// Takes over the name if it exists already; other hard links and open handles then still lead to
// the former file. The parent folder is neither made nor asked for, and the content is not charged
// to free_space. The group gets the owner's number, which fits user_in_group().
std::shared_ptr<FakeFile> FakeSystem::add_file(const fs::path& path, const std::string& content, unsigned mode,
                                               std::uint64_t owner) {
    auto file = std::make_shared<FakeFile>();
    file->content = content;
    file->mode = mode;
    file->owner = owner;
    file->group = owner;
    file->inode = next_inode++;
    names[key_of(path)] = file;
    return file;
}

// Both names share one FakeFile, so a write through either shows under both, and fill() counts two
// links.
void FakeSystem::add_hard_link(const fs::path& existing, const fs::path& name) { names[key_of(name)] = find(existing); }

std::shared_ptr<FakeFile> FakeSystem::add_pipe(const fs::path& path) {
    auto pipe = add_file(path, "");
    pipe->type = FakeFile::Type::Pipe;
    return pipe;
}

void FakeSystem::mount_over(const fs::path& path) { mounted[key_of(path)] = true; }

// Only keys change, not the files, so a handle opened before the swap still leads to the same
// folder and now_at() finds its new name. With folders "a" and "b", "a/x" becomes "b/x" and "b"
// becomes "a", while "ab/x" stays, because the prefix is compared with its slash.
void FakeSystem::swap_folders(const fs::path& a, const fs::path& b) {
    const std::string first = key_of(a), second = key_of(b);
    // A second map, since changing keys in `names` would overwrite entries that are still to be
    // moved: "a/x" would land on an existing "b/x".
    std::map<std::string, std::shared_ptr<FakeFile>> swapped;
    for (auto& [name, file] : names) {
        std::string now = name;
        if (name == first || name.starts_with(first + "/")) now = second + name.substr(first.size());
        // Tests the old name, not `now`; otherwise a name just moved from the first folder to the
        // second would be moved straight back.
        if (name == second || name.starts_with(second + "/")) now = first + name.substr(second.size());
        swapped[now] = file;
    }
    names = std::move(swapped);
}

void FakeSystem::open_descriptor(int number, std::shared_ptr<FakeFile> file) { descriptors[number] = std::move(file); }

void FakeSystem::fail(const Fault& fault) { faults.push_back(fault); }

void FakeSystem::before(std::string call, std::function<void()> action) {
    hooks.emplace_back(std::move(call), std::move(action));
}

std::shared_ptr<FakeFile> FakeSystem::find(const fs::path& path) const {
    const auto found = names.find(key_of(path));
    return found == names.end() ? nullptr : found->second;
}

// Direct children only: for "out", the key "out/a.csv" gives "a.csv" and "out/sub/b.csv" is left
// out because its rest holds a slash. The order is that of the map's keys.
std::vector<std::string> FakeSystem::names_in(const fs::path& folder) const {
    std::vector<std::string> found;
    // Names in the working folder carry no prefix, so there every key passes the prefix test, and
    // the slash in absolute or deeper names is what sorts them out.
    const std::string prefix = key_of(folder) == "." ? "" : key_of(folder) + "/";
    for (const auto& [name, file] : names) {
        if (name == "." || !name.starts_with(prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string::npos && rest != "/tmp") found.push_back(rest);
    }
    return found;
}

// The space closes the name, so asking for "open" does not find a noted "open_in out/x".
bool FakeSystem::called(const std::string& call) const {
    return std::any_of(calls_.begin(), calls_.end(),
                       [&](const std::string& made) { return made.starts_with(call + " "); });
}

namespace {

using output_system::Error;
using output_system::FileStatus;
using output_system::Handle;

// A fault's `on` names the path whole or by its last name; ending in "-" or "/" it is their start.
bool matches(const std::string& on, const std::string& path) {
    if (on.empty() || on == path) return true;
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path counts as its last
    // name.
    const std::string last = path.substr(path.rfind('/') + 1);
    if (on == last) return true;
    // ".kalvero-" meets "out/.kalvero-7" by the last name, and "/tmp/" meets "/tmp/x" by the start
    // of the path. Without one of the two end characters, a partial name does not match.
    return (on.back() == '-' || on.back() == '/') && (path.starts_with(on) || last.starts_with(on));
}

// Notes the call and returns the fault it meets, if any.
const Fault* meet(const std::string& call, const std::string& path) {
    FakeSystem& system = fake();
    // Noted before hooks and faults are looked at, so calls() also holds the calls that fail.
    system.calls_.push_back(call + " " + path);
    for (auto hook = system.hooks.begin(); hook != system.hooks.end(); ++hook) {
        if (hook->first != call) continue;
        // The action is moved out and its entry erased before it runs, as it may itself call
        // primitives or add hooks, which would otherwise run it again or change the vector
        // underneath. After the erase the iterator is no longer valid, hence the break. Two hooks
        // for the same call thus run at its first and second call.
        const std::function<void()> action = std::move(hook->second);
        system.hooks.erase(hook);
        action();
        break;
    }
    // Looked up after the hook, so a fault that the hook adds can already hit this call.
    for (Fault& fault : system.faults) {
        if (fault.call != call || !matches(fault.on, path) || fault.nth <= 0) continue;
        // Counts down only on matching calls: with nth 2 the first match leaves 1 and passes, the
        // second reaches 0 and fails. A spent fault stays in the list at 0 and is skipped from
        // then on. A fault that fires ends the search, so later ones do not count this call.
        if (--fault.nth == 0) return &fault;
    }
    return nullptr;
}

// Gives 0 when the call may go on. Calling it has effects: it notes the call, may run a hook and
// uses up a fault's count, so a primitive must go through it once per call.
Error error_of(const std::string& call, const std::string& path) {
    const Fault* fault = meet(call, path);
    return fault != nullptr ? fault->error : 0;
}

// The pointer leads into the map of handles: opening others leaves it valid, closing this one does
// not. Null for a handle that is not open.
FakeSystem::Open* open_of(const Handle& handle) {
    const auto found = fake().handles.find(handle.get());
    return found == fake().handles.end() ? nullptr : &found->second;
}

// The path is the one noted at opening; renaming the file or its folder does not change it. Faults
// on calls that take a handle are matched against this older path.
std::string path_of_handle(const Handle& handle) {
    const FakeSystem::Open* open = open_of(handle);
    return open != nullptr ? open->path : "?";
}

// Numbers count up from next_handle and are not used again before reset(), so a closed handle
// cannot come to mean a file opened later.
Handle open_handle(std::shared_ptr<FakeFile> file, const std::string& path) {
    const int number = fake().next_handle++;
    fake().handles[number] = FakeSystem::Open{std::move(file), path, 0};
    return Handle(number);
}

// The group bits are not looked at: mode 0664 lets the owner and a privileged user write, and
// nobody else. Bit 0002 opens the file to everyone.
bool may_write(const FakeFile& file) {
    const FakeSystem& system = fake();
    return system.privileged || (file.owner == system.user && (file.mode & 0200)) || (file.mode & 0002);
}

Error write_into(FakeFile& file, const std::string& path, const std::string& call, std::string_view bytes,
                 std::uint64_t offset, std::uint64_t* written_out = nullptr) {
    if (const Fault* fault = meet(call, path)) {
        // A fault's bytes are put in without charging reserve or free space, and never more than
        // were handed over: with 3 to write of "abcdef" the file gets "abc" and the call returns
        // the fault's error.
        const std::size_t written = std::min(fault->written, bytes.size());
        if (file.content.size() < offset + written) file.content.resize(offset + written);
        file.content.replace(offset, written, bytes.substr(0, written));
        if (written_out != nullptr) *written_out = written;
        return fault->error;
    }
    // A disk that runs full takes what it has room for: a short write, then ENOSPC.
    const std::uint64_t size = file.content.size();
    // The furthest end the file can reach. With size 10, reserved 5, free space 3 and 20 bytes at
    // offset 10, this is 18: 8 bytes are taken, 5 from the reserve and 3 from the disk, and ENOSPC
    // comes back.
    const std::uint64_t room_end = size + file.reserved + fake().free_space;
    // The max keeps the end from falling before the offset, which would make the unsigned
    // difference below wrap round to a huge count.
    const std::uint64_t end = std::min<std::uint64_t>(offset + bytes.size(), std::max(offset, room_end));
    const std::size_t taken = static_cast<std::size_t>(end - offset);
    if (taken == 0) return ENOSPC;
    // Overwriting existing bytes costs nothing; only growth past the old size is paid for, from
    // the file's own reserve first and then from the disk.
    if (end > size) {
        const std::uint64_t from_reserve = std::min(end - size, file.reserved);
        file.reserved -= from_reserve;
        fake().free_space -= end - size - from_reserve;
        file.content.resize(static_cast<std::size_t>(end));
    }
    file.content.replace(offset, taken, bytes.substr(0, taken));
    if (written_out != nullptr) *written_out = taken;
    return taken < bytes.size() ? ENOSPC : 0;
}

}  // namespace

}  // namespace kalvero::fake_output

namespace kalvero::output_system {

using fake_output::fake;
using fake_output::FakeFile;
using fake_output::key_of;

// The meaning of the error numbers is the POSIX one (output_errors_posix.cpp), as on the system.

Error close_native(Native native, bool checked) noexcept {
    const auto open = fake().handles.find(native);
    // Copied before the call is met, because the name is needed for matching and the entry is
    // erased below.
    const std::string closed = open != fake().handles.end() ? open->second.path : "?";
    // An unchecked close is neither noted in calls() nor open to a fault or hook.
    const Error error = checked ? fake_output::error_of("close", closed) : 0;
    // The handle is gone even when an error is returned, so a failed close is not to be repeated.
    fake().handles.erase(native);
    return error;
}

namespace {

void fill(const FakeFile& file, FileStatus& status) {
    status.regular = file.type == FakeFile::Type::Regular;
    status.folder = file.type == FakeFile::Type::Folder;
    status.socket = false;
    status.link = false;
    status.read_only = file.read_only;
    // One device number for everything: no two files of the fake appear to lie on different
    // devices.
    status.device = 1;
    status.inode = file.inode;
    status.size = file.content.size();
    // Counted afresh from the names each time: a file with one hard link gives 2, and one that was
    // removed while still open gives 0.
    status.links = 0;
    for (const auto& [name, named] : fake().names)
        if (named.get() == &file) ++status.links;
    status.mode = file.mode;
    status.owner = file.owner;
    status.group = file.group;
}

// The open entry shares ownership of the file, so this works on after its last name has been
// removed.
FakeFile* file_of(const Handle& handle) {
    fake_output::FakeSystem::Open* open = fake_output::open_of(handle);
    return open != nullptr ? open->file.get() : nullptr;
}

}  // namespace

// Answers for the file that was opened, whatever its name leads to by now.
Error status_of(const Handle& file, FileStatus& status) {
    if (const Error error = fake_output::error_of("status_of", fake_output::path_of_handle(file))) return error;
    const FakeFile* found = file_of(file);
    if (found == nullptr) return EBADF;
    fill(*found, status);
    return 0;
}

namespace {

// Where an opened folder is now: the name that leads to the very folder that was opened, which a
// test may have renamed or swapped since.
std::string now_at(const Folder& folder) {
    const FakeFile* opened = file_of(folder.handle);
    // Compared by object, not by name: a folder opened as "a" and then swapped with "b" is found
    // as "b". When no name leads to it any more, "?" gives keys that match no file.
    for (const auto& [name, file] : fake().names)
        if (file.get() == opened) return name;
    return "?";
}

std::string key_in(const Folder& folder, const std::string& name) { return key_of(fs::path(now_at(folder)) / name); }

}  // namespace

Error status_in(const Folder& folder, const std::string& name, FileStatus& status) {
    // The key is taken after the call is met: another program may act just before it.
    if (const Error error = fake_output::error_of("status_in", key_in(folder, name))) return error;
    // May differ from the key just noted: if a hook swapped "a" and "b", the call stands in
    // calls() as "a/x", but "b/x" is looked up, as a real folder handle would do.
    const std::string key = key_in(folder, name);
    const auto found = fake().find(key);
    if (!found) return ENOENT;
    fill(*found, status);
    return 0;
}

// Goes by the path as written, not through an opened folder; after a swap it therefore sees the
// other folder's file where status_in() stays with the opened one.
Error status_at(const fs::path& path, FileStatus& status) {
    if (const Error error = fake_output::error_of("status_at", key_of(path))) return error;
    const auto found = fake().find(path);
    if (!found) return ENOENT;
    fill(*found, status);
    return 0;
}

std::uint64_t effective_user() noexcept { return fake().user; }
bool effective_user_is_privileged() noexcept { return fake().privileged; }
const std::uint64_t ADMINISTRATOR = 0;
std::string user_name(std::uint64_t user) { return std::to_string(user); }
std::string group_name(std::uint64_t group) { return std::to_string(group); }
// Each user is in just the group with the same number, the one that add_file() gives to new files.
bool user_in_group(std::uint64_t user, std::uint64_t group) { return user == group; }

// The fake has no links: no link's owner is asked about. A FIFO without a reader is one whose
// `readable` is false.
Error open_in(const Folder& folder, const std::string& name, Handle& file, LinkOwnerRule, bool, std::uint64_t&,
              bool& created) {
    // Set before any return and never changed: only existing names are opened here, new ones come
    // from create_in().
    created = false;
    // The key is taken after the call is met: another program may act just before it.
    if (const Error error = fake_output::error_of("open_in", key_in(folder, name))) return error;
    const std::string key = key_in(folder, name);
    const auto found = fake().find(key);
    if (!found) return ENOENT;
    // Checked in this order, so a folder gives EISDIR even to someone who may not write it, and a
    // pipe without a reader gives ENXIO before rights matter.
    if (found->type == FakeFile::Type::Folder) return EISDIR;
    if (found->type == FakeFile::Type::Pipe && !found->readable) return ENXIO;
    if (!fake_output::may_write(*found)) return EACCES;
    // Opening does not shorten the file: the content stays, and the position starts at 0.
    file = fake_output::open_handle(found, key);
    return 0;
}

Error open_folder(const fs::path& path, Folder& folder) {
    const std::string key = key_of(path);
    // Filled in before anything can fail, so the path is there for the caller even when an error
    // is returned.
    folder.path = path;
    if (const Error error = fake_output::error_of("open_folder", key)) return error;
    const auto found = fake().find(path);
    if (!found) return ENOENT;
    if (found->type != FakeFile::Type::Folder) return ENOTDIR;
    folder.handle = fake_output::open_handle(found, key);
    folder.flushable = true;
    return 0;
}

Error create_in(const Folder& folder, const std::string& name, unsigned mode, Handle& file) {
    // The key is taken after the call is met: another program may act just before it.
    if (const Error error = fake_output::error_of("create_in", key_in(folder, name))) return error;
    const std::string key = key_in(folder, name);
    const FakeFile* in = file_of(folder.handle);
    if (in == nullptr) return EBADF;
    // Making a name needs the right to write the folder, as under POSIX.
    if (!fake_output::may_write(*in)) return EACCES;
    // Exclusive: an existing name, folders included, is refused and left untouched.
    if (fake().names.count(key) != 0) return EEXIST;
    // Takes away the write bits of group and others, as a umask of 022 does: 0666 becomes 0644,
    // 0600 stays.
    const auto made = fake().add_file(key, "", mode & ~022u, fake().user);
    file = fake_output::open_handle(made, key);
    return 0;
}

// Does not go through meet(): it is not noted in calls(), and it fails only for an unknown number
// or a stream open for reading only.
Error duplicate_descriptor(int number, Handle& copy) {
    const auto found = fake().descriptors.find(number);
    if (found == fake().descriptors.end()) return EBADF;
    if (!found->second->readable) return EACCES;
    copy = fake_output::open_handle(found->second, "/dev/fd/" + std::to_string(number));
    // As the shell's ">>" opens a file: every write goes to its end.
    fake().handles[copy.get()].position = found->second->content.size();
    return 0;
}

fs::path path_of(const Handle& file) { return fake_output::path_of_handle(file); }
fs::path system_temporary_folder() { return "/tmp"; }
// Built from where the folder is now, while path_of() gives the path at opening; after a swap the
// two differ.
fs::path path_through(const Folder& folder, const fs::path& name) { return fs::path(now_at(folder)) / name; }

bool same_attributes(const Handle& a, const Handle& b) { return file_of(a)->attributes == file_of(b)->attributes; }
bool overwrite_needs_space(const Handle&) { return fake().copy_on_write; }

bool may_search(const fs::path&) { return true; }

Error write_all(const Handle& file, std::string_view bytes) noexcept {
    fake_output::FakeSystem::Open* open = fake_output::open_of(file);
    if (open == nullptr) return EBADF;
    const Error error = fake_output::write_into(*open->file, open->path, "write_all", bytes, open->position);
    // Set after a failed write too, so the next one goes on behind the bytes that got in: a fault
    // that lets 3 bytes into an empty file leaves the position at 3.
    open->position = open->file->content.size();
    return error;
}

// Writes at the given offset and leaves the handle's own position as it was.
Error write_at(const Handle& file, std::string_view bytes, std::uint64_t offset, std::uint64_t* written) noexcept {
    fake_output::FakeSystem::Open* open = fake_output::open_of(file);
    if (open == nullptr) return EBADF;
    return fake_output::write_into(*open->file, open->path, "write_at", bytes, offset, written);
}

std::uint64_t file_size_limit() noexcept { return fake().file_size_limit; }

Error write_position(const Handle& file, std::uint64_t& position) noexcept {
    const auto open = fake().handles.find(file.get());
    if (open == fake().handles.end()) return EBADF;
    position = open->second.position;
    return 0;
}

Error read_at(const Handle& file, char* data, std::size_t size, std::uint64_t offset, std::size_t& got) noexcept {
    const FakeFile* found = file_of(file);
    if (found == nullptr) return EBADF;
    if (const Error error = fake_output::error_of("read_at", fake_output::path_of_handle(file))) return error;
    // Reading at or past the end gives 0 bytes and no error. With 10 bytes of content, 5 asked for
    // at offset 8 give 2.
    got = offset >= found->content.size() ? 0 : std::min(size, found->content.size() - offset);
    std::copy_n(found->content.data() + offset, got, data);
    return 0;
}

Error reserve(const Handle& file, std::uint64_t size) noexcept {
    if (const Error error = fake_output::error_of("reserve", fake_output::path_of_handle(file))) return error;
    if (!fake().can_reserve) return EOPNOTSUPP;
    FakeFile* found = file_of(file);
    // `size` is the whole length the file is to reach, not an addition: with 4 bytes of content
    // and size 10, 6 are wanted, and if 2 are reserved already, 4 more leave the disk.
    const std::uint64_t wanted = size > found->content.size() ? size - found->content.size() : 0;
    // A smaller wish keeps the larger reserve; nothing is handed back here.
    if (wanted <= found->reserved) return 0;
    // All or nothing: on ENOSPC neither the reserve nor the free space has changed.
    if (wanted - found->reserved > fake().free_space) return ENOSPC;
    fake().free_space -= wanted - found->reserved;
    found->reserved = wanted;
    return 0;
}

Error truncate(const Handle& file, std::uint64_t size) noexcept {
    if (const Error error = fake_output::error_of("truncate", fake_output::path_of_handle(file))) return error;
    FakeFile* found = file_of(file);
    // Only shortening moves free space. A larger size fills up with zero bytes that cost nothing,
    // as in a sparse file.
    if (size < found->content.size()) fake().free_space += found->content.size() - size;
    found->content.resize(static_cast<std::size_t>(size));
    return 0;
}

Error flush(const Handle& file) noexcept { return fake_output::error_of("flush", fake_output::path_of_handle(file)); }

Error set_mode(const Handle& file, unsigned mode) noexcept {
    if (const Error error = fake_output::error_of("set_mode", fake_output::path_of_handle(file))) return error;
    FakeFile* found = file_of(file);
    // As chmod does: the right to write is not enough, the caller must own the file or be
    // privileged.
    if (!fake().privileged && found->owner != fake().user) return EPERM;
    found->mode = mode;
    return 0;
}

Error set_owner(const Handle& file, std::uint64_t owner, std::uint64_t group) noexcept {
    if (const Error error = fake_output::error_of("set_owner", fake_output::path_of_handle(file))) return error;
    FakeFile* found = file_of(file);
    // Without privilege a file can be given only to the user itself and the group of the same
    // number.
    if (!fake().privileged && (owner != fake().user || group != fake().user)) return EPERM;
    found->owner = owner;
    found->group = group;
    return 0;
}

Error try_lock_exclusive(const Handle& file) noexcept {
    // Noted as "lock_exclusive", so faults and hooks for this primitive must use that name.
    if (const Error error = fake_output::error_of("lock_exclusive", fake_output::path_of_handle(file))) return error;
    // With locked_for at 2, the first two tries return LOCKED and the third gets the lock.
    if (fake().locked_for == 0) return 0;
    --fake().locked_for;
    return LOCKED;
}

// Counts instead of sleeping, so retries take no time and a test can check how many waits there
// were.
void pause_before_retry() noexcept { ++fake().pauses; }

Error rename_in(const Folder& folder, const std::string& from, const std::string& to) noexcept {
    // Met under the target's name: a fault's `on` must name the file being replaced, not the
    // temporary one.
    const Error error = fake_output::error_of("rename_in", key_in(folder, to));
    const std::string source = key_in(folder, from);
    const std::string target = key_in(folder, to);
    if (error != 0) {
        // Plays a rename that fails and still costs the old target; the source keeps its name.
        if (fake().rename_loses_target) fake().names.erase(target);
        return error;
    }
    if (fake().mounted.count(target) != 0) return EBUSY;
    const auto found = fake().names.find(source);
    if (found == fake().names.end()) return ENOENT;
    // The target's name now leads to the source's file. The file it led to before lives on only
    // through other hard links, open handles or a test's own pointer.
    fake().names[target] = found->second;
    fake().names.erase(source);
    return 0;
}

Error remove_in(const Folder& folder, const std::string& name) noexcept {
    // The key is taken after the call is met: another program may act just before it.
    if (const Error error = fake_output::error_of("remove_in", key_in(folder, name))) return error;
    const std::string key = key_in(folder, name);
    // Removes the name alone; whoever has the file open can still read and write it.
    return fake().names.erase(key) != 0 ? 0 : ENOENT;
}

void register_temporary(const Folder&, const std::string& name, const Handle& file) noexcept {
    const std::string path = fake_output::path_of_handle(file);
    // There is one slot: while a temporary file is registered, a second one is ignored. The full
    // path is kept, because removal later gets no folder to go by.
    if (fake().registered.empty() && path.ends_with(name)) fake().registered = path;
}

void unregister_temporary(const std::string& name) noexcept {
    // Another file's name leaves the registration alone.
    if (fake().registered.ends_with(name)) fake().registered.clear();
}

void remove_registered_temporary() noexcept {
    if (fake().registered.empty()) return;
    fake().names.erase(fake().registered);
    fake().registered.clear();
}

}  // namespace kalvero::output_system
