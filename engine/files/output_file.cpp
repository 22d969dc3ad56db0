// The output file: the choice of a way of writing, the three ways and their messages. The system
// calls they need come from output_file_system.h.
#include "engine/files/output_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/path_names.h"
#include "engine/files/output_file_system.h"
#include "engine/files/output_interruptions.h"
#include "engine/files/paths.h"

namespace fs = std::filesystem;
namespace sys = kalvero::output_system;

namespace kalvero {

void fail_writing(const fs::path& path, const std::string& reason) {
    throw KonverterError("Die Ausgabedatei " + named_path(path) + " kann nicht geschrieben werden: " + reason + ".");
}

namespace {

// The standard streams that the program started without (their numbers now hold placeholders).
bool standard_stream_closed[3] = {};

// The same file: the same device and inode. Inode 0 means that the system named none (a console or
// a pipe on Windows), and such a file is the same as no other.
bool same_file(const sys::FileStatus& a, const sys::FileStatus& b) {
    return a.inode != 0 && a.device == b.device && a.inode == b.inode;
}

// ---------------------------------------------------------------------------------------------
// Names.

// A short name: a long output name never pushes it past the limit of 255 bytes.
std::string temporary_name(std::mt19937_64& random) {
    // Ten hex digits, 40 random bits.
    char name[sizeof ".kalvero-0123456789.tmp"];
    std::snprintf(name, sizeof name, ".kalvero-%010llx.tmp", static_cast<unsigned long long>(random() & 0xFFFFFFFFFF));
    return name;
}

// The descriptor that a name stands for: /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N and
// /proc/self/fd/N name a descriptor the program already holds; nothing for every other name.
std::optional<int> descriptor_named(const fs::path& target) {
    if (!sys::HAS_DESCRIPTOR_NAMES) return std::nullopt;
    const std::string path = path_text(target.lexically_normal());
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (!path.starts_with(prefix)) continue;
        const char* const end = path.data() + path.size();
        unsigned number = 0;  // a sign is no part of a descriptor's number
        const auto [stop, error] = std::from_chars(path.data() + prefix.size(), end, number);
        if (error != std::errc() || stop != end) return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

// The standard stream (1 or 2) that a file is, by device and inode; nothing for none.
std::optional<int> standard_stream_of(const sys::FileStatus& status) {
    for (const int number : {1, 2}) {
        sys::Handle stream;
        sys::FileStatus stream_status;
        if (standard_stream_closed[number] || sys::duplicate_descriptor(number, stream) != 0 ||
            sys::status_of(stream, stream_status) != 0)
            continue;
        if (same_file(status, stream_status)) return number;
    }
    return std::nullopt;
}

std::optional<int> standard_stream_at(const fs::path& target) {
    sys::FileStatus status;
    return sys::status_at(target, status) == 0 ? standard_stream_of(status) : std::nullopt;
}

std::string descriptor_name(int number) {
    switch (number) {
        case 0: return "Die Standardeingabe";
        case 1: return "Die Standardausgabe";
        case 2: return "Die Standardfehlerausgabe";
        default: return "Der Dateideskriptor " + std::to_string(number);
    }
}

std::string quoted_path(const fs::path& path) { return named_path(path.empty() ? fs::path(".") : path); }

// ---------------------------------------------------------------------------------------------
// Messages about folders, links and planted files, naming the real cause.

// The folder on the way to `path` that may not be searched, or empty.
fs::path folder_without_search_permission(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        sys::FileStatus status;
        if (sys::status_at(folder, status) == 0) return sys::may_search(folder) ? fs::path() : folder;
        if (folder == folder.parent_path()) break;
    }
    return {};
}

std::string folder_unusable(const fs::path& folder, sys::Error error) {
    const std::string shown = quoted_path(folder);
    switch (sys::kind_of(error)) {
        case sys::Kind::NotFound: return "Der Ordner " + shown + " existiert nicht";
        case sys::Kind::AccessDenied: {
            // The folder on the way that may not be searched, where it is one above.
            const fs::path blocked = folder_without_search_permission(folder / "x");
            return "Der Ordner " + quoted_path(blocked.empty() ? folder : blocked) +
                   " ist nicht zugänglich (Keine Berechtigung)";
        }
        case sys::Kind::NameTooLong: return "Der Pfad des Ordners " + shown + " ist zu lang";
        case sys::Kind::NotAFolder: {
            sys::FileStatus status;
            if (sys::status_at(folder.empty() ? fs::path(".") : folder, status) == 0) return shown + " ist kein Ordner";
            return "Ein Teil des Pfades " + shown + " ist kein Ordner";
        }
        default: return "Der Ordner " + shown + " lässt sich nicht öffnen (" + sys::describe(error) + ")";
    }
}

// Who may write to the sticky folder that a planted link or file lies in.
enum class SharedWith { Nobody, Group, All };

// A link or file in a folder with the sticky bit (like /tmp) that everyone, or a whole group, may
// write to, belonging neither to the program's user nor to the folder's owner: the system's
// protections refuse to follow such a link (in a folder everyone may write to) or to open such a
// file for writing as if creating it (in a folder a group may write to as well, at the stricter
// setting).
SharedWith planted_in(const fs::path& path, std::uint64_t owner) {
    sys::FileStatus folder;
    if (sys::status_at(path.parent_path().empty() ? fs::path(".") : path.parent_path(), folder) != 0 ||
        (folder.mode & 01000) == 0 || owner == sys::effective_user() || owner == folder.owner)
        return SharedWith::Nobody;
    if ((folder.mode & 0002) != 0) return SharedWith::All;
    return (folder.mode & 0020) != 0 ? SharedWith::Group : SharedWith::Nobody;
}

const char* const PLANTED_LINK =
    "Das System folgt dieser symbolischen Verknüpfung nicht: Sie gehört einem anderen Benutzer und liegt in einem "
    "Ordner, in den alle schreiben dürfen (Schutz vor untergeschobenen Verknüpfungen)";
const char* const PLANTED_FILE =
    "Das System erlaubt nicht, in diese Datei zu schreiben: Sie gehört einem anderen Benutzer und liegt in einem "
    "Ordner, in den alle schreiben dürfen (Schutz vor untergeschobenen Dateien)";
const char* const PLANTED_FILE_GROUP =
    "Das System erlaubt nicht, in diese Datei zu schreiben: Sie gehört einem anderen Benutzer und liegt in einem "
    "Ordner mit Sticky-Bit, in den alle Mitglieder seiner Gruppe schreiben dürfen (Schutz vor untergeschobenen "
    "Dateien)";

const char* const NO_READER = "Das ist eine Pipe (FIFO), aus der gerade kein Programm liest";
const char* const NOT_A_FILE_AT_DERIVED_NAME =
    "Unter dem aus der Eingabe abgeleiteten Namen liegt keine gewöhnliche Datei, sondern eine Pipe, ein Gerät oder "
    "Ähnliches; das Programm schreibt dort nicht hinein. Bitte sie prüfen und entfernen";
const char* const READ_ONLY = "Die Datei ist schreibgeschützt. Bitte den Schreibschutz in ihren Eigenschaften aufheben";
const char* const OLDER_UNCHANGED = "Die ältere Datei ist unverändert";

// Whose link at the output's own name is followed. A name the program derived was never looked at
// by the user: a link there, planted by another user in a folder the program's user converts in, is
// followed only where that user or the administrator made it. A name the user gave means the file
// its link leads to, except that the administrator follows no other user's link there either.
bool may_follow_link(std::uint64_t owner, bool name_given) {
    if (owner == sys::effective_user()) return true;
    if (name_given) return !sys::effective_user_is_privileged();
    return owner == sys::ADMINISTRATOR;
}

std::string link_refused(std::uint64_t owner, bool name_given) {
    const std::string whose =
        "Sie ist eine symbolische Verknüpfung, die dem Benutzer " + named_text(sys::user_name(owner)) + " gehört. ";
    if (name_given)
        return whose +
               "Als Administrator folgt das Programm keiner Verknüpfung eines anderen Benutzers; bitte die Datei, "
               "auf die sie zeigt, direkt angeben";
    return whose +
           "Unter dem aus der Eingabe abgeleiteten Namen folgt das Programm nur Verknüpfungen, die Ihnen oder dem "
           "Administrator gehören; bitte die Verknüpfung prüfen und entfernen";
}

std::string access_refused(const fs::path& target, const sys::FileStatus& at_name) {
    if (at_name.link && planted_in(target, at_name.owner) == SharedWith::All) return PLANTED_LINK;
    sys::FileStatus status;
    if (sys::status_at(target, status) == 0) {
        if (status.folder) return "Das ist ein Ordner";
        if (status.read_only) return READ_ONLY;
        switch (planted_in(target, status.owner)) {
            case SharedWith::All: return PLANTED_FILE;
            case SharedWith::Group: return PLANTED_FILE_GROUP;
            case SharedWith::Nobody: break;
        }
        return "Die vorhandene Datei lässt sich nicht überschreiben (Keine Berechtigung)";
    }
    if (const fs::path blocked = folder_without_search_permission(target); !blocked.empty())
        return folder_unusable(blocked, sys::ACCESS_DENIED);
    return sys::describe(sys::ACCESS_DENIED);
}

// Why the file `at_name` (its status at the name, a link not followed) could not be opened.
std::string open_failure(const fs::path& target, const sys::FileStatus& at_name, sys::Error error) {
    switch (sys::kind_of(error)) {
        case sys::Kind::AccessDenied: return access_refused(target, at_name);
        case sys::Kind::NoDevice: {
            sys::FileStatus status;  // a path that leads nowhere is no socket
            sys::status_at(target, status);
            if (status.socket) return "Das ist ein Socket, keine Datei";
            return status.regular || status.folder ? sys::describe(error) : NO_READER;
        }
        case sys::Kind::NotAFolder: return folder_unusable(target.parent_path(), error);
        default: return sys::describe(error);
    }
}

// ---------------------------------------------------------------------------------------------
// Where the output waits until commit().

using SharedFolder = std::shared_ptr<const sys::Folder>;

// Opens a folder once for every later step in it.
sys::Error open_shared(const fs::path& path, SharedFolder& shared) {
    auto folder = std::make_shared<sys::Folder>();
    const sys::Error error = sys::open_folder(path, *folder);
    if (error == 0) shared = std::move(folder);
    return error;
}

// A temporary file in an opened folder, removed when it goes out of scope unless it was renamed
// into place or kept as the only complete copy of an output. While it may go, an interruption
// removes it.
class Temporary {
public:
    Temporary() = default;
    Temporary(Temporary&& other) noexcept
        : folder_(std::move(other.folder_)), name_(std::exchange(other.name_, {})), file_(std::move(other.file_)) {}
    Temporary& operator=(Temporary&&) = delete;
    ~Temporary() {
        file_.reset();
        if (name_.empty()) return;
        sys::unregister_temporary(name_);
        sys::remove_in(*folder_, name_);
    }

    /// Makes the file in the folder, created with `mode` (which the umask and the folder's default
    /// access list shape as for any new file).
    static sys::Error create(SharedFolder folder, unsigned mode, Temporary& made);
    /// Opens the folder first; `folder_failed` tells whether it could not be opened.
    static sys::Error create(const fs::path& folder, unsigned mode, Temporary& made, bool* folder_failed = nullptr) {
        SharedFolder opened;
        const sys::Error error = open_shared(folder, opened);
        if (folder_failed != nullptr) *folder_failed = error != 0;
        return error != 0 ? error : create(std::move(opened), mode, made);
    }

    explicit operator bool() const noexcept { return static_cast<bool>(file_); }
    const sys::Handle& file() const noexcept { return file_; }
    const sys::Folder& folder() const noexcept { return *folder_; }
    fs::path path() const { return folder_->path / name_; }

    sys::Error append(std::string_view bytes) const { return sys::write_all(file_, bytes); }

    /// Renames the file to `final_name` in its folder, replacing a file of that name; from then on
    /// it is no longer this object's to remove. Where the rename fails, the file stays as it was.
    sys::Error rename_to(const std::string& final_name);
    /// Flushes the folder after a rename, where it can be flushed on its own.
    sys::Error flush_folder() const { return folder_->flushable ? sys::flush(folder_->handle) : 0; }

    /// Leaves the file where it is, as the only complete copy of an output; returns its path.
    fs::path keep() {
        sys::unregister_temporary(name_);
        fs::path kept = path();
        name_.clear();
        return kept;
    }

private:
    SharedFolder folder_;
    std::string name_;
    sys::Handle file_;
};

sys::Error Temporary::create(SharedFolder folder, unsigned mode, Temporary& made) {
    made.folder_ = std::move(folder);
    // Names need not be unpredictable, only rarely taken: a taken one is skipped.
    std::mt19937_64 random{std::random_device{}()};
    // An interruption that comes while the file is made is handled once the file is registered.
    const InterruptionsDeferred deferred;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_name(random);
        const sys::Error error = sys::create_in(*made.folder_, name, mode, made.file_);
        if (sys::kind_of(error) == sys::Kind::Exists) continue;
        if (error != 0) return error;
        made.name_ = std::move(name);
        sys::register_temporary(*made.folder_, made.name_, made.file_);
        return 0;
    }
    return sys::ALREADY_EXISTS;
}

sys::Error Temporary::rename_to(const std::string& final_name) {
    const InterruptionsDeferred deferred;
    if (!sys::RENAMES_OPEN_FILES) {
        // There the registration holds the open file: it goes before the file is closed.
        sys::unregister_temporary(name_);
        file_.reset();
    }
    if (const sys::Error error = sys::rename_in(*folder_, name_, final_name)) return error;
    sys::unregister_temporary(name_);
    name_.clear();
    file_.reset();
    return 0;
}

// The permission bits of a file only its owner may read: a timetable names people.
constexpr unsigned PRIVATE_FILE = 0600;

// The output held back until commit() where no temporary file beside the target takes it: in
// memory, in pieces of a mebibyte (no piece is ever copied to make room), up to a few of them; beyond
// that in a private temporary file in the system's temporary folder, so that an output many times
// the size of its input (tutorial groups, written out for each record) costs no memory of its size.
// Where that file cannot be made or written, the output stays in memory up to HELD_IN_MEMORY, and
// the run fails as soon as it grows beyond that.
constexpr std::uint64_t HELD_IN_MEMORY = std::uint64_t{16} << 20;
// The error of append() beyond that; `spill_failure` then says why the temporary file failed.
constexpr sys::Error NOWHERE_TO_HOLD = -2;
sys::Error spill_failure = 0;

class Pieces {
public:
    /// Adds bytes; fails where a temporary file that took the output can no longer be read, and
    /// with NOWHERE_TO_HOLD.
    sys::Error append(std::string_view bytes) {
        if (spilled_ && !bytes.empty()) {
            spill_failure = sys::write_all(spilled_->file(), bytes);
            if (spill_failure == 0) {
                size_ += bytes.size();
                return 0;
            }
            if (const sys::Error error = take_back()) return error;
        }
        if (!spilled_ && may_spill_ && size_ + bytes.size() > IN_MEMORY) spill();
        if (spilled_) return append(bytes);
        if (size_ + bytes.size() > HELD_IN_MEMORY) return NOWHERE_TO_HOLD;
        while (!bytes.empty()) {
            if (pieces_.empty() || pieces_.back().size() == PIECE) pieces_.emplace_back().reserve(PIECE);
            std::string& last = pieces_.back();
            const std::size_t taken = std::min(bytes.size(), PIECE - last.size());
            last.append(bytes.substr(0, taken));
            bytes.remove_prefix(taken);
            size_ += taken;
        }
        return 0;
    }
    std::uint64_t size() const noexcept { return size_; }

    /// The temporary file that holds the output, where it went into one; else null.
    Temporary* spilled() noexcept { return spilled_ ? &*spilled_ : nullptr; }

    /// Writes the bytes from `from` to `to` at the same offsets into the file; `reached` gets the
    /// offset up to which they were written.
    sys::Error write_into(const sys::Handle& file, std::uint64_t from, std::uint64_t to, std::uint64_t& reached) const;

    /// Writes everything at the descriptor's position.
    sys::Error write_all(const sys::Handle& file) const;

private:
    // The size of a piece decides how the output lies in memory, nothing of its bytes; how many of
    // them stay in memory decides only where the output waits.
    static constexpr std::size_t PIECE = std::size_t{1} << 20;
    static constexpr std::uint64_t IN_MEMORY = 4 * PIECE;

    // Moves the output into a temporary file; where that fails, it stays in memory for good.
    void spill() {
        spilled_.emplace();
        sys::Error error = Temporary::create(sys::system_temporary_folder(), PRIVATE_FILE, *spilled_);
        for (std::size_t i = 0; error == 0 && i < pieces_.size(); ++i)
            error = sys::write_all(spilled_->file(), pieces_[i]);
        if (error != 0) {
            spilled_.reset();
            may_spill_ = false;
            spill_failure = error;
            return;
        }
        pieces_.clear();
        pieces_.shrink_to_fit();
    }

    // Reads the output back from a temporary file that took no more, into memory for good.
    sys::Error take_back() {
        may_spill_ = false;
        if (size_ > HELD_IN_MEMORY) return NOWHERE_TO_HOLD;
        std::vector<std::string> pieces;
        for (std::uint64_t at = 0; at < size_;) {
            std::string& piece =
                pieces.emplace_back(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size_ - at)), '\0');
            std::size_t got = 0;  // set by a read that succeeds
            if (const sys::Error error = sys::read_at(spilled_->file(), piece.data(), piece.size(), at, got))
                return error;
            if (got != piece.size()) return sys::IO_ERROR;
            at += got;
        }
        pieces_ = std::move(pieces);
        spilled_.reset();
        return 0;
    }

    std::vector<std::string> pieces_;
    std::uint64_t size_ = 0;
    std::optional<Temporary> spilled_;
    bool may_spill_ = true;
};

// ---------------------------------------------------------------------------------------------
// Writing in place: the complete output is staged first, then written over the existing file.

// How a write over an existing file ended.
struct Overwritten {
    sys::Error error;
    bool old_whole;    // the older content is still there as it was
    std::string note;  // set-id bits the write cleared and the caller could not put back
};

// Writes the bytes from `from` to `to` of the output at the same offsets into the target; `reached`
// gets the offset up to which they were written.
using CopyRange = std::function<sys::Error(std::uint64_t from, std::uint64_t to, std::uint64_t& reached)>;

// What the file lost with its set-id bits, and who may give them back.
std::string set_id_note(const fs::path& shown, const sys::FileStatus& file, unsigned lost) {
    const bool both = lost == 06000;
    const std::string which = both            ? "ihre Rechte Set-User-ID und Set-Group-ID"
                              : lost == 04000 ? "ihr Recht Set-User-ID"
                                              : "ihr Recht Set-Group-ID";
    const std::string who = file.owner == sys::effective_user()
                                ? "von einem Mitglied der Gruppe " + named_text(sys::group_name(file.group))
                                : "vom Benutzer " + named_text(sys::user_name(file.owner)) + ", dem die Datei gehört,";
    return "Die Ausgabedatei " + named_path(shown) + " hat beim Überschreiben " + which +
           " verloren: Das System lässt " + (both ? "sie" : "es") + " nur " + who + " wieder setzen.";
}

// Puts back the permission bits that a write made the system clear, where the caller owns the file
// (or may act for any owner); returns the set-id bits that are lost even so: another user's, and a
// set-group-id bit of a group the caller is not in, which the system drops again without a word.
unsigned put_mode_back(const sys::Handle& target, const sys::FileStatus& before) {
    sys::FileStatus after;
    if (sys::status_of(target, after) != 0 || after.mode == before.mode) return 0;
    if (before.owner == sys::effective_user() || sys::effective_user_is_privileged()) {
        sys::set_mode(target, before.mode);
        if (sys::status_of(target, after) != 0) return 0;
    }
    return before.mode & ~after.mode & 06000;
}

// Writes the output over the locked file so that a full disk leaves the older content whole: space
// is reserved first where the file system can; the file then grows by the part beyond its old end
// first, and is cut back if that fails. Writing over the old part needs no new space after that,
// except on a copy-on-write file system; there, and on a failing disk, the older content can end up
// partly replaced – unless not a byte of it was written yet: the file is then cut back and whole.
// Set-id bits that the write cleared are put back where the caller owns the file.
Overwritten overwrite(sys::Handle& target, std::uint64_t new_size, const CopyRange& copy, const fs::path& shown) {
    sys::FileStatus before;
    if (const sys::Error error = sys::status_of(target, before)) return {error, true, {}};
    const std::uint64_t old_size = before.size;
    if (const sys::Error error = sys::reserve(target, new_size); sys::means_no_space(error)) return {error, true, {}};
    std::uint64_t reached = 0;
    if (new_size > old_size) {
        if (const sys::Error error = copy(old_size, new_size, reached)) {
            const bool cut_back = sys::truncate(target, old_size) == 0;
            put_mode_back(target, before);
            return {error, cut_back, {}};
        }
    }
    sys::Error error = copy(0, std::min(old_size, new_size), reached);
    if (error != 0 && reached == 0) {
        const bool cut_back = sys::truncate(target, old_size) == 0;
        put_mode_back(target, before);
        return {error, cut_back, {}};
    }
    if (error == 0) error = sys::truncate(target, new_size);
    if (error == 0) error = sys::flush(target);
    if (error != 0) return {error, false, {}};
    const unsigned lost = put_mode_back(target, before);
    return {target.close_checked(), false, lost == 0 ? std::string() : set_id_note(shown, before, lost)};
}

// A write that the file-size limit would stop half-way is refused before the file is touched:
// `new_size` bytes written behind the `before` bytes that stay in the file.
void check_size_limit(std::uint64_t new_size, std::uint64_t before, const fs::path& shown, const char* untouched) {
    const std::uint64_t limit = sys::file_size_limit();
    if (new_size <= limit && before <= limit - new_size) return;
    const std::string behind =
        before == 0 ? ", und das"
                    : " und käme hinter die " + std::to_string(before) + " Bytes, die schon in der Datei stehen; das";
    fail_writing(shown, "Die neue Ausgabe ist " + std::to_string(new_size) + " Bytes groß" + behind +
                            " System erlaubt diesem Programm nur Dateien bis " + std::to_string(limit) +
                            " Bytes zu schreiben (Begrenzung der Dateigröße, ulimit -f). " + untouched);
}

sys::Error copy_between(const sys::Handle& from_file, const sys::Handle& to_file, std::uint64_t from, std::uint64_t to,
                        std::uint64_t& reached) {
    std::vector<char> chunk(std::size_t{1} << 20);  // its size only sets how much one call copies
    for (reached = from; reached < to;) {
        std::size_t got;  // set by a read that succeeds
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), to - reached));
        if (const sys::Error error = sys::read_at(from_file, chunk.data(), wanted, reached, got)) return error;
        if (got == 0) return sys::IO_ERROR;
        std::uint64_t written = 0;
        const sys::Error error = sys::write_at(to_file, std::string_view(chunk.data(), got), reached, &written);
        reached += written;
        if (error != 0) return error;
    }
    return 0;
}

sys::Error Pieces::write_into(const sys::Handle& file, std::uint64_t from, std::uint64_t to,
                              std::uint64_t& reached) const {
    if (spilled_) return copy_between(spilled_->file(), file, from, to, reached);
    for (reached = from; reached < to;) {
        const std::string& piece = pieces_[static_cast<std::size_t>(reached / PIECE)];
        const std::size_t start = static_cast<std::size_t>(reached % PIECE);
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size() - start, to - reached));
        std::uint64_t written = 0;
        const sys::Error error = sys::write_at(file, std::string_view(piece).substr(start, length), reached, &written);
        reached += written;
        if (error != 0) return error;
    }
    return 0;
}

sys::Error Pieces::write_all(const sys::Handle& file) const {
    if (!spilled_) {
        for (const std::string& piece : pieces_)
            if (const sys::Error error = sys::write_all(file, piece)) return error;
        return 0;
    }
    std::vector<char> chunk(PIECE);
    for (std::uint64_t at = 0; at < size_;) {
        std::size_t got;  // set by a read that succeeds
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, size_ - at));
        if (const sys::Error error = sys::read_at(spilled_->file(), chunk.data(), wanted, at, got)) return error;
        if (got == 0) return sys::IO_ERROR;
        if (const sys::Error error = sys::write_all(file, std::string_view(chunk.data(), got))) return error;
        at += got;
    }
    return 0;
}

std::string unchanged(sys::Error error) { return sys::describe(error) + ". " + OLDER_UNCHANGED; }

// The complete output of a write in place, staged before the target is touched: in a temporary
// file beside the target or, where no file can be made there, in memory. From memory, a copy in the
// system's temporary folder is the complete output that a failed write leaves for the user.
class StagedCopy {
public:
    explicit StagedCopy(Temporary file) : file_(std::move(file)), in_memory_(false) {}
    StagedCopy() : in_memory_(true) {}

    sys::Error append(std::string_view bytes) { return in_memory_ ? memory_.append(bytes) : file_.append(bytes); }

    /// Readies the output before the target is touched: a temporary file goes to the disk; output in
    /// memory is first copied whole to the temporary folder where overwriting needs new space (output
    /// that waits in a temporary file of that folder already goes to the disk). A write that the
    /// file-size limit would stop is refused here.
    void make_ready(const sys::Handle& target, const fs::path& shown) {
        if (!in_memory_) {
            sys::FileStatus staged;
            sys::Error error = sys::flush(file_.file());
            if (error == 0) error = sys::status_of(file_.file(), staged);
            if (error != 0) fail_writing(shown, unchanged(error));
            size_ = staged.size;
            check_size_limit(size_, 0, shown, OLDER_UNCHANGED);
            return;
        }
        size_ = memory_.size();
        check_size_limit(size_, 0, shown, OLDER_UNCHANGED);
        if (!sys::overwrite_needs_space(target)) return;
        const Temporary* const spilled = memory_.spilled();
        if (const sys::Error error = spilled != nullptr ? sys::flush(spilled->file()) : save_copy())
            fail_writing(shown,
                         "Die Datei kann hier nur überschrieben werden, wenn vorher eine Kopie der neuen "
                         "Ausgabe angelegt wird, und das gelang nicht (" +
                             sys::describe(error) + "). " + OLDER_UNCHANGED);
    }

    std::uint64_t size() const noexcept { return size_; }

    /// Writes the bytes from `from` to `to` at the same offsets into the target; `reached` gets the
    /// offset up to which they were written.
    sys::Error copy_into(const sys::Handle& target, std::uint64_t from, std::uint64_t to,
                         std::uint64_t& reached) const {
        return in_memory_ ? memory_.write_into(target, from, to, reached)
                          : copy_between(file_.file(), target, from, to, reached);
    }

    /// Keeps a complete copy of the output as a file, never to be removed; returns its path, or
    /// nothing where no copy could be made.
    std::optional<fs::path> keep_complete_copy() {
        if (Temporary* const spilled = memory_.spilled(); in_memory_ && spilled != nullptr) {
            sys::flush(spilled->file());  // kept in any case: it holds the output whole, flushed or not yet
            return spilled->keep();
        }
        if (!file_ && save_copy() != 0) return std::nullopt;
        return file_.keep();
    }

private:
    // A complete copy of the output held in memory, in the system's temporary folder.
    sys::Error save_copy() {
        sys::Error error = Temporary::create(sys::system_temporary_folder(), PRIVATE_FILE, file_);
        if (error == 0) error = memory_.write_all(file_.file());
        if (error == 0) error = sys::flush(file_.file());
        return error;
    }

    Temporary file_;  // the staged output, or the copy of the output in memory once it is made
    Pieces memory_;
    bool in_memory_;
    std::uint64_t size_ = 0;  // set by make_ready()
};

/// Any existing file that no new file can stand in for: the complete output is written over it.
struct InPlace {
    sys::Handle target;
    StagedCopy staged;
};

// Tells the user what the output waits for; set by the front end.
std::function<void(const std::string&)> waiting_notice;

// How long the output waits for another program's lock on the file, in tenths of a second.
constexpr int LOCK_WAIT_TENTHS = 100;

// Locks the file for the write; where another program holds a lock, waits for it a bounded time
// and says so, then gives up with `untouched` saying what the file still holds.
void lock_for_writing(const sys::Handle& file, const fs::path& shown, const std::string& untouched) {
    sys::Error error = sys::try_lock_exclusive(file);
    for (int waited = 0; error == sys::LOCKED && waited < LOCK_WAIT_TENTHS; ++waited) {
        if (waited == 0 && waiting_notice)
            waiting_notice("Warte auf " + named_path(shown) + ", die ein anderes Programm geöffnet hält …");
        sys::pause_before_retry();
        error = sys::try_lock_exclusive(file);
    }
    if (error == sys::LOCKED)
        fail_writing(shown, "Ein anderes Programm hält die Datei seit " + std::to_string(LOCK_WAIT_TENTHS / 10) +
                                " Sekunden geöffnet und gesperrt. Bitte das andere Programm schließen und es "
                                "erneut versuchen. " +
                                untouched);
    if (error != 0)
        fail_writing(shown, "Die Datei lässt sich nicht für das Überschreiben sperren (" + sys::describe(error) + ")");
}

// Each way's last step returns a note about the file written (set-id bits it lost), or nothing.
std::string finish(InPlace& way, const fs::path& shown) {
    way.staged.make_ready(way.target, shown);
    lock_for_writing(way.target, shown, OLDER_UNCHANGED);
    const InterruptionsDeferred deferred;
    const Overwritten result = overwrite(
        way.target, way.staged.size(),
        [&](std::uint64_t from, std::uint64_t to, std::uint64_t& reached) {
            return way.staged.copy_into(way.target, from, to, reached);
        },
        shown);
    if (result.error == 0) return result.note;
    if (result.old_whole) fail_writing(shown, unchanged(result.error));
    // Kept before the interruptions come back: no handler may remove the only complete copy.
    const std::optional<fs::path> copy = way.staged.keep_complete_copy();
    if (!copy)
        fail_writing(shown, sys::describe(result.error) +
                                ". Die ältere Datei ist dabei zum Teil überschrieben worden, und die neue Ausgabe ließ "
                                "sich nirgends vollständig ablegen");
    fail_writing(shown, sys::describe(result.error) +
                            ". Die ältere Datei ist dabei zum Teil überschrieben worden; die vollständige neue " +
                            "Ausgabe liegt in " + quoted_path(*copy));
}

// ---------------------------------------------------------------------------------------------
// By rename: a temporary file beside the target becomes the target.

/// A new name, or an existing file that the temporary file can stand in for. The replaced file is
/// not held open: a network file system would keep a file renamed over while open under a name of
/// its own.
struct ByRename {
    Temporary staged;
    std::string final_name;
    std::optional<sys::FileStatus> replaced;  // its identity, and its mode with the set-id bits
};

// A file mounted on its own (a bind mount) cannot be replaced: the same temporary file, still open,
// is written over it in place, with no set-id bits on the copy. The file reopened in the same
// folder must be the very file that was chosen.
std::string finish_over_mounted(ByRename& way, const fs::path& shown, sys::Error error) {
    sys::Handle file;
    sys::FileStatus reopened;
    std::uint64_t link_owner = 0;
    bool created = false;
    const sys::LinkOwnerRule no_link = [](std::uint64_t, bool) { return false; };
    if (sys::open_in(way.staged.folder(), way.final_name, file, no_link, true, link_owner, created) != 0 ||
        sys::status_of(file, reopened) != 0 || !same_file(reopened, *way.replaced))
        fail_writing(shown, sys::describe(error));
    sys::set_mode(way.staged.file(), way.replaced->mode & 0777);
    InPlace in_place{std::move(file), StagedCopy(std::move(way.staged))};
    return finish(in_place, shown);
}

std::string finish(ByRename& way, const fs::path& shown) {
    // Set-id bits go on only now, after every write: a write would clear them.
    if (way.replaced) {
        if (const sys::Error error = sys::set_mode(way.staged.file(), way.replaced->mode))
            fail_writing(shown, sys::describe(error));
    }
    if (const sys::Error error = sys::flush(way.staged.file())) fail_writing(shown, sys::describe(error));
    const sys::Error error = way.staged.rename_to(way.final_name);
    if (error == 0) {
        if (const sys::Error unflushed = way.staged.flush_folder())
            fail_writing(shown, "Sie wurde ersetzt, aber ihr Ordner ließ sich nicht auf den Datenträger schreiben (" +
                                    sys::describe(unflushed) + ")");
        return {};
    }
    if (!way.replaced) fail_writing(shown, sys::describe(error));
    if (sys::kind_of(error) == sys::Kind::Busy && way.staged) return finish_over_mounted(way, shown, error);
    // The replaced file went, the new one did not come (a network share that failed half-way): the
    // new output must not go too.
    sys::FileStatus status;
    if (sys::status_in(way.staged.folder(), way.final_name, status) != 0)
        fail_writing(
            shown, sys::describe(error) + ". Die vollständige neue Ausgabe liegt in " + quoted_path(way.staged.keep()));
    fail_writing(shown, sys::describe(error));
}

// ---------------------------------------------------------------------------------------------
// Into a descriptor: the finished output in one go.

/// An open descriptor or a device: the finished output is written into it.
struct IntoDescriptor {
    sys::Handle target;
    Pieces staged;
};

// A file behind the descriptor (">> log.csv") gets what a write in place gets: a lock, room made
// first, interruptions held, and on failure the file cut back to its old length.
sys::Error append_to_file(IntoDescriptor& way, const sys::FileStatus& status, const fs::path& shown) {
    const char* const untouched = "Die Datei ist unverändert";
    lock_for_writing(way.target, shown, untouched);
    std::uint64_t position = 0;
    if (const sys::Error error = sys::write_position(way.target, position)) return error;
    check_size_limit(way.staged.size(), position, shown, untouched);
    const sys::Error reserved = sys::reserve(way.target, position + way.staged.size());
    if (sys::means_no_space(reserved)) fail_writing(shown, sys::describe(reserved) + ". " + untouched);
    const InterruptionsDeferred deferred;
    sys::Error error = way.staged.write_all(way.target);
    if (error == 0) error = sys::flush(way.target);
    if (error != 0 && position >= status.size && sys::truncate(way.target, position) == 0)
        fail_writing(shown, sys::describe(error) + ". " + untouched);
    return error;
}

std::string finish(IntoDescriptor& way, const fs::path& shown) {
    sys::FileStatus status;
    sys::Error error = sys::status_of(way.target, status);
    if (error == 0 && status.regular) {
        error = append_to_file(way, status, shown);
    } else if (error == 0) {
        error = way.staged.write_all(way.target);
        if (error == 0) error = sys::flush(way.target);
    }
    if (error == 0) error = way.target.close_checked();
    if (error != 0) fail_writing(shown, sys::describe(error));
    return {};
}

using Way = std::variant<ByRename, InPlace, IntoDescriptor>;

// ---------------------------------------------------------------------------------------------
// The choice.

Way into_descriptor(int number, const fs::path& shown) {
    if (number <= 2 && standard_stream_closed[number])
        fail_writing(shown, descriptor_name(number) + " ist geschlossen");
    sys::Handle copy;
    const sys::Error error = sys::duplicate_descriptor(number, copy);
    if (error == 0) return IntoDescriptor{std::move(copy), {}};
    switch (sys::kind_of(error)) {
        case sys::Kind::NotOpen: fail_writing(shown, descriptor_name(number) + " ist nicht geöffnet");
        case sys::Kind::AccessDenied:
            fail_writing(shown, descriptor_name(number) + " ist nicht zum Schreiben geöffnet");
        default: fail_writing(shown, sys::describe(error));
    }
}

Way new_file(const SharedFolder& folder, const std::string& name, const fs::path& shown) {
    Temporary temporary;
    if (const sys::Error error = Temporary::create(folder, 0666, temporary))
        fail_writing(shown, "Im Ordner " + quoted_path(folder->path) + " kann keine Datei angelegt werden (" +
                                sys::describe(error) + ")");
    return ByRename{std::move(temporary), name, std::nullopt};
}

// Gives the temporary file the existing file's owner, group and mode, and tells whether the system
// let each of them on. The set-id bits are taken off again for the writes (a write by another user
// than root clears them anyway); the whole mode goes on after the last write.
bool adopt_owner_and_mode(const sys::Handle& temporary, const sys::FileStatus& existing) {
    sys::FileStatus made;
    if (sys::status_of(temporary, made) != 0) return false;
    if ((made.owner != existing.owner || made.group != existing.group) &&
        sys::set_owner(temporary, existing.owner, existing.group) != 0)
        return false;
    const bool taken = sys::set_mode(temporary, existing.mode) == 0 && sys::status_of(temporary, made) == 0 &&
                       made.mode == existing.mode;
    sys::set_mode(temporary, existing.mode & 0777);
    return taken;
}

// Whether the folder's owner may write the file herself: the administrator writes into no file at
// a name derived in another user's folder that this user could not write (a hard link planted
// there to a file of the system).
bool folder_owner_may_write(const sys::Folder& folder, const sys::FileStatus& file) {
    sys::FileStatus owner;
    if (sys::status_of(folder.handle, owner) != 0) return false;
    if (owner.owner == sys::ADMINISTRATOR || (file.mode & 0002) != 0) return true;
    if (file.owner == owner.owner) return (file.mode & 0200) != 0;
    return (file.mode & 0020) != 0 && sys::user_in_group(owner.owner, file.group);
}

const char* const FOREIGN_FILE_AT_DERIVED_NAME =
    "Die vorhandene Datei dürfte der Besitzer des Ordners selbst nicht beschreiben (etwa ein weiterer Name einer "
    "Systemdatei); als Administrator schreibt das Programm unter dem abgeleiteten Namen nicht hinein. Bitte die Datei "
    "prüfen und entfernen";

// The way for an existing regular file in the opened folder. The temporary file stands in for it
// only where nothing of the file is lost: owner, group, every permission bit, access lists and
// other attributes, a second name. A sticky folder such as /tmp needs no check of its own: only the
// file's owner, or a user who may set another owner's permission bits, gets that far, and both may
// replace it there.
Way existing_file(sys::Handle file, const sys::FileStatus& status, const SharedFolder& folder, const std::string& name,
                  const fs::path& shown, bool name_given) {
    Temporary temporary;
    // Private while it is made; it gets the file's permission bits below or, set-id bits included,
    // when it is renamed into place.
    const bool staged = folder && Temporary::create(folder, PRIVATE_FILE, temporary) == 0;
    if (staged && status.links == 1 && adopt_owner_and_mode(temporary.file(), status) &&
        sys::same_attributes(file, temporary.file()))
        return ByRename{std::move(temporary), name, status};
    if (!name_given && sys::effective_user_is_privileged() && (!folder || !folder_owner_may_write(*folder, status)))
        fail_writing(shown, FOREIGN_FILE_AT_DERIVED_NAME);
    if (!staged) return InPlace{std::move(file), StagedCopy()};
    sys::set_mode(temporary.file(), status.mode & 0777);  // no wider than the file it stands for
    return InPlace{std::move(file), StagedCopy(std::move(temporary))};
}

// The folder of a file reached through a link, opened where it still holds that very file.
SharedFolder folder_of_linked(const sys::Handle& file, const sys::FileStatus& status, std::string& name) {
    const fs::path path = sys::path_of(file);
    SharedFolder folder;
    sys::FileStatus found;
    if (path.empty() || path.filename().empty() || open_shared(path.parent_path(), folder) != 0) return nullptr;
    name = path_text(path.filename());
    return sys::status_in(*folder, name, found) == 0 && same_file(found, status) ? folder : nullptr;
}

// A file the system created through a dangling link: it goes again when the run fails.
struct Created {
    SharedFolder folder;
    std::string name;
};

struct Choice {
    const fs::path& target;
    const fs::path& shown;
    bool name_given;
    SharedFolder folder;
    Created created;
};

// Opens what is at the target's name in its opened folder, or fails with the reason.
sys::Handle open_existing(Choice& choice, const std::string& name, const sys::FileStatus& at_name, bool& created) {
    if (!choice.name_given && !at_name.link && !at_name.regular && !at_name.folder)
        fail_writing(choice.shown, NOT_A_FILE_AT_DERIVED_NAME);
    sys::Handle file;
    std::uint64_t link_owner = 0;  // set where a link is refused, and read only then
    const sys::Error error =
        sys::open_in(*choice.folder, name, file, may_follow_link, choice.name_given, link_owner, created);
    if (sys::kind_of(error) == sys::Kind::LinkRefused)
        fail_writing(choice.shown, link_refused(link_owner, choice.name_given));
    if (error != 0) fail_writing(choice.shown, open_failure(choice.target, at_name, error));
    return file;
}

// The one choice of a way, from what the target is.
Way choose_way(Choice& choice) {
    if (const std::optional<int> number = descriptor_named(choice.target))
        return into_descriptor(*number, choice.shown);
    // What standard output or standard error already is, under any name (a magic link in /proc).
    if (const std::optional<int> number = standard_stream_at(choice.target))
        return into_descriptor(*number, choice.shown);
    const fs::path parent = choice.target.parent_path();
    if (!choice.folder) {
        if (const sys::Error error = open_shared(parent, choice.folder))
            fail_writing(choice.shown, folder_unusable(parent, error));
    }
    const std::string name = path_text(choice.target.filename());
    sys::FileStatus status;
    const sys::Error missing = sys::status_in(*choice.folder, name, status);
    if (sys::kind_of(missing) == sys::Kind::NotFound) return new_file(choice.folder, name, choice.shown);
    if (missing != 0) fail_writing(choice.shown, open_failure(choice.target, status, missing));
    const bool link = status.link;
    bool created = false;
    sys::Handle file = open_existing(choice, name, status, created);
    if (const sys::Error error = sys::status_of(file, status)) fail_writing(choice.shown, sys::describe(error));
    if (const std::optional<int> number = standard_stream_of(status)) return into_descriptor(*number, choice.shown);
    // Windows lets a privileged program write a file marked read-only; the mark is the user's word.
    if (status.read_only) fail_writing(choice.shown, READ_ONLY);
    if (!status.regular && !choice.name_given) fail_writing(choice.shown, NOT_A_FILE_AT_DERIVED_NAME);
    if (!status.regular) return IntoDescriptor{std::move(file), {}};
    std::string real_name = name;
    SharedFolder folder = link ? folder_of_linked(file, status, real_name) : choice.folder;
    if (created && folder) choice.created = Created{folder, real_name};
    return existing_file(std::move(file), status, folder, real_name, choice.shown, choice.name_given);
}

}  // namespace

struct OutputFolder::Opened {
    SharedFolder folder;
};

OutputFolder::OutputFolder(const fs::path& folder) : opened_(std::make_unique<Opened>()) {
    open_shared(folder, opened_->folder);
}

OutputFolder::~OutputFolder() = default;

fs::path OutputFolder::path_of(const fs::path& name) const {
    return opened_->folder ? sys::path_through(*opened_->folder, name) : fs::path();
}

struct OutputFile::State {
    Way way;
    Created created;
    bool committed = false;
};

OutputFile::OutputFile(const fs::path& target, OutputName name, const OutputFolder* folder) : target_(target) {
    if (target.empty())
        throw KonverterError("Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie angegeben.");
    if (name == OutputName::GivenAsFolder) {
        sys::FileStatus status;
        const fs::path shown = fs::path(target).concat(WINDOWS_PATHS ? "\\" : "/");
        if (sys::status_at(target, status) != 0)
            fail_writing(shown, "Der Ordner " + named_path(target) + " existiert nicht");
        if (!status.folder) fail_writing(shown, named_path(target) + " ist kein Ordner, sondern eine Datei");
    }
    Choice choice{
        target, target_, name != OutputName::Derived, folder != nullptr ? folder->opened_->folder : nullptr, {}};
    Way way = choose_way(choice);
    state_ = std::make_unique<State>(State{std::move(way), std::move(choice.created)});
}

OutputFile::~OutputFile() {
    if (state_ && !state_->committed && state_->created.folder)
        sys::remove_in(*state_->created.folder, state_->created.name);
}

void OutputFile::write(std::string_view bytes) {
    if (bytes.empty()) return;
    const sys::Error error = std::visit([&](auto& way) { return way.staged.append(bytes); }, state_->way);
    if (error == NOWHERE_TO_HOLD)
        fail_writing(target_, "Die Ausgabe wird größer als " + std::to_string(HELD_IN_MEMORY >> 20) +
                                  " MiB; so viel hält das Programm nicht im Arbeitsspeicher zurück, und im Ordner " +
                                  quoted_path(sys::system_temporary_folder()) +
                                  " ließ sie sich nicht zwischenspeichern (" + sys::describe(spill_failure) + ")");
    if (error != 0) fail_writing(target_, sys::describe(error));
}

std::string OutputFile::commit() {
    std::string note = std::visit([&](auto& way) { return finish(way, target_); }, state_->way);
    state_->committed = true;
    return note;
}

bool is_standard_output(const fs::path& target) { return standard_stream_at(target) == 1; }

void note_closed_standard_stream(int number) noexcept {
    if (number >= 0 && number <= 2) standard_stream_closed[number] = true;
}

void set_waiting_notice(std::function<void(const std::string&)> notice) { waiting_notice = std::move(notice); }

}  // namespace kalvero
