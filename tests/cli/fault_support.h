#pragma once

// What the fault tests share: the small export they convert, the checks of a failed and of a
// successful run, snapshots of folders and, on POSIX systems, owners, modes, mounts and loop-mounted
// file-system images.
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kalvero::test::fault {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A small valid export and its SPH form with the shipped mapping files (Ma → M, De → D).
inline const std::string PLAN = WINSTUPAS_HEADER +
                                "1;MUE;Ma;;R101;Mo;2;A;G5\r\n"
                                "2;SCH;De;;R102;Di;4;;R7b\r\n";
inline const std::string PLAN_SPH = SPH_HEADER +
                                    "1;Stunde;MUE;M;;R101;Mo;1;A;05G\r\n"
                                    "2;Pausenaufsicht;SCH;D;;R102;Di;2/3;;07Rb\r\n";

// The tutorial groups that the tests which expand upper-school areas write for themselves.
inline const std::string TUTORIEN_FIXED =
    "Bereich;Tutorium\r\nE1/E2;E-Tut1\r\nE1/E2;E-Tut2\r\nQ1/Q2;Q1a\r\n"
    "Q3/Q4;Q3a\r\nQ3/Q4;Q3b\r\n";

// The content of an older output file that a run must keep or replace.
inline const std::string OLDER = "ältere Ausgabe\r\n";

std::string repeat(std::string_view piece, std::size_t times);
std::string lower(std::string s);
inline std::string s(const fs::path& p) { return p.string(); }

/// An export of `records` records with the given teacher, and its SPH form.
std::string plan_of(std::size_t records, std::string_view teacher = "MUE");
std::string plan_sph_of(std::size_t records, std::string_view teacher = "MUE");

/// An export big enough that its conversion takes a while (some 60 MB).
const std::string& big_plan();

// The names in one folder, sorted.
std::vector<std::string> names_in(const fs::path& folder);

// Everything in one folder (not recursive): name → file content, or a marker for other kinds.
std::map<std::string, std::string> snapshot(const fs::path& folder);

// The failure as the command line must report it: status 1, nothing on standard output, one
// message on standard error that starts with "FEHLER: ", is German and contains `part`.
void expect_failure(const ProcessResult& run, std::string_view part);

void expect_success(const ProcessResult& run, std::size_t count, const std::string& output_shown,
                    std::size_t warnings = 0);

/// The console lines of a successful run of PLAN.
inline std::string ok_lines(const std::string& shown) {
    return "OK: 2 Datensätze konvertiert.\nAusgabe: " + shown + "\n";
}

// ---------------------------------------------------------------------------------------------
// Runs that cannot succeed, one row each. The work folder holds plan.csv (PLAN) and an older output
// plan_SPH.csv; it and the program folder must look the same afterwards.

struct FailureCase {
    const char* name;
    // Why the case cannot exist on Windows (it is skipped there), or null.
    const char* posix_only = nullptr;
    // What plan.csv holds instead of PLAN.
    std::optional<std::string> plan = std::nullopt;
    // Makes what the case needs besides; POSIX_ONLY(…) around it where it needs a POSIX system.
    std::function<void(const ProgramFolder&)> prepare = nullptr;
    // The arguments of the run: a relative path is taken in the work folder.
    std::vector<std::string> args = {"plan.csv"};
    // A part of the message (compared without regard to case).
    std::string message_part;
};

// The preparation of a case that needs what only a POSIX system has: on Windows, where the case is
// skipped, it is not even compiled.
#ifdef _WIN32
#define POSIX_ONLY(...) nullptr
#else
#define POSIX_ONLY(...) __VA_ARGS__
#endif

inline std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

/// Runs the case and checks that it fails as it must and leaves every file as it was.
void check_failing_run(const FailureCase& c);

inline std::string case_name(const ::testing::TestParamInfo<FailureCase>& param_info) {
    return std::string(param_info.param.name);
}

#ifndef _WIN32
// ---------------------------------------------------------------------------------------------
// POSIX: owners, modes, users, mounts.

// The temporary files of the output that a run left in a folder.
std::vector<std::string> leftovers(const fs::path& folder);

struct stat stat_of(const fs::path& path);
void set_owner(const fs::path& path, uid_t uid, gid_t gid);
void set_mode(const fs::path& path, mode_t mode);

// The user the case needs, or a skip with the reason.
#define REQUIRE_TEST_USER(user)                                          \
    std::string why_no_user;                                             \
    const std::optional<TestUser> user = unprivileged_user(why_no_user); \
    if (!user) GTEST_SKIP() << why_no_user

// A folder in `parent` the test user may enter and read but not write (as long as root owns it).
fs::path locked_folder(const fs::path& parent, const char* name);

// gesperrt/aus.csv in the work folder with the older content, owned by `user` in a folder the user
// may not write: no temporary file can be made beside it.
fs::path owned_file_in_locked_folder(const ProgramFolder& folder, const TestUser& user);

// Switches one of the system's protections in /proc/sys/fs (protected_symlinks,
// protected_regular) on for one test (root may), at least at `level`, and back to what it was
// afterwards.
class SystemProtection {
public:
    explicit SystemProtection(const char* name, int level = 1);
    ~SystemProtection();
    SystemProtection(const SystemProtection&) = delete;
    SystemProtection& operator=(const SystemProtection&) = delete;
    bool on() const noexcept { return on_; }

private:
    std::string setting_;
    int before_ = -1;
    bool on_ = false;
    bool changed_ = false;
};

// Unmounts at the end of the scope.
class Mount {
public:
    Mount(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* options);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const noexcept { return mounted_; }
    std::string why_not() const;

private:
    fs::path target_;
    bool mounted_;
    int error_;
};

/// A file-system image of `megabytes` made by mkfs.`type`, attached to a loop device and mounted
/// at `mount_point`; detached and removed at the end. `why_not()` says why it could not be made
/// (not root, no loop device, no mkfs for the type).
class LoopImage {
public:
    LoopImage(const std::string& type, std::size_t megabytes, const fs::path& image, const fs::path& mount_point);
    ~LoopImage();
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;
    bool mounted() const noexcept { return mounted_; }
    const std::string& why_not() const noexcept { return why_not_; }

private:
    fs::path image_;
    fs::path mount_point_;
    std::string device_;
    bool mounted_ = false;
    std::string why_not_;
};

/// Fills the file system of `folder` with a file named `name` until it is full, then frees bytes
/// again until about `free_bytes` are free.
void fill_leaving(const fs::path& folder, const std::string& name, std::uint64_t free_bytes);
#endif

}  // namespace kalvero::test::fault
