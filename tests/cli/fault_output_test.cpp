// Faults of the output on the command line, run against the real executable: files that cannot
// be written, links, owners, hard links, folders the caller may not write, names, descriptors, full
// file systems and two runs at once. A failed run must leave every older file whole.
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "tests/cli/fault_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kalvero::test;
using namespace kalvero::test::fault;

#ifndef _WIN32
// A Unix socket at `path`, as a server would leave it.
void make_socket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (fd < 0 || name.size() >= sizeof address.sun_path) throw std::runtime_error("no socket");
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
    if (bound != 0) throw std::runtime_error("cannot bind " + name);
}
#endif

#ifndef _WIN32
// The names by which messages name a group or a user: the number where the system knows none.
std::string group_named(gid_t number) {
    const group* found = getgrgid(number);
    return found != nullptr ? std::string(found->gr_name) : std::to_string(number);
}

std::string user_named(uid_t number) {
    const passwd* found = getpwuid(number);
    return found != nullptr ? std::string(found->pw_name) : std::to_string(number);
}
#endif

// Why a path of 4900 characters through missing folders is refused.
#ifdef _WIN32
// The program is long-path aware: 4900 characters are well within Windows' limit of 32767, which
// no command line (itself limited so) can pass. What stops it there is the missing folder.
const char* const LONG_PATH_REFUSED = "existiert nicht";
#else
const char* const LONG_PATH_REFUSED = "zu lang";
#endif

const char* const NO_SYMLINKS =
    "symbolic links: on Windows only a user with the privilege to create them may make them";
const char* const NO_PROC = "/proc exists only on Linux";
const char* const NO_DEV_FD = "/dev/fd exists only on POSIX systems";

const FailureCase OUTPUT_FAILURES[] = {
    // Output that cannot be written.
    {.name = "OutputToFullDisk",
     .posix_only = "/dev/full: Windows has no device that is always full",
     .prepare = POSIX_ONLY([](const ProgramFolder& f) {
         // The device that is always full, made in the test's own folder where the test may (as
         // root): a fault of the program that replaced it would not replace the system's.
         const fs::path own = f.work_dir() / "voll";
         if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) fs::create_symlink("/dev/full", own);
     }),
     .args = {"plan.csv", "-o", "voll"},
     .message_part = "Auf dem Datenträger ist kein Platz mehr"},
    {.name = "OutputFolderMissing",
     .args = {"plan.csv", "-o", "fehlt/aus.csv"},
     .message_part = "fehlt“ existiert nicht"},
    {.name = "OutputIsAFolder",
     .prepare = [](const ProgramFolder& f) { fs::create_directory(f.work_dir() / "ordner.csv"); },
     .args = {"plan.csv", "-o", "ordner.csv"},
     .message_part = "ordner.csv"},
    {.name = "OutputIsAFolderByDefaultName",
     .prepare =
         [](const ProgramFolder& f) {
             write_file(f.work_dir() / "stunden.csv", PLAN);
             fs::create_directory(f.work_dir() / "stunden_SPH.csv");
         },
     .args = {"stunden.csv"},
     .message_part = "stunden_SPH.csv"},
    {.name = "OutputNameWithAnEscapeSequence",
     .posix_only = "an escape character in a file name: Windows allows none",
     .args = {"plan.csv", "-o", "fehlt/\x1b]0;Titel\x07\raus.csv"},
     .message_part = "fehlt/\\x1b]0;Titel\\x07\\raus.csv' kann nicht geschrieben werden: Der Ordner"},
    // Even root cannot create files in /proc or replace /proc/version.
    {.name = "OutputIsAProcFile",
     .posix_only = NO_PROC,
     .args = {"plan.csv", "-o", "/proc/version"},
     .message_part = "/proc/version"},
    {.name = "OutputIsANewFileInProc",
     .posix_only = NO_PROC,
     .args = {"plan.csv", "-o", "/proc/self/neu_SPH.csv"},
     .message_part = "neu_SPH.csv"},

    // Links, descriptors and paths that cannot take the output.
    {.name = "OutputIsALoopOfLinks",
     .posix_only = NO_SYMLINKS,
     .prepare = POSIX_ONLY([](const ProgramFolder& f) {
         fs::create_symlink("y.csv", f.work_dir() / "x.csv");
         fs::create_symlink("z.csv", f.work_dir() / "y.csv");
         fs::create_symlink("x.csv", f.work_dir() / "z.csv");
     }),
     .args = {"plan.csv", "-o", "x.csv"},
     .message_part = "zu viele Ebenen symbolischer Verknüpfungen"},
    {.name = "OutputIsASocket",
     .posix_only = "Unix sockets in a folder exist only on POSIX systems",
     .prepare = POSIX_ONLY([](const ProgramFolder& f) { make_socket(f.work_dir() / "dose.csv"); }),
     .args = {"plan.csv", "-o", "dose.csv"},
     .message_part = "Das ist ein Socket"},
    {.name = "OutputDescriptorNotOpen",
     .posix_only = NO_DEV_FD,
     .args = {"plan.csv", "-o", "/dev/fd/9"},
     .message_part = "Der Dateideskriptor 9 ist nicht geöffnet"},
    // Not a descriptor's name: a file "1x" in /dev/fd, where none can be made.
    {.name = "OutputDescriptorNameWithALetter",
     .posix_only = NO_DEV_FD,
     .args = {"plan.csv", "-o", "/dev/fd/1x"},
     .message_part =
         "„/dev/fd/1x“ kann nicht geschrieben werden: Im Ordner „/dev/fd“ kann keine Datei angelegt werden"},
    {.name = "OutputDescriptorOnlyForReading",
     .posix_only = "/dev/stdin exists only on POSIX systems",
     .args = {"plan.csv", "-o", "/dev/stdin"},
     .message_part = "Die Standardeingabe ist nicht zum Schreiben geöffnet"},
    {.name = "OutputPathTooLong",
     .args = {"plan.csv", "-o", repeat("ordner/", 700) + "aus.csv"},
     .message_part = LONG_PATH_REFUSED},
    {.name = "OutputNameTooLong", .args = {"plan.csv", "-o", repeat("a", 256)}, .message_part = "zu lang"},
    // The folder named is a file: the message names it ("„…/plan.csv“ ist kein Ordner").
    {.name = "OutputFolderIsAFile",
     .args = {"plan.csv", "-o", "plan.csv/aus.csv"},
     .message_part = "geschrieben werden: „"},
    {.name = "OutputFolderBelowAFile",
     .posix_only = "Windows reports a path below a file as not found",
     .args = {"plan.csv", "-o", "plan.csv/unter/aus.csv"},
     .message_part = "Ein Teil des Pfades"},
    {.name = "OutputWithATrailingSeparatorNamesAFile",
     .prepare = [](const ProgramFolder& f) { write_file(f.work_dir() / "Export", OLDER); },
     .args = {"plan.csv", "-o", "Export/"},
     .message_part = "Export“ ist kein Ordner, sondern eine Datei."},
    {.name = "OutputEndingInADotNamesAFolder",
     .prepare = [](const ProgramFolder& f) { write_file(f.work_dir() / "Export", OLDER); },
     .args = {"plan.csv", "-o", "Export/."},
     .message_part = "Export“ ist kein Ordner, sondern eine Datei."},
    {.name = "OutputWithATrailingSeparatorNamesAMissingFolder",
     .args = {"plan.csv", "-o", "Export/"},
     .message_part = "Export“ existiert nicht."},
    {.name = "OutputWithATrailingSeparatorNamesTheInput",
     .args = {"plan.csv", "-o", "plan.csv/"},
     .message_part = "plan.csv“ ist kein Ordner, sondern eine Datei."},
};

class FailingOutput : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingOutput, ReportsOneGermanMessageAndLeavesEveryFileAsItWas) { check_failing_run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cli, FailingOutput, ::testing::ValuesIn(OUTPUT_FAILURES), case_name);

TEST(FaultTest, ProcVersionStaysAsItWas) {
#ifdef _WIN32
    GTEST_SKIP() << "/proc exists only on Linux";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const std::string before = read_file("/proc/version");
    expect_failure(folder.run({s(folder.work_dir() / "plan.csv"), "-o", "/proc/version"}), "/proc/version");
    EXPECT_EQ(read_file("/proc/version"), before);
#endif
}

// -o naming the input: a failed run leaves the input byte for byte.
TEST(FaultTest, OutputNamingTheInputKeepsTheInputWhenTheRunFails) {
    ProgramFolder folder;
    const std::string input = PLAN + "3;M\xC3\x9CL;Ma;;R1;Mo;16;;G5\r\n";
    write_file(folder.work_dir() / "plan.csv", input);
    const ProcessResult run = folder.run({s(folder.work_dir() / "plan.csv"), "-o", s(folder.work_dir() / "plan.csv")});
    expect_failure(run, "FEHLER: Zeile 4: Unbekannte Stundennummer: '16'\n");
    EXPECT_EQ(read_file(folder.work_dir() / "plan.csv"), input);
    EXPECT_EQ(names_in(folder.work_dir()), std::vector<std::string>{"plan.csv"}) << "a temporary file was left behind";
}

TEST(FaultTest, OutputNamingTheInputReplacesItWhenTheRunSucceeds) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const ProcessResult run = folder.run({s(folder.work_dir() / "plan.csv"), "-o", s(folder.work_dir() / "plan.csv")});
    expect_success(run, 2, s(folder.work_dir() / "plan.csv"));
    EXPECT_EQ(read_file(folder.work_dir() / "plan.csv"), PLAN_SPH);
}

// ---------------------------------------------------------------------------------------------
// Writing the output: links, owners, hard links, folders the caller may not write, names.
TEST(OutputLinks, LinkPlantedInASharedFolderIsNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: on Windows only a user with the privilege to create them may make them";
#else
    const SystemProtection protection("protected_symlinks");
    if (!protection.on())
        GTEST_SKIP() << "fs.protected_symlinks is off here and cannot be switched on: the system itself follows "
                        "such a link, and so does the program, which leaves links to the system";
    REQUIRE_TEST_USER(user);
    if (geteuid() == user->uid) GTEST_SKIP() << "the link must belong to someone else than the caller";
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path shared = folder.work_dir() / "geteilt";
    fs::create_directory(shared);
    set_mode(shared, 01777);
    write_file(folder.work_dir() / "opfer.txt", "geheim\n");
    fs::create_symlink(folder.work_dir() / "opfer.txt", shared / "o.csv");
    set_owner(shared / "o.csv", user->uid, user->gid);

    const ProcessResult run = folder.run({"plan.csv", "-o", s(shared / "o.csv")});

    expect_failure(run, "Das System folgt dieser symbolischen Verknüpfung nicht");
    EXPECT_EQ(read_file(folder.work_dir() / "opfer.txt"), "geheim\n");
    EXPECT_TRUE(fs::is_symlink(shared / "o.csv"));
    EXPECT_EQ(names_in(shared), std::vector<std::string>{"o.csv"});
#endif
}

// The system's rule against files planted in shared sticky folders (fs.protected_regular) holds as it
// does for the shell's ">": even root does not write into a file another user left there. At its
// stricter setting it guards folders that a whole group may write to as well; the message names the
// cause in both.
TEST(OutputLinks, FilePlantedInASharedFolderIsNotWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "sticky folders and fs.protected_regular exist only on Linux";
#else
    const SystemProtection protection("protected_regular", 2);
    if (!protection.on())
        GTEST_SKIP() << "fs.protected_regular is below 2 here and cannot be raised: the system itself lets such "
                        "a file be written";
    if (geteuid() == 54321) GTEST_SKIP() << "the file must belong to someone else than the caller";
    struct Case {
        mode_t folder_mode;
        const char* message;
    };
    const Case cases[] = {
        {01777,
         "Das System erlaubt nicht, in diese Datei zu schreiben: Sie gehört einem anderen Benutzer und liegt "
         "in einem Ordner, in den alle schreiben dürfen (Schutz vor untergeschobenen Dateien)."},
        {01770,
         "Das System erlaubt nicht, in diese Datei zu schreiben: Sie gehört einem anderen Benutzer und liegt "
         "in einem Ordner mit Sticky-Bit, in den alle Mitglieder seiner Gruppe schreiben dürfen (Schutz vor "
         "untergeschobenen Dateien)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder_mode);
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        const fs::path shared = folder.work_dir() / "geteilt";
        fs::create_directory(shared);
        set_owner(shared, 54320, 54320);
        set_mode(shared, c.folder_mode);
        write_file(shared / "aus.csv", "untergeschoben\n");
        set_mode(shared / "aus.csv", 0666);
        set_owner(shared / "aus.csv", 54321, 54321);

        expect_failure(folder.run({"plan.csv", "-o", s(shared / "aus.csv")}), c.message);

        EXPECT_EQ(read_file(shared / "aus.csv"), "untergeschoben\n");
        EXPECT_EQ(names_in(shared), std::vector<std::string>{"aus.csv"});
    }
#endif
}

// A link that the caller may follow to a file it may not write: the message is about the file, in
// a folder everyone may write to without the sticky bit and in a sticky folder only its owner may
// write to alike. Only both together make the folder one where links are planted.
TEST(OutputLinks, LinkToAFileTheCallerMayNotWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX owners and mode bits";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "fremd.csv", OLDER);
    set_mode(folder.work_dir() / "fremd.csv", 0644);
    for (const mode_t folder_mode : {mode_t{0777}, mode_t{01755}}) {
        SCOPED_TRACE(folder_mode);
        const fs::path links = folder.work_dir() / ("verweise" + std::to_string(folder_mode));
        fs::create_directory(links);
        fs::create_symlink(folder.work_dir() / "fremd.csv", links / "aus.csv");
        set_owner(links / "aus.csv", 54322, 54322);
        set_owner(links, 54321, 54321);
        set_mode(links, folder_mode);

        expect_failure(folder.run_as(*user, {"plan.csv", "-o", s(links / "aus.csv")}),
                       "Die vorhandene Datei lässt sich nicht überschreiben (Keine Berechtigung)");
    }
    EXPECT_EQ(read_file(folder.work_dir() / "fremd.csv"), OLDER);
#endif
}

TEST(OutputLinks, AllowedLinkUpdatesTheFileItPointsTo) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links: on Windows only a user with the privilege to create them may make them";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path target = folder.work_dir() / "ziel";
    fs::create_directory(target);
    write_file(target / "echt.csv", OLDER);
    set_mode(target / "echt.csv", 0640);
    fs::create_symlink("ziel/echt.csv", folder.work_dir() / "aus.csv");
    fs::create_symlink("ziel/neu.csv", folder.work_dir() / "neu.csv");  // points to nothing yet
    fs::create_symlink("aus.csv", folder.work_dir() / "kette.csv");     // a chain of two links

    for (const char* name : {"aus.csv", "neu.csv", "kette.csv"}) {
        SCOPED_TRACE(name);
        expect_success(folder.run({"plan.csv", "-o", name}), 2, name);
        EXPECT_TRUE(fs::is_symlink(folder.work_dir() / name));
        EXPECT_EQ(read_file(folder.work_dir() / name), PLAN_SPH);
    }
    EXPECT_EQ(stat_of(target / "echt.csv").st_mode & 07777, 0640u);
    // The file made through the link that pointed to nothing: the usual permissions of a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(stat_of(target / "neu.csv").st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(names_in(target), (std::vector<std::string>{"echt.csv", "neu.csv"}));
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

// A teacher's folder, owned by her and shared with nobody (no sticky bit), holds her export and a
// link at the name the program derives from it. The administrator who converts the export there
// must not write through that link: not to a file it leads to, and not into a file it would create.
TEST(OutputLinks, AnotherUsersLinkAtTheOutputNameIsNotFollowedByTheAdministrator) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user (setpriv) and owners of symbolic links";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    const fs::path teacher = folder.work_dir() / "lehrerin";
    fs::create_directory(teacher);
    write_file(teacher / "plan.csv", PLAN);
    const fs::path victim = folder.work_dir() / "opfer.txt";
    write_file(victim, "geheim\n");
    const fs::path closed = folder.work_dir() / "nur-root";
    fs::create_directory(closed);
    set_mode(closed, 0700);
    const fs::path link = teacher / "plan_SPH.csv";
    struct Case {
        const char* name;
        fs::path points_to;
        std::vector<std::string> output_option;
    };
    const Case cases[] = {
        {"to a file, derived name", victim, {}},
        {"to nothing in a folder only root may write, derived name", closed / "neu.txt", {}},
        {"to a file, named with -o", victim, {"-o", s(link)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(link);
        fs::create_symlink(c.points_to, link);
        set_owner(link, user->uid, user->gid);
        set_owner(teacher, user->uid, user->gid);
        std::vector<std::string> args = {s(teacher / "plan.csv")};
        args.insert(args.end(), c.output_option.begin(), c.output_option.end());

        expect_failure(folder.run(args), "„" + s(link) +
                                             "“ kann nicht geschrieben werden: Sie ist eine symbolische Verknüpfung, "
                                             "die dem Benutzer „" +
                                             user->name + "“ gehört.");

        EXPECT_EQ(read_file(victim), "geheim\n");
        EXPECT_EQ(names_in(closed), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(names_in(teacher), (std::vector<std::string>{"plan.csv", "plan_SPH.csv"}));
    }
#endif
}

// A link at the derived name is followed where the caller made it, or the administrator; a user
// who names a link with -o has it followed whoever made it.
TEST(OutputLinks, LinkOfTheCallerOrTheAdministratorAtTheOutputNameIsFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user (setpriv) and owners of symbolic links";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    const fs::path teacher = folder.work_dir() / "lehrerin";
    fs::create_directory(teacher);
    write_file(teacher / "plan.csv", PLAN);
    const fs::path link = teacher / "plan_SPH.csv";
    const fs::path target = teacher / "ziel.csv";
    struct Case {
        const char* name;
        bool as_user;
        uid_t link_owner;
        std::vector<std::string> output_option;
    };
    const Case cases[] = {
        {"the administrator's own link", false, 0, {}},
        {"the user's own link", true, user->uid, {}},
        {"the administrator's link, run by the user", true, 0, {}},
        {"a third user's link named with -o, run by the user", true, 54329, {"-o", s(link)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(link);
        write_file(target, OLDER);
        fs::create_symlink("ziel.csv", link);
        set_owner(link, c.link_owner, c.link_owner);
        set_owner(teacher, user->uid, user->gid);
        set_owner(teacher / "plan.csv", user->uid, user->gid);
        set_owner(target, user->uid, user->gid);
        std::vector<std::string> args = {s(teacher / "plan.csv")};
        args.insert(args.end(), c.output_option.begin(), c.output_option.end());

        expect_success(c.as_user ? folder.run_as(*user, args) : folder.run(args), 2, s(link));

        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(read_file(target), PLAN_SPH);
    }
#endif
}

TEST(OutputReplace, AnotherUsersFileKeepsOwnerGroupAndPermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX owners and mode bits";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path output = folder.work_dir() / "aus.csv";
    write_file(output, OLDER);
    set_owner(output, user->uid, user->gid);
    set_mode(output, 04640);  // set-user-id: it must stay with this owner and go to nobody else
    const ino_t before = stat_of(output).st_ino;

    expect_success(folder.run({"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

    const struct stat after = stat_of(output);
    EXPECT_NE(after.st_ino, before) << "root can give the new file everything: it should have been renamed into place";
    EXPECT_EQ(after.st_uid, user->uid);
    EXPECT_EQ(after.st_gid, user->gid);
    EXPECT_EQ(after.st_mode & 07777, 04640u);
    EXPECT_EQ(read_file(output), PLAN_SPH);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

// An extended attribute that a new file would not have (a note, a label): renaming a new file into
// place would lose it, so the file is written in place.
TEST(OutputReplace, ExtendedAttributeStaysWithTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX extended attributes";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path output = folder.work_dir() / "aus.csv";
    write_file(output, OLDER);
    const std::string note = "Stand: Mai";
    if (setxattr(output.c_str(), "user.kalvero_notiz", note.data(), note.size(), 0) != 0)
        GTEST_SKIP() << "the test folder's file system keeps no user attributes: " << std::strerror(errno);
    const ino_t before = stat_of(output).st_ino;

    expect_success(folder.run({"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

    EXPECT_EQ(read_file(output), PLAN_SPH);
    EXPECT_EQ(stat_of(output).st_ino, before);
    char kept[64] = {};
    const ssize_t size = getxattr(output.c_str(), "user.kalvero_notiz", kept, sizeof kept);
    EXPECT_EQ(std::string(kept, size > 0 ? static_cast<std::size_t>(size) : 0), note);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

TEST(OutputReplace, GroupTheCallerCannotGiveStaysWithTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX owners and mode bits";
#else
    // The caller owns the file and its folder, but the file's group is one the caller is not in:
    // a renamed new file would get the caller's group and lose the group's access.
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    set_owner(folder.work_dir(), user->uid, user->gid);
    const fs::path output = folder.work_dir() / "aus.csv";
    write_file(output, OLDER);
    set_owner(output, user->uid, 0);
    set_mode(output, 0664);
    const ino_t before = stat_of(output).st_ino;

    expect_success(folder.run_as(*user, {"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

    const struct stat after = stat_of(output);
    EXPECT_EQ(after.st_ino, before) << "written over in place";
    EXPECT_EQ(after.st_uid, user->uid);
    EXPECT_EQ(after.st_gid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(read_file(output), PLAN_SPH);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

// In a set-group-id folder a new file gets the folder's group without a change of owner; the
// system then clears the set-group-id bit that a caller outside that group sets, without an error.
// A new file cannot stand in for such a file, so it is written over in place. (Whether the bit
// outlives a write by a caller outside the group is the system's rule: Linux drops it since 6.2.)
TEST(OutputReplace, SetGroupIdBitTheCallerCannotSetKeepsTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX set-id bits";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path shared = folder.work_dir() / "gruppe";
    fs::create_directory(shared);
    set_owner(shared, user->uid, 54329);
    set_mode(shared, 02775);
    const fs::path output = shared / "aus.csv";
    write_file(output, OLDER);
    set_owner(output, user->uid, 54329);
    set_mode(output, 02664);
    const ino_t before = stat_of(output).st_ino;

    const ProcessResult run = folder.run_as(*user, {"plan.csv", "-o", s(output)});

    const struct stat after = stat_of(output);
    // Where the bit went, the run says so after the output line.
    const std::string note = (after.st_mode & 02000) != 0 ? ""
                                                          : "HINWEIS: Die Ausgabedatei „" + s(output) +
                                                                "“ hat beim Überschreiben ihr Recht Set-Group-ID "
                                                                "verloren: Das System lässt es nur von einem Mitglied "
                                                                "der Gruppe „" +
                                                                group_named(54329) + "“ wieder setzen.\n";
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out, ok_lines(s(output)) + note) << run;
    EXPECT_EQ(after.st_ino, before) << "written over in place";
    EXPECT_EQ(after.st_mode & 0777, 0664u);
    EXPECT_EQ(after.st_gid, 54329u);
    EXPECT_EQ(read_file(output), PLAN_SPH);
    EXPECT_EQ(leftovers(shared), std::vector<std::string>{});
#endif
}

TEST(OutputReplace, HardLinkedOutputStaysOneFile) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "aus.csv", OLDER);
    fs::create_hard_link(folder.work_dir() / "aus.csv", folder.work_dir() / "zweiter_name.csv");

    expect_success(folder.run({"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

    EXPECT_EQ(read_file(folder.work_dir() / "zweiter_name.csv"), PLAN_SPH);
    // Still one file under two names: what is written under one name shows under the other (MinGW's
    // std::filesystem counts no hard links on Windows).
    write_file(folder.work_dir() / "aus.csv", "danach");
    EXPECT_EQ(read_file(folder.work_dir() / "zweiter_name.csv"), "danach");
    EXPECT_EQ(names_in(folder.work_dir()), (std::vector<std::string>{"aus.csv", "plan.csv", "zweiter_name.csv"}));
}

// The rename that puts the output in place fails. Where the older file is still there, it stays
// and the temporary file goes; where it went (a network share that failed half-way), the complete
// new output stays, named.
// A temporary name that another run has just taken is passed over for a new one; when no name is
// free, a new file cannot be made and an existing one is written over from memory.
TEST(OutputTemporary, TakenNamesArePassedOver) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    for (const int taken : {3, 99, 100}) {  // a hundred names are tried
        SCOPED_TRACE(std::to_string(taken) + " names taken");
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        write_file(folder.work_dir() / "aus.csv", OLDER);
        const ino_t before = stat_of(folder.work_dir() / "aus.csv").st_ino;
        const auto names_taken = [taken] {
            setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
            setenv("KALVERO_NAMES_TAKEN", std::to_string(taken).c_str(), 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        };

        const ProcessResult made = folder.run({"plan.csv", "-o", "neu.csv"}, 60s, names_taken);
        const ProcessResult replaced = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, names_taken);

        EXPECT_EQ(read_file(folder.work_dir() / "aus.csv"), PLAN_SPH);
        expect_success(replaced, 2, "aus.csv");
        if (taken < 100) {
            expect_success(made, 2, "neu.csv");
            EXPECT_EQ(read_file(folder.work_dir() / "neu.csv"), PLAN_SPH);
            EXPECT_NE(stat_of(folder.work_dir() / "aus.csv").st_ino, before) << "renamed into place";
        } else {
            expect_failure(made, "Im Ordner „.“ kann keine Datei angelegt werden (Die Datei existiert bereits)");
            EXPECT_FALSE(fs::exists(folder.work_dir() / "neu.csv"));
            EXPECT_EQ(stat_of(folder.work_dir() / "aus.csv").st_ino, before) << "written over in place";
        }
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
    }
#endif
}

TEST(OutputReplace, FailedRenameLeavesOneOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    for (const bool older_gone : {false, true}) {
        SCOPED_TRACE(older_gone ? "the older file went" : "the older file stays");
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        write_file(folder.work_dir() / "aus.csv", OLDER);
        const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [older_gone] {
            setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
            setenv("KALVERO_RENAME_FAIL", std::to_string(EIO).c_str(), 1);
            if (older_gone) setenv("KALVERO_RENAME_FAIL_REMOVES", "1", 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        });
        const std::vector<std::string> kept = leftovers(folder.work_dir());
        if (older_gone) {
            ASSERT_EQ(kept.size(), 1u) << run;
            expect_failure(run, "die vollständige neue Ausgabe liegt in „" + kept.front() + "“");
            EXPECT_EQ(read_file(folder.work_dir() / kept.front()), PLAN_SPH);
            EXPECT_FALSE(fs::exists(folder.work_dir() / "aus.csv"));
        } else {
            expect_failure(run, "„aus.csv“ kann nicht geschrieben werden");
            EXPECT_EQ(run.err.find("liegt in"), std::string::npos) << run;
            EXPECT_EQ(read_file(folder.work_dir() / "aus.csv"), OLDER);
            EXPECT_EQ(kept, std::vector<std::string>{});
        }
    }
    // A new file: nothing was there before, so nothing is lost and nothing is kept.
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const ProcessResult run = folder.run({"plan.csv", "-o", "neu.csv"}, 60s, [] {
        setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
        setenv("KALVERO_RENAME_FAIL", std::to_string(EIO).c_str(), 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    });
    expect_failure(run, "„neu.csv“ kann nicht geschrieben werden");
    EXPECT_EQ(run.err.find("liegt in"), std::string::npos) << run;
    EXPECT_FALSE(fs::exists(folder.work_dir() / "neu.csv"));
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

// A folder whose default access list every new file inherits: the temporary file gets the same list
// as the file it replaces, so the rename loses nothing and stays the way of writing.
TEST(OutputReplace, FolderWithADefaultAccessListKeepsRenaming) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX access lists (setfacl)";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path shared = folder.work_dir() / "acl";
    fs::create_directory(shared);
    if (std::system(("setfacl -d -m u:54321:rw '" + s(shared) + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "setfacl is missing or the file system has no access lists";
    expect_success(folder.run({"plan.csv", "-o", "acl/aus.csv"}), 2, "acl/aus.csv");
    char before[512] = {};
    const ssize_t before_size =
        getxattr((shared / "aus.csv").c_str(), "system.posix_acl_access", before, sizeof before);
    ASSERT_GT(before_size, 0) << "the new file did not inherit the access list";
    const ino_t inode = stat_of(shared / "aus.csv").st_ino;

    expect_success(folder.run({"plan.csv", "-o", "acl/aus.csv"}), 2, "acl/aus.csv");

    EXPECT_NE(stat_of(shared / "aus.csv").st_ino, inode) << "written in place instead of renamed";
    char after[512] = {};
    const ssize_t after_size = getxattr((shared / "aus.csv").c_str(), "system.posix_acl_access", after, sizeof after);
    EXPECT_EQ(std::string(after, static_cast<std::size_t>(std::max<ssize_t>(after_size, 0))),
              std::string(before, static_cast<std::size_t>(before_size)));
    EXPECT_EQ(leftovers(shared), std::vector<std::string>{});
#endif
}

// The same folder, but the file's own access list is another than a new file would inherit, or it
// has none: a renamed new file would change who may read it, so the file is written over in place
// and keeps its own list.
TEST(OutputReplace, AccessListOtherThanTheFoldersDefaultStaysWithTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX access lists (setfacl)";
#else
    for (const char* own : {"u:54322:r", ""}) {
        SCOPED_TRACE(*own != '\0' ? own : "no list");
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        const fs::path shared = folder.work_dir() / "acl";
        fs::create_directory(shared);
        const fs::path output = shared / "aus.csv";
        write_file(output, OLDER);  // made before the folder's default list: it has none
        if (std::system(("setfacl -d -m u:54321:rw '" + s(shared) + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "setfacl is missing or the file system has no access lists";
        if (*own != '\0') {
            ASSERT_EQ(std::system(("setfacl -m " + std::string(own) + " '" + s(output) + "'").c_str()), 0);
        }
        const auto access_list = [&] {
            char bytes[512] = {};
            const ssize_t size = getxattr(output.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
            return std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
        };
        const std::string before = access_list();
        const ino_t inode = stat_of(output).st_ino;

        expect_success(folder.run({"plan.csv", "-o", "acl/aus.csv"}), 2, "acl/aus.csv");

        EXPECT_EQ(stat_of(output).st_ino, inode) << "renamed instead of written in place";
        EXPECT_EQ(access_list(), before);
        EXPECT_EQ(read_file(output), PLAN_SPH);
        EXPECT_EQ(leftovers(shared), std::vector<std::string>{});
    }
#endif
}

// A folder the caller may write to and enter but not list (a drop box): the output is made and
// renamed there all the same; only the folder cannot be flushed on its own.
TEST(OutputNew, FolderThatMayNotBeListed) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX mode bits";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path drop_box = folder.work_dir() / "abgabe";
    fs::create_directory(drop_box);
    set_owner(drop_box, user->uid, user->gid);
    set_mode(drop_box, 0300);

    expect_success(folder.run_as(*user, {"plan.csv", "-o", "abgabe/aus.csv"}), 2, "abgabe/aus.csv");

    EXPECT_EQ(read_file(drop_box / "aus.csv"), PLAN_SPH);
    EXPECT_EQ(leftovers(drop_box), std::vector<std::string>{});
#endif
}

// ---------------------------------------------------------------------------------------------
// Where a rename is impossible, the finished output is written over the existing file.

TEST(OutputInPlace, WritableFileInAFolderTheCallerMayNotWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX owners and mode bits";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path locked = owned_file_in_locked_folder(folder, *user).parent_path();
    write_file(folder.work_dir() / "falsch.csv", PLAN + "3;MUE;Ma;;R1;Mo;16;;G5\r\n");

    // A failing run leaves the file as it was: the write starts only once every record is converted.
    expect_failure(folder.run_as(*user, {"falsch.csv", "-o", s(locked / "aus.csv")}), "Zeile 4");
    EXPECT_EQ(read_file(locked / "aus.csv"), OLDER);

    expect_success(folder.run_as(*user, {"plan.csv", "-o", s(locked / "aus.csv")}), 2, s(locked / "aus.csv"));
    EXPECT_EQ(read_file(locked / "aus.csv"), PLAN_SPH);
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"aus.csv"});

    // A new file cannot be made there, and the message says where and why.
    expect_failure(folder.run_as(*user, {"plan.csv", "-o", s(locked / "neu.csv")}),
                   "Im Ordner „" + s(locked) + "“ kann keine Datei angelegt werden (Keine Berechtigung)");
#endif
}

TEST(OutputInPlace, AnotherUsersWritableFileInAStickyFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX owners and mode bits";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path shared = folder.work_dir() / "geteilt";
    fs::create_directory(shared);
    set_mode(shared, 01777);
    write_file(shared / "aus.csv", OLDER);
    set_mode(shared / "aus.csv", 0666);

    expect_success(folder.run_as(*user, {"plan.csv", "-o", s(shared / "aus.csv")}), 2, s(shared / "aus.csv"));

    EXPECT_EQ(read_file(shared / "aus.csv"), PLAN_SPH);
    EXPECT_EQ(stat_of(shared / "aus.csv").st_uid, 0u);
    EXPECT_EQ(leftovers(shared), std::vector<std::string>{});

    // The caller's own file there is replaced by rename as anywhere else.
    write_file(shared / "eigen.csv", OLDER);
    set_owner(shared / "eigen.csv", user->uid, user->gid);
    const ino_t inode = stat_of(shared / "eigen.csv").st_ino;
    expect_success(folder.run_as(*user, {"plan.csv", "-o", s(shared / "eigen.csv")}), 2, s(shared / "eigen.csv"));
    EXPECT_EQ(read_file(shared / "eigen.csv"), PLAN_SPH);
    EXPECT_NE(stat_of(shared / "eigen.csv").st_ino, inode) << "written in place instead of renamed";
#endif
}

// Unmounts at the end of the scope.
TEST(OutputInPlace, FileMountedOnItsOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "mounts (a bind mount, a small tmpfs) exist only on Linux";
#else
    // Container tools mount single files so; a rename over such a file fails with EBUSY, and the
    // program writes the same temporary file over it in place. Names with blanks and backslashes too.
    for (const std::string name : {"aus.csv", "Plan 7b\\2.csv"}) {
        SCOPED_TRACE(name);
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        write_file(folder.work_dir() / "quelle.csv", OLDER);
        write_file(folder.work_dir() / name, "wird verdeckt\r\n");
        const Mount bind_mount((folder.work_dir() / "quelle.csv").c_str(), folder.work_dir() / name, nullptr, MS_BIND,
                               nullptr);
        if (!bind_mount.mounted()) GTEST_SKIP() << bind_mount.why_not() << " (no mount permission here)";
        const ino_t inode = stat_of(folder.work_dir() / "quelle.csv").st_ino;

        expect_success(folder.run({"plan.csv", "-o", name}), 2, name);

        EXPECT_EQ(read_file(folder.work_dir() / "quelle.csv"), PLAN_SPH);
        EXPECT_EQ(stat_of(folder.work_dir() / "quelle.csv").st_ino, inode);
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
    }
#endif
}

TEST(OutputInPlace, FileSystemWithoutFreeInodes) {
#ifdef _WIN32
    GTEST_SKIP() << "mounts (a bind mount, a small tmpfs) exist only on Linux";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path small = folder.work_dir() / "klein";
    fs::create_directory(small);
    const Mount tmpfs("tmpfs", small, "tmpfs", 0, "size=1m,nr_inodes=8");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not() << " (no mount permission here)";
    write_file(small / "aus.csv", OLDER);
    for (int i = 0; i < 100; ++i) {
        const int fd = open((small / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) break;
        close(fd);
    }
    ASSERT_LT(open((small / "noch_eine").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), 0) << "inodes left";

    expect_success(folder.run({"plan.csv", "-o", s(small / "aus.csv")}), 2, s(small / "aus.csv"));
    EXPECT_EQ(read_file(small / "aus.csv"), PLAN_SPH);
#endif
}

TEST(OutputInPlace, FullDiskFailsBeforeTheFileIsTouched) {
#ifdef _WIN32
    GTEST_SKIP() << "mounts (a bind mount, a small tmpfs) exist only on Linux";
#else
    // Neither a temporary file nor more space: the space for the output is reserved before the first
    // byte of the older file is overwritten, so the failure leaves it whole.
    ProgramFolder folder;
    std::string plan = WINSTUPAS_HEADER;
    for (int i = 0; i < 400; ++i) plan.append(std::to_string(i)).append(";MUE;Ma;;R101;Mo;2;A;G5\r\n");
    write_file(folder.work_dir() / "plan.csv", plan);
    const fs::path small = folder.work_dir() / "klein";
    fs::create_directory(small);
    const Mount tmpfs("tmpfs", small, "tmpfs", 0, "size=64k,nr_inodes=8");
    if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why_not() << " (no mount permission here)";
    write_file(small / "aus.csv", OLDER);
    for (int i = 0; i < 100; ++i) {
        const int fd = open((small / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) break;
        if (i == 0) {
            const std::string block(4096, 'x');
            while (write(fd, block.data(), block.size()) > 0) {}
        }
        close(fd);
    }

    const ProcessResult run = folder.run({"plan.csv", "-o", s(small / "aus.csv")});

    expect_failure(run, "Auf dem Datenträger ist kein Platz mehr");
    EXPECT_EQ(read_file(small / "aus.csv"), OLDER);
#endif
}

// Two runs writing the same file in place at once: the lock lets one finish before the other
// starts, and the file holds one of the two outputs whole. Without a second name the two runs rename
// (atomic anyway). Rounds, since a mix needs the two writes to overlap.
TEST(OutputInPlace, TwoRunsAtOnceLeaveOneOutputWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "two processes started side by side with fork";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "a.csv", plan_of(100000, "MUE"));
    write_file(folder.work_dir() / "b.csv", plan_of(80000, "SCHN"));
    const std::string output_a = plan_sph_of(100000, "MUE"), output_b = plan_sph_of(80000, "SCHN");
    for (int round = 0; round < 16; ++round) {
        const bool hard_linked = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) + (hard_linked ? ", in place" : ", by rename"));
        write_file(folder.work_dir() / "T.csv", OLDER);
        fs::remove(folder.work_dir() / "zweit.csv");
        if (hard_linked) fs::create_hard_link(folder.work_dir() / "T.csv", folder.work_dir() / "zweit.csv");
        Process first(folder.executable(), {"a.csv", "-o", "T.csv"}, folder.work_dir());
        Process second(folder.executable(), {"b.csv", "-o", "T.csv"}, folder.work_dir());
        const ProcessResult run_a = first.wait(), run_b = second.wait();
        EXPECT_EQ(run_a.status, 0) << run_a;
        EXPECT_EQ(run_b.status, 0) << run_b;
        const std::string written = read_file(folder.work_dir() / "T.csv");
        EXPECT_TRUE(written == output_a || written == output_b)
            << "neither output whole: " << written.size() << " bytes, starting " << written.substr(0, 120);
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
    }
#endif
}

// Set-id bits that the system clears on a write in place are put back where the caller owns the
// file; the rename way sets them on the new file.
TEST(OutputInPlace, SetIdBitsStayForTheOwner) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX set-id bits";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    set_owner(folder.work_dir(), user->uid, user->gid);
    for (const mode_t mode : {mode_t{04755}, mode_t{06755}, mode_t{02775}}) {
        for (const bool hard_linked : {true, false}) {
            SCOPED_TRACE(std::to_string(mode) + (hard_linked ? " with a second name" : ""));
            const fs::path output = folder.work_dir() / "aus.csv";
            fs::remove(folder.work_dir() / "zweit.csv");
            write_file(output, OLDER);
            set_owner(output, user->uid, user->gid);
            set_mode(output, mode);
            if (hard_linked) fs::create_hard_link(output, folder.work_dir() / "zweit.csv");

            expect_success(folder.run_as(*user, {"plan.csv", "-o", "aus.csv"}), 2, "aus.csv");

            EXPECT_EQ(read_file(output), PLAN_SPH);
            EXPECT_EQ(stat_of(output).st_mode & 07777, mode);
            EXPECT_EQ(stat_of(output).st_nlink, hard_linked ? 2u : 1u);
        }
    }
#endif
}

// Set-id bits that the system clears on a write in place and that the caller cannot put back: the
// run succeeds and says so in a line after "Ausgabe:". The caller's own file whose group the caller
// is not in loses its set-group-id bit (the system drops it again when the owner sets it); another
// user's file loses both.
TEST(OutputInPlace, LostSetIdBitsAreToldAfterTheOutputLine) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX set-id bits";
#else
    REQUIRE_TEST_USER(user);
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string note;
    };
    const Case cases[] = {
        {"own file, a group the caller is not in", user->uid, 54330, 02775,
         "ihr Recht Set-Group-ID verloren: Das System lässt es nur von einem Mitglied der Gruppe „" +
             group_named(54330) + "“ wieder setzen."},
        {"another user's file", 54331, 54331, 06777,
         "ihre Rechte Set-User-ID und Set-Group-ID verloren: Das System lässt sie nur vom Benutzer „" +
             user_named(54331) + "“, dem die Datei gehört, wieder setzen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        set_owner(folder.work_dir(), user->uid, user->gid);
        const fs::path output = folder.work_dir() / "aus.csv";
        write_file(output, OLDER);
        set_owner(output, c.owner, c.group);
        set_mode(output, c.mode);

        const ProcessResult run = folder.run_as(*user, {"plan.csv", "-o", "aus.csv"});

        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(run.out,
                  ok_lines("aus.csv") + "HINWEIS: Die Ausgabedatei „aus.csv“ hat beim Überschreiben " + c.note + "\n");
        EXPECT_EQ(read_file(output), PLAN_SPH);
        EXPECT_EQ(stat_of(output).st_mode & 07777, c.mode & 0777);
    }
#endif
}

// An output many times the size of its input (each record's upper-school area written out with 100
// tutorial groups) waits for its end on the disk, not in memory, where no temporary file beside the
// target takes it: into standard output, and over another user's file in a folder the caller may not
// write. The bound is three times the input and a constant; the output here is some 60 times the
// input.
TEST(OutputMemory, OutputManyTimesTheInputIsNotHeldInMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the peak says nothing here";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the peak says nothing here";
#endif
#endif
#ifdef _WIN32
    GTEST_SKIP() << "a second user (setpriv) and peak memory as wait4 reports it";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    std::string tutorien = "Bereich;Tutorium\r\n", groups = "Q1/Q2";
    for (int i = 0; i < 100; ++i) {
        const std::string group = "Q1-Tutorium" + std::to_string(100 + i);
        tutorien += "Q1/Q2;" + group + "\r\n";
        groups += "," + group;
    }
    tutorien += "E1/E2;E-Tut1\r\nQ3/Q4;Q3a\r\n";
    write_file(folder.tutorien(), tutorien);
    std::string plan = WINSTUPAS_HEADER;
    std::size_t records = 0;
    for (; plan.size() < 1'000'000; ++records) plan += std::to_string(records) + ";MUE;Ma;;R1;Mo;2;A;Q1/Q2\r\n";
    write_file(folder.work_dir() / "plan.csv", plan);
    set_mode(folder.work_dir() / "plan.csv", 0644);
    const fs::path output = owned_file_in_locked_folder(folder, *user);
    // The peak that wait4 reports counts the test's own memory at the fork: the runs come before the
    // expected output is made, and the second before the first one's output is looked at.
    const long bound_kib = static_cast<long>(3 * plan.size() / 1024) + 32 * 1024;
    const ProcessResult in_place = folder.run_as(*user, {"plan.csv", "-o", s(output)});
    EXPECT_LT(in_place.peak_rss_kib, bound_kib) << "over a file beside which no file can be made";
    const ProcessResult piped = folder.run({"plan.csv", "-o", "/dev/stdout"});
    EXPECT_LT(piped.peak_rss_kib, bound_kib) << "into standard output";

    std::string expected = SPH_HEADER;
    for (std::size_t i = 0; i < records; ++i)
        expected += std::to_string(i) + ";Stunde;MUE;M;;R1;Mo;1;A;" + groups + "\r\n";
    EXPECT_EQ(in_place.status, 0) << in_place;
    EXPECT_TRUE(read_file(output) == expected) << "the output differs";
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == expected) << "the output differs: " << piped.out.size() << " bytes";
#endif
}

// A write in place that fails after it began: the older content is partly replaced, so the
// complete new output stays, named with its full path – in the folder of the file that a link leads
// to, or, where no file could be made beside it, in the system's temporary folder.
TEST(OutputInPlace, FailedWriteNamesTheCompleteCopy) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path target = folder.work_dir() / "ziel";
    fs::create_directory(target);
    write_file(target / "echt.csv", OLDER);
    // Group-writable and executable: every bit, beyond what the umask lets a new file have.
    set_mode(target / "echt.csv", 0775);
    fs::create_hard_link(target / "echt.csv", target / "zweit.csv");
    fs::create_symlink("ziel/echt.csv", folder.work_dir() / "aus.csv");
    // The write fails after the first 8 bytes of the old part were written over.
    const auto failing_pwrite = [] {
        setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
        setenv("KALVERO_PWRITE_FAIL", std::to_string(EIO).c_str(), 1);
        setenv("KALVERO_PWRITE_MOST", "8", 1);
        setenv("KALVERO_PWRITE_FAIL_OFFSET", "8", 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    };

    const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, failing_pwrite);

    const std::vector<std::string> kept = leftovers(target);
    ASSERT_EQ(kept.size(), 1u) << run;
    expect_failure(run, "die vollständige neue Ausgabe liegt in „" + s(target / kept.front()) + "“");
    EXPECT_EQ(read_file(target / kept.front()), PLAN_SPH);
    EXPECT_EQ(stat_of(target / kept.front()).st_mode & 07777, 0775u) << "the copy has the file's permissions";
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

TEST(OutputInPlace, FailedWriteFromMemoryLeavesACopyInTheTemporaryFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD and a second user (setpriv)";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path locked = owned_file_in_locked_folder(folder, *user).parent_path();
    const std::string probe = KALVERO_SYNC_PROBE;
    const ProcessResult run = folder.run_shell(
        "LD_PRELOAD='" + probe + "' KALVERO_PWRITE_FAIL=" + std::to_string(EIO) +
        " KALVERO_PWRITE_MOST=8 KALVERO_PWRITE_FAIL_OFFSET=8 setpriv --reuid=" + std::to_string(user->uid) +
        " --regid=" + std::to_string(user->gid) + " --clear-groups \"$KALVERO\" plan.csv -o " + s(locked / "aus.csv"));
    const std::string marker = "die vollständige neue Ausgabe liegt in „";
    const std::size_t at = run.err.find(marker);
    ASSERT_NE(at, std::string::npos) << run;
    const std::string copy =
        run.err.substr(at + marker.size(), run.err.find("“", at + marker.size()) - at - marker.size());
    EXPECT_EQ(fs::path(copy).parent_path(), fs::path("/tmp")) << run;
    EXPECT_EQ(read_file(copy), PLAN_SPH);
    EXPECT_EQ(stat_of(copy).st_mode & 077, 0u) << "the copy of a private timetable must be private";
    fs::remove(copy);
    expect_failure(run, "zum Teil überschrieben");
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"aus.csv"});
#endif
}

#ifndef _WIN32
// The output written over a file with two names (so in place), with the probe library preloaded
// and the given variables set for the program.
ProcessResult run_in_place(const ProgramFolder& folder, std::vector<std::pair<std::string, std::string>> variables,
                           std::chrono::seconds timeout = 60s) {
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "aus.csv", OLDER);
    fs::create_hard_link(folder.work_dir() / "aus.csv", folder.work_dir() / "zweit.csv");
    variables.emplace_back("LD_PRELOAD", KALVERO_SYNC_PROBE);
    variables.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
    return folder.run({"plan.csv", "-o", "aus.csv"}, timeout, [variables] {
        for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    });
}

// A write in place while the probe fails one system call (`variable` names it) with each error of a
// table: where the error lets the write go on, the file gets the output; elsewhere the run fails
// with `failure` and the older file stays whole.
struct InjectedError {
    int error;
    bool written;
};

void expect_each_error(const char* variable, std::initializer_list<InjectedError> cases, const std::string& failure) {
    for (const InjectedError c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        ProgramFolder folder;
        const ProcessResult run = run_in_place(folder, {{variable, std::to_string(c.error)}});
        if (c.written) {
            expect_success(run, 2, "aus.csv");
        } else {
            expect_failure(run, failure);
        }
        EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), c.written ? PLAN_SPH : OLDER);
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
    }
}
#endif

// A file system without locks lets the write go ahead unlocked; any other failure of the lock
// fails the run before the file is touched.
TEST(OutputInPlace, LockFailsTheRunOnlyWhereLocksWork) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    expect_each_error("KALVERO_FLOCK_FAIL",
                      {{ENOLCK, true}, {EOPNOTSUPP, true}, {EINVAL, true}, {EIO, false}, {EACCES, false}},
                      "lässt sich nicht für das Überschreiben sperren");
#endif
}

// A write that takes only part of the bytes is continued where it stopped; one that takes nothing
// and names no error fails the run instead of trying for ever, and the older file stays whole.
TEST(OutputInPlace, ShortWritesGoOnAndAWriteOfNothingFails) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    for (const char* most : {"1", "2", "7"}) {
        SCOPED_TRACE(most);
        ProgramFolder folder;
        expect_success(run_in_place(folder, {{"KALVERO_PWRITE_MOST", most}}), 2, "aus.csv");
        EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), PLAN_SPH);
    }
    ProgramFolder folder;
    const ProcessResult run = run_in_place(folder, {{"KALVERO_PWRITE_MOST", "0"}}, 20s);
    expect_failure(run, "Die ältere Datei ist unverändert");
    EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), OLDER);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

// A write in place whose very first write fails (a full copy-on-write disk needs space even to
// write over the old part) has changed nothing of the older content: the file is cut back to its
// old length where it grew, and the message says it is unchanged rather than partly replaced.
TEST(OutputInPlace, FirstWriteFailingLeavesTheOlderFileUnchanged) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    for (const std::string& older : {OLDER, repeat("ältere Zeile;1;2;3\r\n", 50)}) {
        SCOPED_TRACE(older.size());
        ProgramFolder folder;
        write_file(folder.work_dir() / "plan.csv", PLAN);
        write_file(folder.work_dir() / "aus.csv", older);
        fs::create_hard_link(folder.work_dir() / "aus.csv", folder.work_dir() / "zweit.csv");
        const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [] {
            setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
            setenv("KALVERO_PWRITE_FAIL", std::to_string(ENOSPC).c_str(), 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
        });
        expect_failure(run,
                       "„aus.csv“ kann nicht geschrieben werden: Auf dem Datenträger ist kein Platz mehr. Die "
                       "ältere Datei ist unverändert.");
        EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), older);
        EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
    }
#endif
}

// A file-size limit (ulimit -f) below the new output's size stops a write over the file half-way,
// even over its old part: such a write is refused before the file is touched. Written from memory
// (no file can be made beside it), the older file would otherwise be half new with no copy kept.
TEST(OutputInPlace, FileSizeLimitBelowTheOutputLeavesTheOlderFileWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user (setpriv) and the file-size limit (ulimit -f)";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", plan_of(40));
    const fs::path output = owned_file_in_locked_folder(folder, *user);
    ASSERT_GT(plan_sph_of(40).size(), 1024u);
    const std::string older = repeat("ältere Zeile\r\n", plan_sph_of(40).size() / 10);
    write_file(output, older);
    // The limit counts blocks of 512 bytes: 2 blocks, less than the output.
    const ProcessResult run = folder.run_shell("ulimit -f 2 && exec setpriv --reuid=" + std::to_string(user->uid) +
                                               " --regid=" + std::to_string(user->gid) +
                                               " --clear-groups \"$KALVERO\" plan.csv -o " + s(output));
    expect_failure(run, "ulimit -f). Die ältere Datei ist unverändert.");
    EXPECT_EQ(read_file(output), older);
    EXPECT_EQ(leftovers(output.parent_path()), std::vector<std::string>{});
#endif
}

// The copy that is written over the file cannot be read back, or ends before its size: the run
// fails (and does not wait for the missing bytes), and as the file grows first, the older content
// is still whole.
TEST(OutputInPlace, FailedReadOfTheCopyLeavesTheOlderFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    expect_each_error("KALVERO_PREAD_FAIL", {{EIO, false}, {0, false}}, "Die ältere Datei ist unverändert");
#endif
}

// Flushing the file to the disk fails: the run fails and the older file stays whole. Where the
// system cannot flush what it holds (EINVAL: a pipe or a device; EROFS), there is nothing to flush.
TEST(OutputInPlace, FailedFlushFailsTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    expect_each_error("KALVERO_FSYNC_FAIL", {{EIO, false}, {ENOSPC, false}, {EINVAL, true}, {EROFS, true}},
                      "Die ältere Datei ist unverändert");
#endif
}

// A network share may report a failed write only when the file is closed: the run fails and names
// the complete copy. An interrupted close has closed the file (Linux) and is no failure.
TEST(OutputInPlace, ErrorReportedAtCloseFailsTheRun) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    {
        ProgramFolder folder;
        const fs::path target = fs::canonical(folder.work_dir()) / "aus.csv";
        const ProcessResult run =
            run_in_place(folder, {{"KALVERO_CLOSE_FAIL", std::to_string(EIO)}, {"KALVERO_CLOSE_FAIL_FILE", s(target)}});
        const std::vector<std::string> kept = leftovers(folder.work_dir());
        ASSERT_EQ(kept.size(), 1u) << run;
        expect_failure(run,
                       "zum Teil überschrieben worden; die vollständige neue Ausgabe liegt in „" + kept.front() + "“");
        EXPECT_EQ(read_file(folder.work_dir() / kept.front()), PLAN_SPH);
    }
    ProgramFolder folder;
    const fs::path target = fs::canonical(folder.work_dir()) / "aus.csv";
    const ProcessResult run =
        run_in_place(folder, {{"KALVERO_CLOSE_FAIL", std::to_string(EINTR)}, {"KALVERO_CLOSE_FAIL_FILE", s(target)}});
    expect_success(run, 2, "aus.csv");
    EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), PLAN_SPH);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});
#endif
}

// ---------------------------------------------------------------------------------------------
// Each way on the file systems a school's computers have: loop-mounted images of ext2 (no space
// reservation), ext4, vfat (no hard links, no owners) and btrfs (copy-on-write: writing over a file
// needs new space), filled so that the disk runs full during the write.

struct FileSystemCase {
    const char* type;
    std::size_t megabytes;
    bool hard_links;
    bool owners;
    bool copy_on_write;
};

std::ostream& operator<<(std::ostream& os, const FileSystemCase& c) { return os << c.type; }

const FileSystemCase FILE_SYSTEMS[] = {
    {"ext2", 32, true, true, false},
    {"ext4", 32, true, true, false},
    {"vfat", 32, false, false, false},
    {"btrfs", 128, true, true, true},
};

#ifndef _WIN32
// What a run that met a full disk may leave: the older content whole, or the new output whole, or a
// named complete copy of the new output. Where the file system reserves or grows before overwriting
// (all but copy-on-write), only the first.
void expect_one_output_whole(const ProcessResult& run, const fs::path& target, const std::string& older,
                             const std::string& newer, bool copy_on_write) {
    const std::string now = read_file(target);
    if (run.status == 0) {
        EXPECT_EQ(now, newer) << run;
        return;
    }
    expect_failure(run, "");
    if (!copy_on_write) {
        EXPECT_EQ(now, older) << run;
        EXPECT_NE(run.err.find("Auf dem Datenträger ist kein Platz mehr"), std::string::npos) << run;
        EXPECT_EQ(leftovers(target.parent_path()), std::vector<std::string>{});
        return;
    }
    const std::string marker = "die vollständige neue Ausgabe liegt in „";
    const std::size_t at = run.err.find(marker);
    if (now == older || now == newer) return;
    ASSERT_NE(at, std::string::npos) << "neither output whole, and no copy named\n" << run;
    const std::size_t begin = at + marker.size();
    const fs::path copy = run.err.substr(begin, run.err.find("“", begin) - begin);
    EXPECT_EQ(read_file(copy), newer) << run;
    fs::remove(copy);
}
#endif

// Each test on an image of the case's file system, mounted at platte/ beside the program's work
// folder; a test is skipped where the image cannot be made or mounted here.
class OnFileSystem : public ::testing::TestWithParam<FileSystemCase> {
#ifndef _WIN32
protected:
    void SetUp() override {
        image_.emplace(GetParam().type, GetParam().megabytes, folder.root() / "platte.img", disk);
        if (!image_->mounted()) GTEST_SKIP() << image_->why_not();
    }

    ProgramFolder folder;
    const fs::path disk = folder.root() / "platte";

private:
    std::optional<LoopImage> image_;
#endif
};

TEST_P(OnFileSystem, EveryWayWritesTheOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "loop-mounted file-system images exist only on Linux";
#else
    const FileSystemCase& c = GetParam();
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path output = disk / "aus.csv";

    expect_success(folder.run({"plan.csv", "-o", s(output)}), 2, s(output));  // a new file
    EXPECT_EQ(read_file(output), PLAN_SPH);
    write_file(output, OLDER);
    expect_success(folder.run({"plan.csv", "-o", s(output)}), 2, s(output));  // replaced by rename
    EXPECT_EQ(read_file(output), PLAN_SPH);
    if (c.hard_links) {
        write_file(output, OLDER);
        fs::create_hard_link(output, disk / "zweit.csv");
        expect_success(folder.run({"plan.csv", "-o", s(output)}), 2, s(output));  // in place
        EXPECT_EQ(read_file(disk / "zweit.csv"), PLAN_SPH);
        EXPECT_TRUE(fs::equivalent(output, disk / "zweit.csv"));
    }
    EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
#endif
}

TEST_P(OnFileSystem, FullDiskLeavesOneOutputWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "loop-mounted file-system images exist only on Linux";
#else
    const FileSystemCase& c = GetParam();
    write_file(folder.work_dir() / "plan.csv", plan_of(100000));
    const std::string newer = plan_sph_of(100000);  // some 4 MB
    const fs::path output = disk / "aus.csv";
    struct Scenario {
        const char* name;
        std::string older;
        bool hard_linked;
        std::uint64_t free_bytes;
    };
    const Scenario scenarios[] = {
        // No room for the temporary file: the rename way fails before the file is touched.
        {"by rename", plan_sph_of(10000, "ALT"), false, 1u << 20},
        // Room for the temporary file, not for growing the file in place.
        {"in place, growing", plan_sph_of(10000, "ALT"), true, 6u << 20},
        // The same size: in place, only a copy-on-write file system needs new space.
        {"in place, same size", plan_sph_of(100000, "ALT"), true, 6u << 20},
    };
    for (const Scenario& scenario : scenarios) {
        if (scenario.hard_linked && !c.hard_links) continue;
        SCOPED_TRACE(scenario.name);
        for (const std::string& name : names_in(disk)) fs::remove_all(disk / name);
        write_file(output, scenario.older);
        if (scenario.hard_linked) fs::create_hard_link(output, disk / "zweit.csv");
        fill_leaving(disk, "fuellung", scenario.free_bytes);

        const ProcessResult run = folder.run({"plan.csv", "-o", s(output)});

        expect_one_output_whole(run, output, scenario.older, newer, c.copy_on_write);
    }
#endif
}

// The file behind standard output (">> log.csv") on a disk that runs full: the log keeps exactly
// what it held, and the message says so.
TEST_P(OnFileSystem, AppendToAFullDiskLeavesTheLogAsItWas) {
#ifdef _WIN32
    GTEST_SKIP() << "loop-mounted file-system images exist only on Linux";
#else
    write_file(folder.work_dir() / "plan.csv", plan_of(100000));  // some 4 MB of output
    const fs::path log = disk / "log.csv";
    write_file(log, OLDER);
    fill_leaving(disk, "fuellung", 1u << 20);

    const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o /dev/stdout >> " + s(log));

    expect_failure(run, "Die Datei ist unverändert.");
    EXPECT_EQ(read_file(log), OLDER);
#endif
}

// No file can be made beside the output (a folder the caller may not write): the output waits in
// memory, and the file grows before it is overwritten – or, on a copy-on-write file system, a copy
// goes to the temporary folder first.
TEST_P(OnFileSystem, FullDiskWithoutATemporaryFileLeavesOneOutputWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "loop-mounted file-system images exist only on Linux";
#else
    const FileSystemCase& c = GetParam();
    if (!c.owners) GTEST_SKIP() << c.type << " has no owners: every user may write every folder there";
    REQUIRE_TEST_USER(user);
    write_file(folder.work_dir() / "plan.csv", plan_of(100000));
    const fs::path locked = locked_folder(disk, "gesperrt");
    // Smaller than the new output (the file must grow), and of the same size (only a copy-on-write
    // file system needs new space).
    for (const std::size_t records : {10000u, 100000u}) {
        SCOPED_TRACE(records);
        fs::remove(disk / "fuellung");
        const std::string older = plan_sph_of(records, "ALT");
        write_file(locked / "aus.csv", older);
        set_owner(locked / "aus.csv", user->uid, user->gid);
        fill_leaving(disk, "fuellung", 2u << 20);

        const ProcessResult run = folder.run_as(*user, {"plan.csv", "-o", s(locked / "aus.csv")});

        expect_one_output_whole(run, locked / "aus.csv", older, plan_sph_of(100000), c.copy_on_write);
    }
#endif
}

// Where writing over a file needs new space (copy-on-write), the output waiting in memory is first
// copied whole to the temporary folder and flushed there, before the file is touched; elsewhere no
// copy is made.
TEST_P(OnFileSystem, OutputFromMemoryIsCopiedFirstOnlyWhereOverwritingNeedsSpace) {
#ifdef _WIN32
    GTEST_SKIP() << "loop-mounted file-system images exist only on Linux";
#else
    const FileSystemCase& c = GetParam();
    if (!c.owners) GTEST_SKIP() << c.type << " has no owners: every user may write every folder there";
    REQUIRE_TEST_USER(user);
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const fs::path locked = locked_folder(disk, "gesperrt");
    write_file(locked / "aus.csv", OLDER);
    set_owner(locked / "aus.csv", user->uid, user->gid);
    const fs::path log = folder.work_dir() / "sync.log";
    write_file(log, "");
    set_mode(log, 0666);

    const ProcessResult run =
        folder.run_shell("KALVERO_SYNC_LOG='" + s(log) + "' LD_PRELOAD='" + KALVERO_SYNC_PROBE +
                         "' setpriv --reuid=" + std::to_string(user->uid) + " --regid=" + std::to_string(user->gid) +
                         " --clear-groups \"$KALVERO\" plan.csv -o " + s(locked / "aus.csv"));

    expect_success(run, 2, s(locked / "aus.csv"));
    EXPECT_EQ(read_file(locked / "aus.csv"), PLAN_SPH);
    const std::string calls = read_file(log);
    const std::size_t copy_flushed = calls.find("fsync /tmp/.kalvero-");
    const std::size_t file_flushed = calls.find("fsync " + s(fs::canonical(locked / "aus.csv")) + "\n");
    EXPECT_NE(file_flushed, std::string::npos) << calls;
    if (c.copy_on_write) {
        EXPECT_LT(copy_flushed, file_flushed) << calls;
        const std::size_t name = calls.find("/tmp/", copy_flushed);
        const fs::path copy = calls.substr(name, calls.find('\n', name) - name);
        EXPECT_FALSE(fs::exists(copy)) << copy << ": the copy stays only when it is needed";
    } else {
        EXPECT_EQ(copy_flushed, std::string::npos) << calls;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Cli, OnFileSystem, ::testing::ValuesIn(FILE_SYSTEMS),
                         [](const ::testing::TestParamInfo<FileSystemCase>& param_info) {
                             return std::string(param_info.param.type);
                         });

TEST(OutputNames, NamesUpToTheLimitOf255Bytes) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    for (const std::size_t length : {241u, 250u, 255u}) {
        const std::string name = repeat("a", length - 4) + ".csv";
        SCOPED_TRACE(length);
        expect_success(folder.run({"plan.csv", "-o", name}), 2, name);  // a new file
        write_file(folder.work_dir() / name, OLDER);
        expect_success(folder.run({"plan.csv", "-o", name}), 2, name);  // replacing one
        EXPECT_EQ(read_file(folder.work_dir() / name), PLAN_SPH);
        fs::remove(folder.work_dir() / name);
    }
    EXPECT_EQ(names_in(folder.work_dir()), std::vector<std::string>{"plan.csv"});
}

TEST(OutputNames, DashIsAFileNamedDash) {
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    expect_success(folder.run({"plan.csv", "-o", "-"}), 2, "-");
    EXPECT_EQ(read_file(folder.work_dir() / "-"), PLAN_SPH);
}

TEST(OutputMessages, FolderWithoutSearchPermissionIsNamed) {
#ifdef _WIN32
    GTEST_SKIP() << "a second user without privileges (setpriv) and POSIX owners and mode bits";
#else
    REQUIRE_TEST_USER(user);
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    fs::create_directories(folder.work_dir() / "zu" / "unter");
    set_mode(folder.work_dir() / "zu", 0700);
    expect_failure(folder.run_as(*user, {"plan.csv", "-o", "zu/unter/aus.csv"}),
                   "Der Ordner „zu“ ist nicht zugänglich (Keine Berechtigung)");
#endif
}

// ---------------------------------------------------------------------------------------------
// What another user or program puts at the derived name: a hard link, a FIFO, a lock.

TEST(OutputDerivedName, TheAdministratorWritesIntoNoHardLinkToASystemFile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners and hard links made by root";
#else
    REQUIRE_TEST_USER(user);
    if (::geteuid() != 0) GTEST_SKIP() << "only root may link another user's file into a teacher's folder";
    ProgramFolder folder;
    const fs::path w2 = folder.work_dir() / "w2";
    fs::create_directory(w2);
    write_file(w2 / "plan.csv", PLAN);
    set_owner(w2, user->uid, user->gid);
    set_owner(w2 / "plan.csv", user->uid, user->gid);
    // A file only root may write, with a second name at the name derived from the teacher's input.
    const fs::path system_file = folder.root() / "geheim";
    write_file(system_file, OLDER);
    set_mode(system_file, 0600);
    fs::create_hard_link(system_file, w2 / "plan_SPH.csv");

    expect_failure(folder.run({"w2/plan.csv"}), "dürfte der Besitzer des Ordners selbst nicht beschreiben");
    EXPECT_EQ(read_file(system_file), OLDER);
    EXPECT_EQ(leftovers(w2), std::vector<std::string>{});

    // Named by the administrator, the same file is written: that is what was asked for.
    expect_success(folder.run({"w2/plan.csv", "-o", "w2/plan_SPH.csv"}), 2, "w2/plan_SPH.csv");
    EXPECT_EQ(read_file(system_file), PLAN_SPH);
#endif
}

TEST(OutputDerivedName, AFifoThereIsRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs exist only on POSIX systems";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    ASSERT_EQ(::mkfifo((folder.work_dir() / "plan_SPH.csv").c_str(), 0644), 0);
    // Without the refusal the run would wait for a reader until the timeout kills it.
    expect_failure(folder.run({"plan.csv"}, std::chrono::seconds(30)),
                   "Unter dem aus der Eingabe abgeleiteten Namen liegt keine gewöhnliche Datei");
    // Named with -o, a FIFO takes the output where a program reads from it, and is refused at once
    // where none does.
    expect_failure(folder.run({"plan.csv", "-o", "plan_SPH.csv"}, std::chrono::seconds(30)),
                   "Das ist eine Pipe (FIFO), aus der gerade kein Programm liest.");
    // The shell holds the FIFO open for reading (and writing, so that the open does not wait) and
    // reads what the run wrote into it.
    const ProcessResult read =
        folder.run_shell("exec 8<>plan_SPH.csv && \"$KALVERO\" plan.csv -o plan_SPH.csv && head -c " +
                             std::to_string(PLAN_SPH.size()) + " <&8 > gelesen.csv",
                         std::chrono::seconds(30));
    EXPECT_EQ(read.status, 0) << read;
    EXPECT_EQ(read_file(folder.work_dir() / "gelesen.csv"), PLAN_SPH);
#endif
}

// Another program holds a lock on a file that is written in place (a second hard link): the run
// says what it waits for, takes the lock once it is free, and gives up after ten seconds.
TEST(OutputDerivedName, ALockHeldByAnotherProgramIsWaitedForAndTold) {
#ifdef _WIN32
    GTEST_SKIP() << "flock(1) and a POSIX shell";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "plan_SPH.csv", OLDER);
    fs::create_hard_link(folder.work_dir() / "plan_SPH.csv", folder.work_dir() / "zweit.csv");
    const std::string waiting = "Warte auf „plan_SPH.csv“, die ein anderes Programm geöffnet hält …\n";
    // A shell holds a shared lock until the run has ended (its descriptor 9), or for one second after
    // it has taken it.
    const ProcessResult held =
        folder.run_shell("exec 9<plan_SPH.csv && flock -s 9 && \"$KALVERO\" plan.csv", std::chrono::seconds(60));
    EXPECT_EQ(held.status, 1) << held;
    EXPECT_EQ(held.err, waiting +
                            "FEHLER: Die Ausgabedatei „plan_SPH.csv“ kann nicht geschrieben werden: Ein anderes "
                            "Programm hält die Datei seit 10 Sekunden geöffnet und gesperrt. Bitte das andere "
                            "Programm schließen und es erneut versuchen. Die ältere Datei ist unverändert.\n");
    EXPECT_EQ(read_file(folder.work_dir() / "plan_SPH.csv"), OLDER);
    EXPECT_EQ(leftovers(folder.work_dir()), std::vector<std::string>{});

    const ProcessResult freed = folder.run_shell(
        "(exec 9<plan_SPH.csv && flock -s 9 && : > gesperrt && sleep 1) & "
        "while [ ! -e gesperrt ]; do sleep 0.05; done; \"$KALVERO\" plan.csv; status=$?; wait; exit $status",
        std::chrono::seconds(60));
    EXPECT_EQ(freed.status, 0) << freed;
    EXPECT_EQ(freed.err, waiting);
    EXPECT_EQ(read_file(folder.work_dir() / "zweit.csv"), PLAN_SPH);
#endif
}

// With a temporary folder that takes no file, output held back for standard output stays in memory
// only up to a bound: an output of some 48 MB fails at once instead.
TEST(OutputMemory, OutputThatNoTemporaryFileTakesFailsBeforeItFillsTheMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "mount namespaces (unshare) exist only on Linux";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "only root may mount a read-only /tmp in a namespace of its own";
    ProgramFolder folder;
    std::string tutorien = "Bereich;Tutorium\r\n";
    for (int i = 0; i < 100; ++i) tutorien += "Q1/Q2;Q1-Tutorium" + std::to_string(100 + i) + "\r\n";
    write_file(folder.tutorien(), tutorien + "E1/E2;E-Tut1\r\nQ3/Q4;Q3a\r\n");
    std::string plan = WINSTUPAS_HEADER;
    for (std::size_t records = 0; plan.size() < 1'000'000; ++records)
        plan += std::to_string(records) + ";MUE;Ma;;R1;Mo;2;A;Q1/Q2\r\n";
    write_file(folder.work_dir() / "plan.csv", plan);
    const ProcessResult run = folder.run_shell(
        "unshare -m sh -c 'mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && exec \"$KALVERO\" plan.csv "
        "-o /dev/stdout' > ausgabe.csv");
    if (run.err.find("unshare") != std::string::npos || run.err.find("mount") != std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << run.err;
    expect_failure(run,
                   "Die Ausgabe wird größer als 16 MiB; so viel hält das Programm nicht im Arbeitsspeicher "
                   "zurück, und im Ordner „/tmp“ ließ sie sich nicht zwischenspeichern");
    // The peak memory is not compared here: wait4 counts the test's own memory at the fork, which
    // is larger than the bound by the time this test runs; it is measured apart, with /usr/bin/time.
    EXPECT_EQ(read_file(folder.work_dir() / "ausgabe.csv"), "");
#endif
}

// ---------------------------------------------------------------------------------------------
// Durable writes: the file, and after a rename its folder, reach the disk before "OK".

TEST(OutputDurable, FileAndFolderAreFlushedAroundTheRename) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "aus.csv", OLDER);
    const fs::path log = folder.root() / "sync.log";
    const std::string log_path = log.string();
    const ProcessResult run = folder.run({"plan.csv", "-o", "aus.csv"}, 60s, [log_path] {
        setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
        setenv("KALVERO_SYNC_LOG", log_path.c_str(), 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    });
    expect_success(run, 2, "aus.csv");
    const std::string work = folder.work_dir().string();
    const std::string calls = read_file(log);
    const std::size_t file_flushed = calls.find("fsync " + work + "/.kalvero-");
    const std::size_t renamed = calls.find("rename aus.csv\n");
    const std::size_t folder_flushed = calls.find("fsync " + work + "\n");
    EXPECT_NE(file_flushed, std::string::npos) << calls;
    EXPECT_NE(renamed, std::string::npos) << calls;
    EXPECT_NE(folder_flushed, std::string::npos) << calls;
    EXPECT_LT(file_flushed, renamed) << calls;
    EXPECT_LT(renamed, folder_flushed) << calls;
#endif
}

// A link to a file that does not exist yet: the system creates the file where the link points, and
// that folder is flushed after the rename as any other.
TEST(OutputDurable, FileCreatedThroughADanglingLinkIsFlushedWithItsFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "a library preloaded with LD_PRELOAD: Windows has no preloading";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    fs::create_directory(folder.work_dir() / "ziel");
    fs::create_symlink("ziel/neu.csv", folder.work_dir() / "neu.csv");
    const fs::path log = folder.root() / "sync.log";
    const std::string log_path = log.string();
    const ProcessResult run = folder.run({"plan.csv", "-o", "neu.csv"}, 60s, [log_path] {
        setenv("LD_PRELOAD", KALVERO_SYNC_PROBE, 1);
        setenv("KALVERO_SYNC_LOG", log_path.c_str(), 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    });
    expect_success(run, 2, "neu.csv");
    EXPECT_EQ(read_file(folder.work_dir() / "ziel" / "neu.csv"), PLAN_SPH);
    const std::string calls = read_file(log);
    EXPECT_NE(calls.find("fsync " + s(folder.work_dir() / "ziel") + "\n"), std::string::npos) << calls;
#endif
}

// ---------------------------------------------------------------------------------------------
// Descriptors named as output files, and the console lines.

// Standard output is recognised by what it is (device and inode), whatever name leads to it: the
// records go into it as the shell opened it, and the console lines go to standard error.
TEST(OutputDescriptors, StandardOutputUnderAnyNameTakesOnlyTheRecords) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/stdout, /proc and the redirections of a POSIX shell";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    fs::create_symlink("/dev/stdout", folder.work_dir() / "verweis.csv");
    const std::string up = repeat("../", 40);
    const std::vector<std::string> names = {
        "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1", up + "dev/stdout", "verweis.csv"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const std::string redirection : {" | cat > daten.txt", " > daten.txt"}) {
            SCOPED_TRACE(redirection);
            const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o " + name + redirection);
            EXPECT_EQ(run.status, 0) << run;
            EXPECT_EQ(read_file(folder.work_dir() / "daten.txt"), PLAN_SPH);
            EXPECT_EQ(run.err, ok_lines(name));
            EXPECT_EQ(names_in(folder.work_dir()), (std::vector<std::string>{"daten.txt", "plan.csv", "verweis.csv"}));
        }
    }
    // The file that standard output was redirected to, named as the output.
    const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o daten.txt > daten.txt");
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(read_file(folder.work_dir() / "daten.txt"), PLAN_SPH);
    EXPECT_EQ(run.err, ok_lines("daten.txt"));
#endif
}

// Standard error named as the output takes the records; the console lines stay on standard output.
TEST(OutputDescriptors, StandardErrorNamedTakesTheRecords) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/stderr and the redirections of a POSIX shell";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    for (const std::string name : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"}) {
        SCOPED_TRACE(name);
        const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o " + name + " 2> fehler.txt");
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(read_file(folder.work_dir() / "fehler.txt"), PLAN_SPH);
        EXPECT_EQ(run.out, ok_lines(name));
    }
#endif
}

// Another file than standard output is written as a file, even on the same file system: only the
// device and the inode together make standard output.
// Standard input is the reading end of a pipe (its flags are those of reading and nothing else):
// it cannot take the output.
TEST(OutputDescriptors, ReadingEndOfAPipeIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/stdin exists only on POSIX systems";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    const ProcessResult run = folder.run_shell("echo x | \"$KALVERO\" plan.csv -o /dev/stdin");
    expect_failure(run,
                   "„/dev/stdin“ kann nicht geschrieben werden: Die Standardeingabe ist nicht zum Schreiben geöffnet");
    EXPECT_EQ(names_in(folder.work_dir()), std::vector<std::string>{"plan.csv"});
#endif
}

TEST(OutputDescriptors, AnotherFileBesideStandardOutputIsAFile) {
#ifdef _WIN32
    GTEST_SKIP() << "the redirections of a POSIX shell";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "aus.csv", OLDER);
    const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o aus.csv > konsole.txt");
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(read_file(folder.work_dir() / "aus.csv"), PLAN_SPH);
    EXPECT_EQ(read_file(folder.work_dir() / "konsole.txt"), ok_lines("aus.csv"));

    // The file standard error was opened on for appending is standard error: the records are
    // appended there, and the console lines stay on standard output.
    write_file(folder.work_dir() / "fehler.txt", OLDER);
    const ProcessResult appended = folder.run_shell("\"$KALVERO\" plan.csv -o fehler.txt 2>> fehler.txt");
    EXPECT_EQ(appended.status, 0) << appended;
    EXPECT_EQ(appended.out, ok_lines("fehler.txt"));
    EXPECT_EQ(read_file(folder.work_dir() / "fehler.txt"), OLDER + PLAN_SPH);
#endif
}

TEST(OutputDescriptors, AppendsWhereTheShellOpenedForAppending) {
#ifdef _WIN32
    GTEST_SKIP() << "/dev/stdout, /dev/fd and the redirections of a POSIX shell";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", PLAN);
    write_file(folder.work_dir() / "falsch.csv", PLAN + "3;MUE;Ma;;R1;Mo;16;;G5\r\n");
    fs::create_symlink("/dev/stdout", folder.work_dir() / "verweis.csv");
    const std::string earlier = "frühere Zeile\n";
    write_file(folder.work_dir() / "log.txt", earlier);
    std::string expected = earlier;
    for (const std::string name : {"/dev/stdout", "/proc/thread-self/fd/1", "verweis.csv"}) {
        SCOPED_TRACE(name);
        const ProcessResult run = folder.run_shell("\"$KALVERO\" plan.csv -o " + name + " >> log.txt");
        EXPECT_EQ(run.status, 0) << run;
        expected += PLAN_SPH;
        EXPECT_EQ(read_file(folder.work_dir() / "log.txt"), expected);
    }

    // Descriptors above 2 by their number: 5, and 10 (a number with a zero digit).
    for (const int number : {5, 10}) {
        SCOPED_TRACE(number);
        const fs::path log = folder.work_dir() / ("log" + std::to_string(number) + ".txt");
        write_file(log, earlier);
        const std::string name = "/dev/fd/" + std::to_string(number);
        const auto open_log = [log, number] {
            const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0 || dup2(fd, number) < 0) _exit(126);
        };
        ProcessResult run = folder.run({"plan.csv", "-o", name}, 60s, open_log);
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(run.out, ok_lines(name));
        EXPECT_EQ(read_file(log), earlier + PLAN_SPH);
        // A failed run writes nothing into the descriptor.
        run = folder.run({"falsch.csv", "-o", name}, 60s, open_log);
        EXPECT_EQ(run.status, 1) << run;
        EXPECT_EQ(read_file(log), earlier + PLAN_SPH);
    }
    EXPECT_EQ(names_in(folder.work_dir()),
              (std::vector<std::string>{"falsch.csv", "log.txt", "log10.txt", "log5.txt", "plan.csv", "verweis.csv"}));
#endif
}

// Appended behind what a file holds, an output that the file-size limit (ulimit -f) would cut off
// is refused before a byte is written: the log keeps no half export.
TEST(OutputDescriptors, AnAppendBeyondTheFileSizeLimitWritesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "the file-size limit (ulimit -f) and the redirections of a POSIX shell";
#else
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", plan_of(40));
    const std::string output = plan_sph_of(40);
    ASSERT_GT(output.size(), 512u);
    // The limit counts blocks of 512 bytes: room for the output alone, not behind the earlier lines.
    const std::size_t blocks = output.size() / 512 + 1;
    const std::string earlier(output.size(), 'x');
    write_file(folder.work_dir() / "log.txt", earlier);

    const ProcessResult run =
        folder.run_shell("ulimit -f " + std::to_string(blocks) + " && \"$KALVERO\" plan.csv -o /dev/stdout >> log.txt");

    expect_failure(run, "Die neue Ausgabe ist " + std::to_string(output.size()) + " Bytes groß und käme hinter die " +
                            std::to_string(earlier.size()) + " Bytes, die schon in der Datei stehen; das System " +
                            "erlaubt diesem Programm nur Dateien bis " + std::to_string(blocks * 512) +
                            " Bytes zu schreiben (Begrenzung der Dateigröße, ulimit -f). Die Datei ist unverändert.");
    EXPECT_EQ(read_file(folder.work_dir() / "log.txt"), earlier);

    write_file(folder.work_dir() / "log.txt", "");
    const ProcessResult fits =
        folder.run_shell("ulimit -f " + std::to_string(blocks) + " && \"$KALVERO\" plan.csv -o /dev/stdout >> log.txt");
    EXPECT_EQ(fits.status, 0) << fits;
    EXPECT_EQ(read_file(folder.work_dir() / "log.txt"), output);
#endif
}

}  // namespace
