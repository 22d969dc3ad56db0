// The output file: the choice of a way of writing, the ways themselves and their messages. The
// system calls they need come from output_file_system.h.
#include "engine/output_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/error.h"
#include "engine/output_file_system.h"
#include "engine/paths.h"

namespace fs = std::filesystem;
namespace sys = kalvero::output_system;

namespace kalvero {

void fail_writing(const fs::path& path, const std::string& reason) {
    throw KonverterError("Die Ausgabedatei " + named_path(path) + " kann nicht geschrieben werden: " + reason + ".");
}

namespace {

// ---------------------------------------------------------------------------------------------
// Interruptions and standard streams, as the program's entry set them.

InterruptionHold interruption_hold;
int hold_depth = 0;
bool standard_stream_closed[3] = {};

// Keeps interruptions away for as long as it lives (nested holds count once).
class Held {
public:
    Held() noexcept {
        if (hold_depth++ == 0 && interruption_hold.hold != nullptr) interruption_hold.hold();
    }
    ~Held() {
        if (--hold_depth == 0 && interruption_hold.release != nullptr) interruption_hold.release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// The same file: the same device and inode. Inode 0 means that the system named none (a console or
// a pipe on Windows), and such a file is the same as no other.
bool same_file(const sys::Facts& a, const sys::Facts& b) {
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
        unsigned number = 0;  // unsigned: no sign is read; only a number that was read is used
        const auto [stop, error] = std::from_chars(path.data() + prefix.size(), end, number);
        if (error != std::errc() || stop != end) return std::nullopt;
        return static_cast<int>(number);
    }
    return std::nullopt;
}

// The standard stream (1 or 2) that the target is, by device and inode; nothing for none.
std::optional<int> standard_stream_at(const fs::path& target) {
    sys::Facts facts;
    if (sys::facts_at(target, facts) != 0) return std::nullopt;
    for (const int number : {1, 2}) {
        sys::Handle stream;
        sys::Facts stream_facts;
        if (standard_stream_closed[number] || sys::duplicate_descriptor(number, stream) != 0 ||
            sys::facts_of(stream, stream_facts) != 0)
            continue;
        if (same_file(facts, stream_facts)) return number;
    }
    return std::nullopt;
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

std::string folder_unusable(const fs::path& folder, sys::Error error) {
    const std::string shown = quoted_path(folder);
    switch (sys::kind_of(error)) {
        case sys::Kind::NotFound: return "Der Ordner " + shown + " existiert nicht";
        case sys::Kind::AccessDenied: return "Der Ordner " + shown + " ist nicht zugänglich (Keine Berechtigung)";
        case sys::Kind::NameTooLong: return "Der Pfad des Ordners " + shown + " ist zu lang";
        case sys::Kind::NotAFolder: {
            sys::Facts facts;
            if (sys::facts_at(folder.empty() ? fs::path(".") : folder, facts) == 0) return shown + " ist kein Ordner";
            return "Ein Teil des Pfades " + shown + " ist kein Ordner";
        }
        default: return "Der Ordner " + shown + " lässt sich nicht öffnen (" + sys::describe(error) + ")";
    }
}

// The folder on the way to `path` that may not be searched, or empty.
fs::path folder_without_search_permission(const fs::path& path) {
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        sys::Facts facts;
        if (sys::facts_at(folder, facts) == 0) return sys::may_search(folder) ? fs::path() : folder;
        if (folder == folder.parent_path()) break;
    }
    return {};
}

// Who may write to the sticky folder that a planted link or file lies in.
enum class SharedWith { Nobody, Group, All };

// A link or file in a folder with the sticky bit (like /tmp) that everyone, or a whole group, may
// write to, belonging neither to the caller nor to the folder's owner: the system's protections
// refuse to follow such a link (in a folder everyone may write to) or to open such a file for
// writing as if creating it (in a folder a group may write to as well, at the stricter setting).
SharedWith planted_in(const fs::path& path, std::uint64_t owner) {
    sys::FolderFacts folder;
    if (sys::folder_facts(path.parent_path().empty() ? fs::path(".") : path.parent_path(), folder) != 0 ||
        !folder.sticky || owner == sys::caller() || owner == folder.owner)
        return SharedWith::Nobody;
    if (folder.writable_by_all) return SharedWith::All;
    return folder.writable_by_group ? SharedWith::Group : SharedWith::Nobody;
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

const char* const READ_ONLY = "Die Datei ist schreibgeschützt. Bitte den Schreibschutz in ihren Eigenschaften aufheben";

// Whose link at the output's own name is followed. A name the program derived was never looked at
// by the user: a link there, planted by another user in a folder the caller converts in, is followed
// only where the caller or the administrator made it. A name the user gave means the file its link
// leads to, except that the administrator follows no other user's link there either.
bool may_follow_link(std::uint64_t owner, bool name_given) {
    if (owner == sys::caller()) return true;
    if (name_given) return !sys::caller_is_privileged();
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

std::string access_refused(const fs::path& target) {
    std::uint64_t link_owner = 0;  // set where the target is a link, and read only then
    if (sys::is_link(target, &link_owner) && planted_in(target, link_owner) == SharedWith::All) return PLANTED_LINK;
    sys::Facts facts;
    if (sys::facts_at(target, facts) == 0) {
        if (facts.folder) return "Das ist ein Ordner";
        if (facts.read_only)
            return "Die Datei ist schreibgeschützt. Bitte den Schreibschutz in ihren Eigenschaften aufheben";
        switch (planted_in(target, facts.owner)) {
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

std::string open_failure(const fs::path& target, sys::Error error) {
    switch (sys::kind_of(error)) {
        case sys::Kind::AccessDenied: return access_refused(target);
        case sys::Kind::NoDevice: {
            sys::Facts facts;  // stays "no socket" where the path leads nowhere
            sys::facts_at(target, facts);
            return facts.socket ? "Das ist ein Socket, keine Datei" : sys::describe(error);
        }
        case sys::Kind::NotAFolder: return folder_unusable(target.parent_path(), error);
        default: return sys::describe(error);
    }
}

// ---------------------------------------------------------------------------------------------
// Where the output waits until commit().

// A temporary file in a folder, removed when it goes out of scope unless it was renamed into place
// or kept as the only complete copy of an output. While it may go, an interruption removes it.
class Temporary {
public:
    Temporary() = default;
    Temporary(Temporary&& other) noexcept
        : folder_(std::move(other.folder_)),
          folder_path_(std::move(other.folder_path_)),
          name_(std::exchange(other.name_, {})),
          file_(std::move(other.file_)),
          flushable_(other.flushable_) {}
    Temporary& operator=(Temporary&&) = delete;
    ~Temporary() {
        file_.reset();
        if (name_.empty()) return;
        sys::unregister_temporary(name_);
        sys::remove_in(folder_, folder_path_, name_);
    }

    /// Makes the file in `folder`, created with `mode` (which the umask and the folder's default
    /// access list shape as for any new file); `folder_failed` tells whether the folder itself could
    /// not be opened.
    static sys::Error create(const fs::path& folder, unsigned mode, Temporary& made, bool* folder_failed = nullptr);

    const sys::Handle& file() const noexcept { return file_; }
    fs::path path() const { return folder_path_ / name_; }

    void write(std::string_view bytes, const fs::path& shown) const {
        if (const sys::Error error = sys::write_all(file_, bytes)) fail_writing(shown, sys::describe(error));
    }

    /// Renames the file to `final_name` in its folder, `replacing` a file of that name or not, and
    /// flushes the folder.
    void rename_to(const std::string& final_name, const fs::path& shown, bool replacing);

    /// Leaves the file where it is, as the only complete copy of an output; returns its path.
    fs::path keep() {
        sys::unregister_temporary(name_);
        fs::path kept = path();
        name_.clear();
        return kept;
    }

private:
    sys::Handle folder_;
    fs::path folder_path_;
    std::string name_;
    sys::Handle file_;
    bool flushable_ = false;
};

sys::Error Temporary::create(const fs::path& folder, unsigned mode, Temporary& made, bool* folder_failed) {
    const sys::Error opened = sys::open_folder(folder, made.folder_, made.flushable_);
    if (folder_failed != nullptr) *folder_failed = opened != 0;
    if (opened != 0) return opened;
    made.folder_path_ = folder;
    // Names need not be unpredictable, only rarely taken: a taken one is skipped.
    std::mt19937_64 random{std::random_device{}()};
    // Held interruptions: one that comes while the file is made is handled once it is registered.
    const Held held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_name(random);
        const sys::Error error = sys::create_in(made.folder_, folder, name, mode, made.file_);
        if (sys::kind_of(error) == sys::Kind::Exists) continue;
        if (error != 0) return error;
        made.name_ = std::move(name);
        sys::register_temporary(made.folder_, made.name_, made.file_);
        return 0;
    }
    return sys::ALREADY_EXISTS;
}

void Temporary::rename_to(const std::string& final_name, const fs::path& shown, bool replacing) {
    if (const sys::Error error = sys::flush(file_)) fail_writing(shown, sys::describe(error));
    const Held held;
    // Closed first: Windows renames no open file.
    sys::unregister_temporary(name_);
    file_.reset();
    if (const sys::Error error = sys::rename_in(folder_, folder_path_, name_, final_name)) {
        sys::Facts facts;
        // The replaced file went, the new one did not come (a network share that failed half-way):
        // the new output must not go too.
        if (replacing && sys::facts_at(folder_path_ / final_name, facts) != 0)
            fail_writing(shown,
                         sys::describe(error) + ". Die vollständige neue Ausgabe liegt in " + quoted_path(keep()));
        fail_writing(shown, sys::describe(error));
    }
    name_.clear();
    if (!flushable_) return;
    if (const sys::Error error = sys::flush(folder_))
        fail_writing(shown, "Sie wurde ersetzt, aber ihr Ordner ließ sich nicht auf den Datenträger schreiben (" +
                                sys::describe(error) + ")");
}

// The permission bits of a file only its owner may read: a timetable names people.
constexpr unsigned PRIVATE_FILE = 0600;

// The output held back until commit() where no temporary file beside the target takes it: in
// memory, in pieces of a mebibyte (no piece is ever copied to make room), up to a few of them; beyond
// that in a private temporary file in the system's temporary folder, so that an output many times
// the size of its input (tutorial groups, written out for each record) costs no memory of its size.
// Where that file cannot be made or written, the output stays in memory.
class Pieces {
public:
    /// Adds bytes; fails only where a temporary file that took the output can no longer be read.
    sys::Error append(std::string_view bytes) {
        if (spilled_ && !bytes.empty()) {
            if (sys::write_all(spilled_->file(), bytes) == 0) {
                size_ += bytes.size();
                return 0;
            }
            if (const sys::Error error = take_back()) return error;
        }
        if (!spilled_ && may_spill_ && size_ + bytes.size() > IN_MEMORY) spill();
        if (spilled_) return append(bytes);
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
            return;
        }
        pieces_.clear();
        pieces_.shrink_to_fit();
    }

    // Reads the output back from a temporary file that took no more, into memory for good.
    sys::Error take_back() {
        may_spill_ = false;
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
// The ways of writing. Each holds what it needs and nothing else.

/// A name that does not exist yet: the temporary file becomes the new file.
struct NewByRename {
    Temporary temporary;
    std::string final_name;
};

/// An existing file that the temporary file can stand in for without losing anything of it.
struct ReplaceByRename {
    Temporary temporary;
    std::string final_name;
    unsigned mode;  // the file's permission bits, set-id bits included
};

/// Any other existing file: the finished temporary file is written over it.
struct InPlaceFromTemporary {
    sys::Handle target;
    Temporary temporary;
};

/// An existing file beside which no file can be made: the output waits in memory.
struct InPlaceFromMemory {
    sys::Handle target;
    Pieces staged;
};

/// An open descriptor or a device: the finished output is written into it.
struct IntoDescriptor {
    sys::Handle target;
    Pieces staged;
};

using Way = std::variant<NewByRename, ReplaceByRename, InPlaceFromTemporary, InPlaceFromMemory, IntoDescriptor>;

void add(NewByRename& way, std::string_view bytes, const fs::path& shown) { way.temporary.write(bytes, shown); }
void add(ReplaceByRename& way, std::string_view bytes, const fs::path& shown) { way.temporary.write(bytes, shown); }
void add(InPlaceFromTemporary& way, std::string_view bytes, const fs::path& shown) {
    way.temporary.write(bytes, shown);
}
void add(InPlaceFromMemory& way, std::string_view bytes, const fs::path& shown) {
    if (const sys::Error error = way.staged.append(bytes)) fail_writing(shown, sys::describe(error));
}
void add(IntoDescriptor& way, std::string_view bytes, const fs::path& shown) {
    if (const sys::Error error = way.staged.append(bytes)) fail_writing(shown, sys::describe(error));
}

// ---- Renaming

// Each way's last step returns a note about the file written, or nothing.
std::string finish(NewByRename& way, const fs::path& shown) {
    way.temporary.rename_to(way.final_name, shown, false);
    return {};
}

std::string finish(ReplaceByRename& way, const fs::path& shown) {
    // Set-id bits go on only now, after every write: a write would clear them.
    if (const sys::Error error = sys::set_mode(way.temporary.file(), way.mode))
        fail_writing(shown, sys::describe(error));
    way.temporary.rename_to(way.final_name, shown, true);
    return {};
}

// ---- Writing in place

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
std::string set_id_note(const fs::path& shown, const sys::Facts& file, unsigned lost) {
    const bool both = lost == 06000;
    const std::string which = both            ? "ihre Rechte Set-User-ID und Set-Group-ID"
                              : lost == 04000 ? "ihr Recht Set-User-ID"
                                              : "ihr Recht Set-Group-ID";
    const std::string who = file.owner == sys::caller()
                                ? "von einem Mitglied der Gruppe " + named_text(sys::group_name(file.group))
                                : "vom Benutzer " + named_text(sys::user_name(file.owner)) + ", dem die Datei gehört,";
    return "Die Ausgabedatei " + named_path(shown) + " hat beim Überschreiben " + which +
           " verloren: Das System lässt " + (both ? "sie" : "es") + " nur " + who + " wieder setzen.";
}

// Puts back the permission bits that a write made the system clear, where the caller owns the file
// (or may act for any owner); returns the set-id bits that are lost even so: another user's, and a
// set-group-id bit of a group the caller is not in, which the system drops again without a word.
unsigned put_mode_back(const sys::Handle& target, const sys::Facts& before) {
    sys::Facts after;
    if (sys::facts_of(target, after) != 0 || after.mode == before.mode) return 0;
    if (before.owner == sys::caller() || sys::caller_is_privileged()) {
        sys::set_mode(target, before.mode);
        if (sys::facts_of(target, after) != 0) return 0;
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
    sys::Facts before;
    if (const sys::Error error = sys::facts_of(target, before)) return {error, true, {}};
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

// A write that the file-size limit would stop half-way is refused before the file is touched.
void check_size_limit(std::uint64_t new_size, const fs::path& shown) {
    const std::uint64_t limit = sys::file_size_limit();
    if (new_size > limit)
        fail_writing(shown, "Die neue Ausgabe ist " + std::to_string(new_size) +
                                " Bytes groß, und das System erlaubt diesem Programm nur Dateien bis " +
                                std::to_string(limit) +
                                " Bytes zu schreiben (Begrenzung der Dateigröße, ulimit -f). Die ältere Datei ist "
                                "unverändert");
}

void lock(const sys::Handle& target, const fs::path& shown) {
    if (const sys::Error error = sys::lock_exclusive(target))
        fail_writing(shown, "Die Datei lässt sich nicht für das Überschreiben sperren (" + sys::describe(error) + ")");
}

std::string unchanged(sys::Error error) { return sys::describe(error) + ". Die ältere Datei ist unverändert"; }

std::string partly_replaced(sys::Error error, const fs::path& copy) {
    return sys::describe(error) + ". Die ältere Datei ist dabei zum Teil überschrieben worden; die vollständige neue " +
           "Ausgabe liegt in " + quoted_path(copy);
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

std::string finish(InPlaceFromTemporary& way, const fs::path& shown) {
    const Temporary& temporary = way.temporary;
    // The complete copy is on the disk before the older file is touched.
    sys::Facts staged;
    sys::Error error = sys::flush(temporary.file());
    if (error == 0) error = sys::facts_of(temporary.file(), staged);
    if (error != 0) fail_writing(shown, unchanged(error));
    check_size_limit(staged.size, shown);
    lock(way.target, shown);
    const Held held;
    const Overwritten result = overwrite(
        way.target, staged.size,
        [&](std::uint64_t from, std::uint64_t to, std::uint64_t& reached) {
            return copy_between(temporary.file(), way.target, from, to, reached);
        },
        shown);
    if (result.error == 0) return result.note;
    if (result.old_whole) fail_writing(shown, unchanged(result.error));
    // Kept before the interruptions come back: no handler may remove the only complete copy.
    fail_writing(shown, partly_replaced(result.error, way.temporary.keep()));
}

// A complete copy of an output held in memory, in the system's temporary folder.
sys::Error save_copy(const Pieces& staged, Temporary& copy) {
    sys::Error error = Temporary::create(sys::system_temporary_folder(), PRIVATE_FILE, copy);
    if (error == 0) error = staged.write_all(copy.file());
    if (error == 0) error = sys::flush(copy.file());
    return error;
}

std::string finish(InPlaceFromMemory& way, const fs::path& shown) {
    check_size_limit(way.staged.size(), shown);
    Temporary copy;
    // An output that waits in a temporary file has its complete copy there already.
    Temporary* const spilled = way.staged.spilled();
    // On a copy-on-write file system even the old part needs new space: a copy is made first.
    if (sys::overwrite_needs_space(way.target)) {
        if (const sys::Error error = spilled != nullptr ? sys::flush(spilled->file()) : save_copy(way.staged, copy))
            fail_writing(shown,
                         "Die Datei kann hier nur überschrieben werden, wenn vorher eine Kopie der neuen "
                         "Ausgabe angelegt wird, und das gelang nicht (" +
                             sys::describe(error) + "). Die ältere Datei ist unverändert");
    }
    lock(way.target, shown);
    const Held held;
    const Overwritten result = overwrite(
        way.target, way.staged.size(),
        [&](std::uint64_t from, std::uint64_t to, std::uint64_t& reached) {
            return way.staged.write_into(way.target, from, to, reached);
        },
        shown);
    if (result.error == 0) return result.note;
    if (result.old_whole) fail_writing(shown, unchanged(result.error));
    if (spilled != nullptr) {
        sys::flush(spilled->file());  // kept in any case: it holds the output whole, flushed or not yet
        fail_writing(shown, partly_replaced(result.error, spilled->keep()));
    }
    if (!copy.file() && save_copy(way.staged, copy) != 0)
        fail_writing(shown, sys::describe(result.error) +
                                ". Die ältere Datei ist dabei zum Teil überschrieben worden, und die neue Ausgabe ließ "
                                "sich nirgends vollständig ablegen");
    fail_writing(shown, partly_replaced(result.error, copy.keep()));
}

// ---- Into a descriptor

std::string finish(IntoDescriptor& way, const fs::path& shown) {
    sys::Error error = way.staged.write_all(way.target);
    if (error == 0) error = sys::flush(way.target);
    if (error == 0) error = way.target.close_checked();
    if (error != 0) fail_writing(shown, sys::describe(error));
    return {};
}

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

Way new_file(const fs::path& target, const fs::path& shown) {
    const fs::path folder = target.parent_path();
    Temporary temporary;
    bool folder_failed = false;  // set by Temporary::create in any case
    if (const sys::Error error = Temporary::create(folder, 0666, temporary, &folder_failed)) {
        if (folder_failed) fail_writing(shown, folder_unusable(folder, error));
        fail_writing(shown, "Im Ordner " + quoted_path(folder) + " kann keine Datei angelegt werden (" +
                                sys::describe(error) + ")");
    }
    return NewByRename{std::move(temporary), path_text(target.filename())};
}

// The set-id bits of `mode` can be given to the file: the caller may set them there. The file is
// left without them while it is written (a write by another user than root clears them anyway);
// the whole mode goes on after the last write.
bool mode_can_be_set(const sys::Handle& file, unsigned mode) {
    sys::Facts made;
    const bool taken = sys::set_mode(file, mode) == 0 && sys::facts_of(file, made) == 0 && made.mode == mode;
    sys::set_mode(file, mode & 0777);  // for the writes only: the whole mode goes on at the end
    return taken;
}

// True when the renamed temporary file can stand in for the existing file without losing anything
// of it (owner, group, every permission bit, access lists and other attributes, a second name), and
// the system lets the rename happen there. Gives the temporary file the owner, group and mode.
// A sticky folder such as /tmp needs no check of its own: only the file's owner, or a caller with
// the privilege to set another owner's permission bits, gets that far, and both may replace it.
bool rename_keeps_everything(const fs::path& real, const sys::Handle& file, const sys::Facts& facts,
                             const Temporary& temporary) {
    if (facts.links > 1 || sys::is_mount_point(real)) return false;
    sys::Facts made;  // of a file just made: fstat of an open descriptor does not fail
    sys::facts_of(temporary.file(), made);
    if ((made.owner != facts.owner || made.group != facts.group) &&
        sys::set_owner(temporary.file(), facts.owner, facts.group) != 0)
        return false;
    return mode_can_be_set(temporary.file(), facts.mode) && sys::same_attributes(file, temporary.file());
}

Way existing_file(sys::Handle file, const sys::Facts& facts, const fs::path& real) {
    Temporary temporary;
    // Private while it is made; it gets the file's permission bits below or, set-id bits included,
    // when it is renamed into place.
    if (real.empty() || real.filename().empty() || Temporary::create(real.parent_path(), PRIVATE_FILE, temporary) != 0)
        return InPlaceFromMemory{std::move(file), {}};
    if (rename_keeps_everything(real, file, facts, temporary))
        return ReplaceByRename{std::move(temporary), path_text(real.filename()), facts.mode};
    sys::set_mode(temporary.file(), facts.mode & 0777);  // no wider than the file it stands for
    return InPlaceFromTemporary{std::move(file), std::move(temporary)};
}

// The path under which the system reached an open file, where it still leads to that file.
fs::path real_path_of(const sys::Handle& file, const sys::Facts& facts) {
    const fs::path path = sys::path_of(file);
    sys::Facts found;
    return !path.empty() && sys::facts_at(path, found) == 0 && same_file(found, facts) ? path : fs::path();
}

// The one choice of a way, from what the target is. `created` gets the file that the system created
// through a dangling link, which must go again when the run fails.
Way choose_way(const fs::path& target, const fs::path& shown, bool name_given, fs::path& created) {
    if (const std::optional<int> number = descriptor_named(target)) return into_descriptor(*number, shown);
    if (const std::optional<int> number = standard_stream_at(target)) return into_descriptor(*number, shown);
    sys::Facts facts;
    const bool link = sys::is_link(target);
    const bool missing = sys::kind_of(sys::facts_at(target, facts)) == sys::Kind::NotFound;
    if (missing && !link) return new_file(target, shown);
    sys::Handle file;
    std::uint64_t link_owner = 0;  // set where a link is refused, and read only then
    sys::Error error = sys::open_for_writing(target, file, may_follow_link, name_given, link_owner);
    if (sys::kind_of(error) == sys::Kind::LinkRefused) fail_writing(shown, link_refused(link_owner, name_given));
    if (error == 0) error = sys::facts_of(file, facts);
    if (error != 0) fail_writing(shown, open_failure(target, error));
    // Windows lets a privileged program write a file marked read-only; the mark is the user's word.
    if (facts.read_only) fail_writing(shown, READ_ONLY);
    if (!facts.regular) return IntoDescriptor{std::move(file), {}};
    const fs::path real = link ? real_path_of(file, facts) : target;
    if (missing) created = real;
    return existing_file(std::move(file), facts, real);
}

}  // namespace

struct OutputFile::State {
    Way way;
    fs::path created;  // a file the system created through a dangling link: it goes if the run fails
    bool committed = false;
};

OutputFile::OutputFile(const fs::path& target, OutputName name) : target_(target) {
    if (target.empty())
        throw KonverterError("Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie angegeben.");
    fs::path created;
    Way way = choose_way(target, target_, name == OutputName::Given, created);
    state_ = std::make_unique<State>(State{std::move(way), std::move(created)});
}

OutputFile::~OutputFile() {
    if (state_ && !state_->committed && !state_->created.empty()) sys::remove_path(state_->created);
}

void OutputFile::write(std::string_view bytes) {
    if (bytes.empty()) return;
    std::visit([&](auto& way) { add(way, bytes, target_); }, state_->way);
}

std::string OutputFile::commit() {
    std::string note = std::visit([&](auto& way) { return finish(way, target_); }, state_->way);
    state_->committed = true;
    return note;
}

void set_interruption_hold(InterruptionHold hold) noexcept { interruption_hold = hold; }

void remove_unfinished_output() noexcept { sys::remove_registered_temporary(); }

bool is_standard_output(const fs::path& target) { return standard_stream_at(target) == 1; }

void note_closed_standard_stream(int number) noexcept {
    // The entry passes 0, 1 or 2; the test only keeps another number from writing beside the table.
    if (number >= 0 && number <= 2) standard_stream_closed[number] = true;
}

}  // namespace kalvero
