// The output file's choice of a way and every failure message, run against the system kept in
// memory (tests/support/fake_output_system.cpp) instead of the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/files/output_file.h"
#include "engine/files/output_interruptions.h"
#include "tests/support/fake_output_system.h"

namespace kalvero {
namespace {

using fake_output::fake;
using fake_output::FakeSystem;
using fake_output::Fault;

// The two contents differ in length on purpose: OLDER has 9 bytes and NEWER 31. Writing NEWER in
// place therefore both overwrites old bytes and grows the file, and the limits computed further
// down rest on these sizes.
const std::string OLDER = "alt;alt\r\n";
const std::string NEWER = "Klasse;Fach;Lehrer\r\n5a;Ma;MUE\r\n";
const std::string PREFIX = "Die Ausgabedatei „aus.csv“ kann nicht geschrieben werden: ";

// Writes NEWER to `target` in two pieces and commits it; the message of the failure, or nothing.
std::optional<std::string> save(const std::string& target = "aus.csv", OutputName name = OutputName::Derived) {
    try {
        // The constructor, both writes and the commit can each fail, so all of them stand inside
        // the try. Only KonverterError becomes a returned message; any other exception leaves
        // save() and fails the test.
        OutputFile output(target, name);
        // The cut after 10 bytes falls inside the word "Fach", so a way that lost, repeated or
        // reordered a piece would show up in the content.
        output.write(NEWER.substr(0, 10));
        output.write(NEWER.substr(10));
        output.commit();
        return std::nullopt;
    } catch (const KonverterError& error) {
        // The temporary file's name is random: its ten hex digits are shown as X.
        return std::regex_replace(error.what(), std::regex(R"(\.kalvero-[0-9a-f]{10}\.tmp)"), ".kalvero-X.tmp");
    }
}

std::string content_of(const std::string& path) {
    // A missing file gives "(fehlt)" rather than an empty string, so a test can tell a file that
    // does not exist from one that was cut to nothing.
    const auto file = fake().find(path);
    return file ? file->content : "(fehlt)";
}

// The temporary files left beside the targets and in the temporary folder.
std::vector<std::string> temporary_files_left() {
    std::vector<std::string> left;
    // Names in "." are returned bare and the others with their folder in front. That lets
    // FailureCase::kept be compared as a prefix, and lets the result be passed straight to
    // content_of().
    for (const std::string folder : {".", "/tmp", "gesperrt"})
        for (const std::string& name : fake().names_in(folder))
            if (name.starts_with(".kalvero-")) left.push_back(folder == "." ? name : folder + "/" + name);
    return left;
}

// All tests share the one system that fake() returns, so it is emptied before each of them. Tests
// that loop over cases call reset() again for each round, because SetUp runs only once per test.
class OutputWays : public ::testing::Test {
protected:
    void SetUp() override { fake().reset(); }
};

// ---------------------------------------------------------------------------------------------
// The choice of a way, by what the target is.

enum class WayTaken { NewByRename, ReplacedByRename, InPlace, FromMemory, IntoDescriptor };

// One target and the way it must lead to. OutputFile is not asked which way it took: the test
// infers it from the recorded calls and from whether the name still leads to the same file object.
struct ChoiceCase {
    const char* name;
    // Runs after the reset and before the output is opened, so it describes the system exactly as
    // OutputFile finds it.
    std::function<void()> arrange;
    WayTaken way;
    OutputName output_name = OutputName::Derived;
};

TEST_F(OutputWays, EachTargetGetsItsWay) {
    // A rename puts a new file at the name, which is right only if nothing of the old one is lost.
    // It would part a second hard link from its content, change the owner when an ordinary user
    // replaces someone else's file, drop attributes, and cannot replace a mount point. Those cases
    // are written in place. A folder that takes no new file rules out the temporary file as well,
    // so the output then comes from memory.
    const ChoiceCase cases[] = {
        {"a new name", [] {}, WayTaken::NewByRename},
        {"the user's own file", [] { fake().add_file("aus.csv", OLDER); }, WayTaken::ReplacedByRename},
        {"set-id bits the user may set", [] { fake().add_file("aus.csv", OLDER, 04755); }, WayTaken::ReplacedByRename},
        {"a second hard link",
         [] {
             fake().add_file("aus.csv", OLDER);
             fake().add_hard_link("aus.csv", "zweit.csv");
         },
         WayTaken::InPlace},
        {"another user's file, writable for all",
         [] { fake().add_file("aus.csv", OLDER, 0666, FakeSystem::OTHER_USER); }, WayTaken::InPlace},
        {"another user's file, as root",
         [] {
             // Root may give the new file the old owner, so the same foreign file that an ordinary
             // user must write in place can be replaced by rename here. The owner check below
             // confirms that the ownership was carried over.
             fake().privileged = true;
             fake().add_file("aus.csv", OLDER, 0640, FakeSystem::OTHER_USER);
         },
         WayTaken::ReplacedByRename},
        {"attributes a new file would not get", [] { fake().add_file("aus.csv", OLDER)->attributes["user.x"] = "1"; },
         WayTaken::InPlace},
        {"a file mounted on its own",
         [] {
             fake().add_file("aus.csv", OLDER);
             fake().mount_over("aus.csv");
         },
         WayTaken::InPlace},
        {"a folder the user may not write",
         [] {
             fake().add_folder("gesperrt", 0555);
             fake().add_file("gesperrt/aus.csv", OLDER);
         },
         WayTaken::FromMemory},
        {"a FIFO named by the user", [] { fake().add_pipe("aus.csv"); }, WayTaken::IntoDescriptor, OutputName::Given},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        c.arrange();
        // The arranged system decides the target: only the locked-folder case creates
        // gesperrt/aus.csv, and every other case writes to aus.csv.
        const std::string target = fake().find("gesperrt/aus.csv") ? "gesperrt/aus.csv" : "aus.csv";
        // Taken before save() so that it still refers to the old file after a rename has put
        // another at the name. It is empty when the target does not exist yet.
        const auto before = fake().find(target);
        const std::optional<std::string> failure = save(target, c.output_name);
        ASSERT_EQ(failure, std::nullopt);
        const auto after = fake().find(target);
        // Stops before the dereferences below, which need a file at the name. It holds for the
        // FIFO too, since that keeps its name.
        ASSERT_TRUE(after);
        EXPECT_EQ(after->content, NEWER);
        const bool renamed = fake().called("rename_in");
        const bool locked = fake().called("lock_exclusive");
        switch (c.way) {
            case WayTaken::NewByRename: EXPECT_FALSE(before); break;
            case WayTaken::ReplacedByRename:
                // A different object at the name shows that the file was replaced. Its mode and
                // owner must still equal those of the old file, for example 04755 in the case with
                // set-id bits.
                EXPECT_NE(after, before);
                EXPECT_EQ(after->mode, before->mode);
                EXPECT_EQ(after->owner, before->owner);
                EXPECT_FALSE(locked);
                break;
            case WayTaken::InPlace:
            case WayTaken::FromMemory:
                // The same object at the name means that the second link, the foreign owner, the
                // attributes and the mount all survive. The lock is required here because other
                // programs could otherwise see or disturb a half-written file.
                EXPECT_EQ(after, before);
                EXPECT_TRUE(locked);
                // From the staged temporary file, or from memory.
                EXPECT_EQ(fake().called("read_at"), c.way == WayTaken::InPlace);
                break;
            case WayTaken::IntoDescriptor:
                // A FIFO is written straight through a descriptor: no temporary file, no lock and
                // no rename, since there is no older content to protect.
                EXPECT_EQ(after, before);
                EXPECT_FALSE(renamed || locked || fake().called("create_in"));
                break;
        }
        EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
    }
}

// On Linux a write by an ordinary user clears the set-user-ID and set-group-ID bits. A mode of
// 06750 set before the last write could thus end up as 0750, so the order of the calls is checked
// along with the final mode.
TEST_F(OutputWays, SetIdBitsGoOnAfterTheLastWrite) {
    fake().add_file("aus.csv", OLDER, 06750);
    ASSERT_EQ(save(), std::nullopt);
    EXPECT_EQ(fake().find("aus.csv")->mode, 06750u);
    const std::vector<std::string>& calls = fake().calls();
    // Both start at 0, so if set_mode was never called, the strict comparison below fails instead
    // of passing by accident.
    std::size_t last_write = 0, last_mode = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].starts_with("write_all")) last_write = i;
        if (calls[i].starts_with("set_mode")) last_mode = i;
    }
    EXPECT_GT(last_mode, last_write);
}

TEST_F(OutputWays, StandardStreamsAndDescriptorsByName) {
    const auto pipe = std::make_shared<fake_output::FakeFile>();
    pipe->type = fake_output::FakeFile::Type::Pipe;
    pipe->inode = 7;
    fake().open_descriptor(1, pipe);
    const auto input = std::make_shared<fake_output::FakeFile>();
    input->readable = false;
    fake().open_descriptor(0, input);

    ASSERT_EQ(save("/dev/stdout"), std::nullopt);
    EXPECT_EQ(pipe->content, NEWER);
    // Descriptor 1 is a pipe at this point and no aus.csv exists, so the name cannot stand for
    // standard output.
    EXPECT_FALSE(is_standard_output("aus.csv"));

    // A file that standard output is (">> log.csv") is recognised by what it is, and appended to.
    const auto log = fake().add_file("log.csv", OLDER);
    // From here on descriptor 1 and the name log.csv lead to the same object. Opening the name as
    // an ordinary target would replace or overwrite the log, so the match has to be noticed first.
    fake().open_descriptor(1, log);
    EXPECT_TRUE(is_standard_output("log.csv"));
    ASSERT_EQ(save("log.csv"), std::nullopt);
    EXPECT_EQ(log->content, OLDER + NEWER);
    // The name still leads to the very same object: the log was extended, not replaced by a new
    // file with equal content.
    EXPECT_EQ(fake().find("log.csv"), log);

    EXPECT_EQ(save("/dev/stdin"),
              "Die Ausgabedatei „/dev/stdin“ kann nicht geschrieben werden: Die Standardeingabe ist nicht zum "
              "Schreiben geöffnet.");
    // Only descriptors 0 and 1 were opened above, so 7 and 2 are both closed. The message gives 7
    // as a number but calls 2 by its role as standard error.
    EXPECT_EQ(save("/dev/fd/7"),
              "Die Ausgabedatei „/dev/fd/7“ kann nicht geschrieben werden: Der Dateideskriptor 7 ist nicht geöffnet.");
    EXPECT_EQ(save("/proc/self/fd/2"),
              "Die Ausgabedatei „/proc/self/fd/2“ kann nicht geschrieben werden: Die Standardfehlerausgabe ist nicht "
              "geöffnet.");
}

// The file-size limit (ulimit -f) counts where the output lands in a file standard output is: an
// append it would stop half-way is refused before a byte is written; a pipe knows no such limit.
TEST_F(OutputWays, AnAppendBeyondTheFileSizeLimitIsRefusedWhole) {
    const auto log = fake().add_file("log.csv", OLDER);
    fake().open_descriptor(1, log);
    // One byte too few: 9 old and 31 new bytes make 40, and the limit is 39. The new output alone
    // would fit, so this fails only if the bytes already in the file are counted.
    fake().file_size_limit = OLDER.size() + NEWER.size() - 1;

    EXPECT_EQ(save("/dev/stdout"),
              "Die Ausgabedatei „/dev/stdout“ kann nicht geschrieben werden: Die neue Ausgabe ist " +
                  std::to_string(NEWER.size()) + " Bytes groß und käme hinter die " + std::to_string(OLDER.size()) +
                  " Bytes, die schon in der Datei stehen; das System erlaubt diesem Programm nur "
                  "Dateien bis " +
                  std::to_string(OLDER.size() + NEWER.size() - 1) +
                  " Bytes zu schreiben (Begrenzung der Dateigröße, ulimit -f). Die Datei ist "
                  "unverändert.");
    EXPECT_EQ(log->content, OLDER);

    // Now the limit is exactly 40, which must be enough: the limit is the largest permitted size,
    // not the first forbidden one.
    fake().file_size_limit = OLDER.size() + NEWER.size();
    ASSERT_EQ(save("/dev/stdout"), std::nullopt);
    EXPECT_EQ(log->content, OLDER + NEWER);

    // An empty file takes an output of exactly the limit's size.
    const auto empty = fake().add_file("leer.csv", "");
    fake().open_descriptor(1, empty);
    fake().file_size_limit = NEWER.size();
    ASSERT_EQ(save("/dev/stdout"), std::nullopt);
    EXPECT_EQ(empty->content, NEWER);

    const auto pipe = std::make_shared<fake_output::FakeFile>();
    pipe->type = fake_output::FakeFile::Type::Pipe;
    fake().open_descriptor(1, pipe);
    // A limit of 1 byte would refuse all 31 bytes if it were applied here. It concerns the size of
    // regular files only, so the pipe gets everything.
    fake().file_size_limit = 1;
    ASSERT_EQ(save("/dev/stdout"), std::nullopt);
    EXPECT_EQ(pipe->content, NEWER);
}

// ---------------------------------------------------------------------------------------------
// Every failure, with its exact message and what it leaves.

enum class Target { Missing, Own, HardLinked, InLockedFolder, Pipe };
// The expected content of the target after the failure. Nothing is the loosest: for a missing
// target it means that no file may have appeared, while for the others the target's content is not
// compared.
enum class Leaves { Older, Newer, Nothing };

// One failure to provoke, with the full text the user gets and the state left behind. A new case
// needs only an entry in FAILURES, because the single test below handles them all.
struct FailureCase {
    const char* name;
    Target target;
    // Names the call to fail and its errno, optionally followed by the path it must concern, which
    // matching call is meant and how much that call still writes. {"write_at", EIO, "aus.csv", 2,
    // 4} fails the second write_at to aus.csv after 4 bytes.
    Fault fault;
    std::string message;  // after PREFIX
    Leaves leaves;
    // Only the start of the path is given, because the rest of the name is random. Empty means
    // that no temporary file may remain anywhere.
    std::string kept = {};  // the path of a complete copy the message names, whose content is NEWER
    // Extra conditions beyond the target, such as a mount or a size limit. It does nothing by
    // default, so the test can call it without checking for an empty function.
    std::function<void()> arrange = [] {};
};

// GoogleTest uses this to print the parameter. Without it a failing case would be shown as raw
// bytes instead of by its name.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

void arrange_target(Target target) {
    switch (target) {
        case Target::Missing: break;
        case Target::Own: fake().add_file("aus.csv", OLDER); break;
        case Target::HardLinked:
            fake().add_file("aus.csv", OLDER);
            fake().add_hard_link("aus.csv", "zweit.csv");
            break;
        case Target::InLockedFolder: break;  // below: the target is then gesperrt/aus.csv
        case Target::Pipe: fake().add_pipe("aus.csv"); break;
    }
}

// These texts must stay above FAILURES. Strings at namespace scope are initialised in the order
// they are defined within a source file, and the table builds its messages from them.
const std::string NO_SPACE = "Auf dem Datenträger ist kein Platz mehr";
const std::string NO_QUOTA = "Das Speicherkontingent ist erschöpft";
const std::string IO = "Ein-/Ausgabefehler";
const std::string UNCHANGED = ". Die ältere Datei ist unverändert.";
// Used once old bytes may have been overwritten. The user can then no longer fall back on the old
// file, so the message has to name the complete copy. The X stands where save() has masked the
// random digits.
const std::string PARTLY =
    ". Die ältere Datei ist dabei zum Teil überschrieben worden; die vollständige neue Ausgabe "
    "liegt in „.kalvero-X.tmp“.";
const std::string PARTLY_IN_TMP =
    ". Die ältere Datei ist dabei zum Teil überschrieben worden; die vollständige neue "
    "Ausgabe liegt in „/tmp/.kalvero-X.tmp“.";

// In place, the file first grows past its 9 old bytes, and only the second write_at touches old
// content. A failure of the first, or of the second with 0 bytes written, therefore still counts
// as unchanged, while 4 bytes written count as partly overwritten. The cases beyond the file-size
// limit also arm a failing lock but expect the message about the limit, which shows that the limit
// is checked before the lock is taken.
const FailureCase FAILURES[] = {
    // By rename, a new name.
    {"no space for the temporary file",
     Target::Missing,
     {"create_in", ENOSPC},
     "Im Ordner „.“ kann keine Datei angelegt werden (" + NO_SPACE + ").",
     Leaves::Nothing},
    {"no quota for the temporary file",
     Target::Missing,
     {"create_in", EDQUOT},
     "Im Ordner „.“ kann keine Datei angelegt werden (" + NO_QUOTA + ").",
     Leaves::Nothing},
    {"a read-only file system",
     Target::Missing,
     {"create_in", EROFS},
     "Im Ordner „.“ kann keine Datei angelegt werden (Das Dateisystem ist schreibgeschützt).",
     Leaves::Nothing},
    {"a missing folder", Target::Missing, {"open_folder", ENOENT}, "Der Ordner „.“ existiert nicht.", Leaves::Nothing},
    {"the disk full while the temporary file is written",
     Target::Missing,
     {"write_all", ENOSPC, ".kalvero-", 2, 3},
     NO_SPACE + ".",
     Leaves::Nothing},
    {"the quota used up while the temporary file is written",
     Target::Missing,
     {"write_all", EDQUOT, ".kalvero-"},
     NO_QUOTA + ".",
     Leaves::Nothing},
    {"a failed flush of the temporary file", Target::Missing, {"flush", EIO, ".kalvero-"}, IO + ".", Leaves::Nothing},
    {"a rename refused", Target::Missing, {"rename_in", EACCES}, "Keine Berechtigung.", Leaves::Nothing},
    {"a rename across file systems",
     Target::Missing,
     {"rename_in", EXDEV},
     "Die Datei liegt auf einem anderen Dateisystem.",
     Leaves::Nothing},
    {"a failed flush of the folder",
     Target::Missing,
     {"flush", EIO, "."},
     "Sie wurde ersetzt, aber ihr Ordner ließ sich nicht auf den Datenträger schreiben (" + IO + ").",
     Leaves::Newer},
    // By rename, replacing the user's own file.
    {"replacing: the disk full in the temporary file",
     Target::Own,
     {"write_all", ENOSPC, ".kalvero-"},
     NO_SPACE + ".",
     Leaves::Older},
    {"replacing: a rename refused", Target::Own, {"rename_in", EPERM}, "Vorgang nicht erlaubt.", Leaves::Older},
    {"replacing: a rename that lost the replaced file",
     Target::Own,
     {"rename_in", EIO},
     IO + ". Die vollständige neue Ausgabe liegt in „.kalvero-X.tmp“.",
     Leaves::Nothing,
     ".kalvero-",
     [] { fake().rename_loses_target = true; }},
    {"replacing: the mode refused",
     Target::Own,
     {"set_mode", EROFS, ".kalvero-", 3},
     "Das Dateisystem ist schreibgeschützt.",
     Leaves::Older},
    {"mounted on its own, and then the lock refused",
     Target::Own,
     {"lock_exclusive", EIO},
     "Die Datei lässt sich nicht für das Überschreiben sperren (" + IO + ").",
     Leaves::Older,
     {},
     [] { fake().mount_over("aus.csv"); }},
    {"mounted on its own, and then the disk full",
     Target::Own,
     {"reserve", ENOSPC},
     NO_SPACE + UNCHANGED,
     Leaves::Older,
     {},
     [] { fake().mount_over("aus.csv"); }},
    // In place from the temporary file.
    {"in place: a failed flush of the staged copy",
     Target::HardLinked,
     {"flush", EIO, ".kalvero-"},
     IO + UNCHANGED,
     Leaves::Older},
    {"in place: a lock refused",
     Target::HardLinked,
     {"lock_exclusive", EACCES},
     "Die Datei lässt sich nicht für das Überschreiben sperren (Keine Berechtigung).",
     Leaves::Older},
    {"in place: no space to reserve", Target::HardLinked, {"reserve", ENOSPC}, NO_SPACE + UNCHANGED, Leaves::Older},
    {"in place: no quota to reserve", Target::HardLinked, {"reserve", EDQUOT}, NO_QUOTA + UNCHANGED, Leaves::Older},
    {"in place: too big for the limit",
     Target::HardLinked,
     {"reserve", EFBIG},
     "Die Datei ist zu groß" + UNCHANGED,
     Leaves::Older},
    {"in place, no reservation: the disk full while growing",
     Target::HardLinked,
     {"write_at", ENOSPC, "aus.csv", 1, 2},
     NO_SPACE + UNCHANGED,
     Leaves::Older,
     {},
     [] { fake().can_reserve = false; }},
    {"in place: a short write over the old part",
     Target::HardLinked,
     {"write_at", EIO, "aus.csv", 2, 4},
     IO + PARTLY,
     Leaves::Nothing,
     ".kalvero-"},
    {"in place: the first write over the old part fails, nothing written",
     Target::HardLinked,
     {"write_at", ENOSPC, "aus.csv", 2, 0},
     NO_SPACE + UNCHANGED,
     Leaves::Older},
    {"in place: beyond the file-size limit",
     Target::HardLinked,
     {"lock_exclusive", EIO},
     "Die neue Ausgabe ist " + std::to_string(NEWER.size()) +
         " Bytes groß, und das System erlaubt diesem Programm nur Dateien bis 10 Bytes zu schreiben (Begrenzung der "
         "Dateigröße, ulimit -f)" +
         UNCHANGED,
     Leaves::Older,
     {},
     [] { fake().file_size_limit = 10; }},
    {"in place: the cut to the new length fails",
     Target::HardLinked,
     {"truncate", EIO},
     IO + PARTLY,
     Leaves::Nothing,
     ".kalvero-"},
    {"in place: a failed flush of the file",
     Target::HardLinked,
     {"flush", EIO, "aus.csv"},
     IO + PARTLY,
     Leaves::Nothing,
     ".kalvero-"},
    {"in place: a failed close of the file",
     Target::HardLinked,
     {"close", EIO, "aus.csv"},
     IO + PARTLY,
     Leaves::Newer,
     ".kalvero-"},
    // In place from memory.
    {"from memory: a lock refused",
     Target::InLockedFolder,
     {"lock_exclusive", EACCES},
     "Die Datei lässt sich nicht für das Überschreiben sperren (Keine Berechtigung).",
     Leaves::Older},
    {"from memory: no space to reserve",
     Target::InLockedFolder,
     {"reserve", ENOSPC},
     NO_SPACE + UNCHANGED,
     Leaves::Older},
    {"from memory: a short write, the copy in the temporary folder",
     Target::InLockedFolder,
     {"write_at", EIO, "aus.csv", 2, 4},
     IO + PARTLY_IN_TMP,
     Leaves::Nothing,
     "/tmp/"},
    {"from memory: a short write, and no copy possible",
     Target::InLockedFolder,
     {"write_at", EIO, "aus.csv", 2, 4},
     IO + ". Die ältere Datei ist dabei zum Teil überschrieben worden, und die neue Ausgabe ließ sich nirgends "
          "vollständig ablegen.",
     Leaves::Nothing,
     {},
     [] {
         // This fault is added to the case's own one, and both stay armed: the write to the target
         // breaks off, and then the rescue copy in /tmp cannot be created either. This is the one
         // case where the message must admit that no complete output exists.
         fake().fail({"create_in", ENOSPC, "/tmp/"});
     }},
    {"from memory, copy-on-write: no room for the copy first",
     Target::InLockedFolder,
     {"create_in", ENOSPC, "/tmp/"},
     "Die Datei kann hier nur überschrieben werden, wenn vorher eine Kopie der neuen Ausgabe angelegt wird, und das "
     "gelang nicht (" +
         NO_SPACE + ")" + UNCHANGED,
     Leaves::Older,
     {},
     [] { fake().copy_on_write = true; }},
    {"from memory, copy-on-write: the disk full half-way",
     Target::InLockedFolder,
     {"write_at", ENOSPC, "aus.csv", 2, 4},
     NO_SPACE + PARTLY_IN_TMP,
     Leaves::Nothing,
     "/tmp/",
     [] { fake().copy_on_write = true; }},
    {"from memory, copy-on-write: the disk full at the first write",
     Target::InLockedFolder,
     {"write_at", ENOSPC, "aus.csv", 2, 0},
     NO_SPACE + UNCHANGED,
     Leaves::Older,
     {},
     [] { fake().copy_on_write = true; }},
    {"from memory: beyond the file-size limit",
     Target::InLockedFolder,
     {"lock_exclusive", EIO},
     "Die neue Ausgabe ist " + std::to_string(NEWER.size()) +
         " Bytes groß, und das System erlaubt diesem Programm nur Dateien bis 10 Bytes zu schreiben (Begrenzung der "
         "Dateigröße, ulimit -f)" +
         UNCHANGED,
     Leaves::Older,
     {},
     [] { fake().file_size_limit = 10; }},
    // Into a descriptor.
    {"a FIFO whose reader has gone",
     Target::Pipe,
     {"write_all", EPIPE, "aus.csv"},
     "Die Pipe ist geschlossen: niemand liest mehr.",
     Leaves::Nothing},
    {"a device that cannot be flushed", Target::Pipe, {"flush", EIO, "aus.csv"}, IO + ".", Leaves::Nothing},
};

class OutputFailures : public ::testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override { fake().reset(); }
};

TEST_P(OutputFailures, SaysWhatHappenedAndWhatIsLeft) {
    const FailureCase& c = GetParam();
    std::string target = "aus.csv";
    arrange_target(c.target);
    if (c.target == Target::InLockedFolder) {
        fake().add_folder("gesperrt", 0555);
        fake().add_file("gesperrt/aus.csv", OLDER);
        target = "gesperrt/aus.csv";
    }
    // Runs after the target exists, because mount_over() needs a file to cover, and before the
    // output is opened.
    c.arrange();
    // The fault is armed last, so that none of the calls that set up the scene can use it up.
    fake().fail(c.fault);

    // A FIFO takes the output only where the user named it.
    const std::optional<std::string> failure =
        save(target, c.target == Target::Pipe ? OutputName::Given : OutputName::Derived);

    ASSERT_TRUE(failure) << "no failure";
    std::string expected = "Die Ausgabedatei „" + target + "“ kann nicht geschrieben werden: " + c.message;
    EXPECT_EQ(*failure, expected);
    // The state is checked as well as the message: a text that promises an unchanged file is worth
    // nothing if the file did change.
    if (c.leaves == Leaves::Older) {
        EXPECT_EQ(content_of(target), OLDER);
    } else if (c.leaves == Leaves::Newer) {
        EXPECT_EQ(content_of(target), NEWER);
    } else if (c.target == Target::Missing) {
        EXPECT_EQ(content_of(target), "(fehlt)");
    }
    // A named copy is complete and stays; no other temporary file does.
    const std::vector<std::string> left = temporary_files_left();
    if (c.kept.empty()) {
        EXPECT_EQ(left, std::vector<std::string>{});
    } else {
        // Must be an ASSERT, because the next lines read left[0].
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].starts_with(c.kept), true) << left[0];
        // The copy must hold all 31 bytes of NEWER. The message sends the user to it as the
        // replacement for a damaged file, so a partial copy would be a second loss.
        EXPECT_EQ(content_of(left[0]), NEWER);
    }
    // Files are registered so that an interruption can remove them. After a failure the list must
    // be empty: an entry left for a kept copy would let a later interruption delete the only
    // complete output.
    EXPECT_TRUE(fake().registered.empty()) << "a kept copy or a removed file still registered for removal";
}

INSTANTIATE_TEST_SUITE_P(EveryFault, OutputFailures, ::testing::ValuesIn(FAILURES));

// ---------------------------------------------------------------------------------------------
// One opened folder: another user who swaps the folder, plants a hard link or a FIFO, or holds a
// lock, leads no write anywhere else.

// The teacher's folder w2 and the administrator's folder geheim, the conversion run as root.
void arrange_teacher_and_root() {
    // Root passes every permission check, so nothing but the program's own rules keeps the output
    // out of geheim in the tests that use this scene.
    fake().privileged = true;
    fake().user = 0;
    fake().add_folder("w2", 0755, FakeSystem::USER);
    fake().add_folder("geheim", 0700, 0);
}

TEST_F(OutputWays, AFolderSwappedAfterItWasOpenedTakesNothing) {
    // The second round has a set-id file of the teacher at the name, so the replacing way is
    // tested along with the creating one.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "the teacher's file 4777 at the name" : "a new name");
        fake().reset();
        arrange_teacher_and_root();
        // Holds on to the folder itself rather than its name, so that it can be recognised after
        // the swap.
        const auto teachers = fake().find("w2");
        if (existing) fake().add_file("w2/aus.csv", OLDER, 04777, FakeSystem::USER);
        // The teacher swaps her folder with the administrator's just before the temporary file is made.
        fake().before("create_in", [] { fake().swap_folders("w2", "geheim"); });

        ASSERT_EQ(save("w2/aus.csv"), std::nullopt);

        // The teacher's folder is now named geheim: the output is there, nothing in the other one.
        ASSERT_EQ(fake().find("geheim"), teachers);
        EXPECT_EQ(content_of("geheim/aus.csv"), NEWER);
        EXPECT_EQ(fake().names_in("w2"), std::vector<std::string>{});
        if (existing) {
            // Although root did the writing, the replacement must belong to the teacher again;
            // otherwise she could lose control of a file in her own folder.
            EXPECT_EQ(fake().find("geheim/aus.csv")->owner, FakeSystem::USER);
        }
    }
}

TEST_F(OutputWays, TheAdministratorWritesIntoNoFileTheFoldersOwnerCouldNotWrite) {
    // The folder belongs to USER, and the cases ask whether that user could write the file
    // herself. Ownership with the owner's write bit is enough (0644), as is write permission for
    // all (0666). Ownership without the bit is not (0444), and a group's write bit does not count
    // (0660).
    struct Case {
        const char* name;
        unsigned mode;
        std::uint64_t owner;
        // A name the administrator typed is a decision to write there, so the last case succeeds
        // with the same 0600 system file that the first one refuses under a derived name.
        OutputName output_name;
        bool written;
    };
    const Case cases[] = {
        {"a system file, derived name", 0600, 0, OutputName::Derived, false},
        {"a system file writable by the owner's group", 0660, 0, OutputName::Derived, false},
        {"a system file writable for all", 0666, 0, OutputName::Derived, true},
        {"the teacher's own file", 0644, FakeSystem::USER, OutputName::Derived, true},
        {"the teacher's own file she made read-only", 0444, FakeSystem::USER, OutputName::Derived, false},
        {"a file of the teacher's group writable for it", 0660, FakeSystem::OTHER_USER, OutputName::Derived, false},
        {"a system file the administrator named", 0600, 0, OutputName::Given, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        arrange_teacher_and_root();
        // A second name of the file, planted at the derived name: the file is written in place.
        const auto file = fake().add_file("geheim/shadow", OLDER, c.mode, c.owner);
        // The link count of two forces the way in place. Without it the file would be replaced by
        // rename, and the content behind the other name would never be at risk.
        fake().add_hard_link("geheim/shadow", "w2/aus.csv");

        const std::optional<std::string> failure = save("w2/aus.csv", c.output_name);

        // Checked through the file object, which both names share, so a write through either name
        // would be seen.
        EXPECT_EQ(file->content, c.written ? NEWER : OLDER);
        if (!c.written) {
            EXPECT_EQ(failure,
                      "Die Ausgabedatei „w2/aus.csv“ kann nicht geschrieben werden: Die vorhandene Datei dürfte der "
                      "Besitzer des Ordners selbst nicht beschreiben (etwa ein weiterer Name einer Systemdatei); als "
                      "Administrator schreibt das Programm unter dem abgeleiteten Namen nicht hinein. Bitte die Datei "
                      "prüfen und entfernen.");
        } else {
            EXPECT_EQ(failure, std::nullopt);
        }
        EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
    }
}

// The three attempts use the same FIFO and differ only in the kind of name and the presence of a
// reader. Without a reader an ordinary open for writing would block, so that case has to end in a
// message instead of a hang.
TEST_F(OutputWays, AFifoTakesTheOutputOnlyUnderAGivenNameAndOnlyWithAReader) {
    const auto fifo = fake().add_pipe("aus.csv");
    EXPECT_EQ(save("aus.csv", OutputName::Derived),
              PREFIX +
                  "Unter dem aus der Eingabe abgeleiteten Namen liegt keine gewöhnliche Datei, sondern eine Pipe, ein "
                  "Gerät oder Ähnliches; das Programm schreibt dort nicht hinein. Bitte sie prüfen und entfernen.");
    EXPECT_EQ(fifo->content, "");
    fifo->readable = false;  // no program reads from it
    EXPECT_EQ(save("aus.csv", OutputName::Given),
              PREFIX + "Das ist eine Pipe (FIFO), aus der gerade kein Programm liest.");
    fifo->readable = true;
    EXPECT_EQ(save("aus.csv", OutputName::Given), std::nullopt);
    EXPECT_EQ(fifo->content, NEWER);
}

TEST_F(OutputWays, ALockHeldByAnotherProgramIsWaitedForABoundedTimeAndTold) {
    std::vector<std::string> told;
    // The notice is global and the function refers to the local vector, so it must be taken back
    // at the end of the test; a later call would otherwise write into a vector that no longer
    // exists.
    set_waiting_notice([&](const std::string& line) { told.push_back(line); });
    const std::string waiting = "Warte auf „aus.csv“, die ein anderes Programm geöffnet hält …";
    // Written in place (a second hard link), and appended to as standard output.
    for (const bool appended : {false, true}) {
        SCOPED_TRACE(appended ? "appended to a file behind standard output" : "in place");
        fake().reset();
        told.clear();
        const auto file = fake().add_file("aus.csv", OLDER);
        if (appended) fake().open_descriptor(1, file);
        if (!appended) fake().add_hard_link("aus.csv", "zweit.csv");
        const std::string target = appended ? "/dev/stdout" : "aus.csv";
        // The lock is refused three times and then granted, which must give exactly three pauses
        // but a single notice: the user is told once, not at every attempt.
        fake().locked_for = 3;
        ASSERT_EQ(save(target), std::nullopt);
        EXPECT_EQ(file->content, appended ? OLDER + NEWER : NEWER);
        EXPECT_EQ(fake().pauses, 3);
        EXPECT_EQ(told, std::vector<std::string>{appended ? "Warte auf „/dev/stdout“, die ein anderes Programm "
                                                            "geöffnet hält …"
                                                          : waiting});

        // Held for good: given up after ten seconds, the file as it was.
        fake().locked_for = 1000;
        const std::optional<std::string> failure = save(target);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("Ein anderes Programm hält die Datei seit 10 Sekunden geöffnet und gesperrt. Bitte das "
                                "andere Programm schließen und es erneut versuchen. "),
                  std::string::npos)
            << *failure;
        // The counter runs on from the first save in this round: 3 pauses there and 100 here make
        // 103.
        EXPECT_EQ(fake().pauses, 3 + 100);
        EXPECT_EQ(file->content, appended ? OLDER + NEWER : NEWER);
        EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
    }
    set_waiting_notice({});
}

// A file behind standard output (">> log.csv") is written as a file in place is: room made first,
// and cut back to its old end when the write fails.
TEST_F(OutputWays, AnAppendThatFailsLeavesTheLogAsItWas) {
    const std::string unchanged_log = ". Die Datei ist unverändert.";
    // The entries pair up by index with the reasons below. They hit the three stages of an append:
    // before any byte is written, after 7 of the 31 bytes, and after all of them.
    const Fault faults[] = {{"reserve", ENOSPC}, {"write_all", ENOSPC, "/dev/fd/1", 1, 7}, {"flush", EIO, "/dev/fd/1"}};
    const std::string reasons[] = {NO_SPACE, NO_SPACE, IO};
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        SCOPED_TRACE(faults[i].call);
        fake().reset();
        const auto log = fake().add_file("log.csv", OLDER);
        fake().open_descriptor(1, log);
        fake().fail(faults[i]);
        EXPECT_EQ(save("/dev/stdout"),
                  "Die Ausgabedatei „/dev/stdout“ kann nicht geschrieben werden: " + reasons[i] + unchanged_log);
        // After the short write the log had grown from 9 to 16 bytes, and before the failed flush
        // to 40; both times it must be cut back to 9. This works because an append never touches
        // old bytes, whereas a failed flush after writing in place is reported as partly
        // overwritten.
        EXPECT_EQ(log->content, OLDER);
        EXPECT_TRUE(fake().called("lock_exclusive"));
    }
}

// Where no temporary file can be made, output held back stays in memory only up to a bound.
TEST_F(OutputWays, OutputThatCannotBeHeldAnywhereFailsAtOnce) {
    const auto pipe = std::make_shared<fake_output::FakeFile>();
    pipe->type = fake_output::FakeFile::Type::Pipe;
    fake().open_descriptor(1, pipe);
    // With /tmp refused, the output for standard output can be held back only in memory, which is
    // what brings the bound into play.
    fake().fail({"create_in", EROFS, "/tmp/"});
    OutputFile output("/dev/stdout");
    const std::string mebibyte(std::size_t{1} << 20, 'x');
    // Sixteen pieces of 1 MiB fill the bound exactly and must all be accepted. The single byte
    // after them is the first that may fail, and it fails in write() rather than at the commit.
    for (int i = 0; i < 16; ++i) output.write(mebibyte);
    try {
        output.write("y");
        FAIL() << "more than 16 MiB held in memory";
    } catch (const KonverterError& error) {
        EXPECT_STREQ(error.what(),
                     "Die Ausgabedatei „/dev/stdout“ kann nicht geschrieben werden: Die Ausgabe wird größer als 16 "
                     "MiB; so viel hält das Programm nicht im Arbeitsspeicher zurück, und im Ordner „/tmp“ ließ sie "
                     "sich nicht zwischenspeichern (Das Dateisystem ist schreibgeschützt).");
    }
    // Nothing may have reached the pipe: what a reader has taken from it cannot be called back, so
    // the output is held until the commit.
    EXPECT_EQ(pipe->content, "");
}

// Output held back for standard output goes into a temporary file beyond a few mebibytes; where
// that file takes no more, the output comes back into memory whole and in order.
TEST_F(OutputWays, OutputThatTheTemporaryFileNoLongerTakesComesBackWhole) {
    const auto pipe = std::make_shared<fake_output::FakeFile>();
    pipe->type = fake_output::FakeFile::Type::Pipe;
    fake().open_descriptor(1, pipe);
    // The fifth write into /tmp is the first after the four mebibytes moved there.
    fake().fail({"write_all", ENOSPC, "/tmp/", 6});
    std::string expected;
    {
        OutputFile output("/dev/stdout");
        // Seven pieces, 'a' to 'g', of 1 MiB and 2 bytes each. The different letters reveal a
        // piece that is lost, doubled or out of order, and the 2 extra bytes keep the pieces from
        // ending on whole mebibytes. Together they stay below the 16 MiB allowed in memory.
        for (char c = 'a'; c < 'h'; ++c) {
            const std::string piece = std::string(std::size_t{1} << 20, c) + "\r\n";
            output.write(piece);
            expected += piece;
        }
        output.commit();
    }
    // Shows that the output really had moved to the temporary file and was read back; otherwise
    // the test could pass without ever leaving memory.
    EXPECT_TRUE(fake().called("read_at"));
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both strings of about 7
    // MiB on a failure.
    EXPECT_TRUE(pipe->content == expected) << pipe->content.size() << " bytes";
    EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
}

// The save under GivenAsFolder must not fall back to treating the name as a file. An existing file
// of that name keeps its content, a missing folder is not created, and the messages show the name
// with its separator.
TEST_F(OutputWays, ANameEndingInASeparatorNamesAFolder) {
    fake().add_file("Export", OLDER);
    EXPECT_EQ(
        save("Export", OutputName::GivenAsFolder),
        "Die Ausgabedatei „Export/“ kann nicht geschrieben werden: „Export“ ist kein Ordner, sondern eine Datei.");
    EXPECT_EQ(content_of("Export"), OLDER);
    EXPECT_EQ(save("Neu", OutputName::GivenAsFolder),
              "Die Ausgabedatei „Neu/“ kann nicht geschrieben werden: Der Ordner „Neu“ existiert nicht.");
    EXPECT_EQ(content_of("Neu"), "(fehlt)");
}

// ---------------------------------------------------------------------------------------------
// Interruptions: held around the write in place, and the temporary file registered while it may go.

void note_hold() noexcept { fake().calls_.push_back("hold "); }
void note_release() noexcept { fake().calls_.push_back("release "); }

std::size_t first_call(const std::string& call) {
    const std::vector<std::string>& calls = fake().calls();
    // The text must match completely, path included. If the call never happened, the result is the
    // length of the list, which is greater than any real index.
    return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

std::size_t last_call(const std::string& call) {
    const std::vector<std::string>& calls = fake().calls();
    // The distance from the reverse iterator to rend() is the position counted from 1, hence the 1
    // taken off: with the last match at index 3 it is 4, giving 3. Without a match the -1 turns
    // into the largest size_t, so a missing hold fails the comparisons that need it to come before
    // something.
    return static_cast<std::size_t>(calls.rend() - std::find(calls.rbegin(), calls.rend(), call) - 1);
}

TEST_F(OutputWays, InterruptionsWaitWhileTheFileIsWrittenInPlace) {
    set_interruption_hold({note_hold, note_release});
    for (const bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "from memory" : "from the temporary file");
        fake().reset();
        const std::string target = in_memory ? "gesperrt/aus.csv" : "aus.csv";
        if (in_memory) fake().add_folder("gesperrt", 0555);
        fake().add_file(target, OLDER);
        fake().add_hard_link(target, in_memory ? "gesperrt/zweit.csv" : "zweit.csv");

        ASSERT_EQ(save(target), std::nullopt);

        // The last hold is the one around the write; any earlier one does not matter here.
        const std::size_t hold = last_call("hold ");
        // The lock comes before the hold, so that a user waiting for another program can still
        // interrupt. From the first write on, an interruption would leave a mixture of old and new
        // content.
        EXPECT_LT(first_call("lock_exclusive " + target), hold);
        EXPECT_LT(hold, first_call("write_at " + target));
        // The hold lasts until the file is closed, because a failing close is also reported and
        // still needs the complete copy.
        EXPECT_LT(last_call("close " + target), last_call("release "));
        EXPECT_LT(hold, last_call("release "));
    }
    // The hold is global like the waiting notice. Taking it back keeps these entries out of the
    // call lists of later tests.
    set_interruption_hold({});
}

// An interruption while the output is appended to the file behind standard output waits until
// the append is whole (or cut back).
TEST_F(OutputWays, InterruptionsWaitWhileAFileBehindStandardOutputIsAppendedTo) {
    set_interruption_hold({note_hold, note_release});
    const auto log = fake().add_file("log.csv", OLDER);
    fake().open_descriptor(1, log);
    ASSERT_EQ(save("/dev/stdout"), std::nullopt);
    const std::size_t hold = last_call("hold ");
    EXPECT_LT(first_call("lock_exclusive /dev/fd/1"), hold);
    EXPECT_LT(hold, first_call("write_all /dev/fd/1"));
    // The flush belongs to the held part because its failure makes the program cut the log back,
    // and an interruption in between would leave the unwanted end in place.
    EXPECT_LT(first_call("flush /dev/fd/1"), last_call("release "));
    EXPECT_LT(hold, last_call("release "));
    set_interruption_hold({});
}

TEST_F(OutputWays, AnInterruptionRemovesTheTemporaryFileButNeverAKeptCopy) {
    fake().add_file("aus.csv", OLDER);
    // The second link sends the save further down in place, the way on which a failure can leave a
    // copy worth keeping.
    fake().add_hard_link("aus.csv", "zweit.csv");
    {
        OutputFile output("aus.csv");
        output.write(NEWER);
        // The temporary file exists before any commit, so an interruption at this point would
        // leave it behind if it were not registered.
        ASSERT_EQ(temporary_files_left().size(), 1u);
        remove_unfinished_output();  // as a signal's handler does
        EXPECT_EQ(temporary_files_left(), std::vector<std::string>{});
    }
    // One old byte is overwritten before the error, so the older file is damaged and the temporary
    // file becomes the only complete output.
    fake().fail({"write_at", EIO, "aus.csv", 2, 1});
    EXPECT_NE(save(), std::nullopt);
    ASSERT_EQ(temporary_files_left().size(), 1u);
    remove_unfinished_output();
    // The copy is no longer registered once the message has named it, so the same call that
    // cleared the unfinished file above must leave this one alone.
    EXPECT_EQ(temporary_files_left().size(), 1u);
}

}  // namespace
}  // namespace kalvero
