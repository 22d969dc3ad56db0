/*
 * Builds the inputs of the fault tests, runs the program on them and judges the result, and on
 * POSIX changes owners, modes and mounts. The path through it is check_failing_run: fill a fresh
 * program folder, let the case prepare it, take snapshots, run, then compare message, folders and
 * memory use. The snapshots must lie between preparation and run, or the preparation itself would
 * count as a change. The classes for settings, mounts and loop images undo their work in their
 * destructors and report a refused mount through a query, so that a test can skip.
 */
#include "tests/cli/fault_support.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace kalvero::test::fault {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, and a UTF-8 byte such as 0xC3 is negative
    // where char is signed; hence the unsigned parameter. In the C locale bytes above 0x7F stay as
    // they are, so umlauts must match exactly.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string plan_of(std::size_t records, std::string_view teacher) {
    std::string text = WINSTUPAS_HEADER;
    for (std::size_t i = 0; i < records; ++i)
        text.append(std::to_string(i)).append(";").append(teacher).append(";Ma;;R101;Mo;2;A;G5\r\n");
    return text;
}

// The counterpart of plan_of for equal arguments: Ma becomes M, slot 2 becomes 1 and G5 becomes
// 05G. The two record texts have to change together. Zero records give the header alone.
std::string plan_sph_of(std::size_t records, std::string_view teacher) {
    std::string text = SPH_HEADER;
    for (std::size_t i = 0; i < records; ++i)
        text.append(std::to_string(i)).append(";Stunde;").append(teacher).append(";M;;R101;Mo;1;A;05G\r\n");
    return text;
}

const std::string& big_plan() {
    static const std::string plan = plan_of(1500000);
    return plan;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Links are tested first because is_regular_file and is_directory follow them: a link to a
        // file would otherwise be recorded with the content of its target. FIFOs and sockets end
        // in the last branch and are not opened, as reading a FIFO could block.
        if (entry.is_symlink())
            entries[name] = "<link>";
        else if (entry.is_regular_file())
            entries[name] = read_file(entry.path());
        else if (entry.is_directory())
            entries[name] = "<folder>";
        else
            entries[name] = "<other>";
    }
    return entries;
}

// The failure as the command line must report it: status 1, nothing on standard output, one
// message on standard error that starts with "FEHLER: ", is German and contains `part`.
void expect_failure(const ProcessResult& run, std::string_view part) {
    EXPECT_FALSE(run.timed_out) << run;
    EXPECT_EQ(run.status, 1) << run;
    EXPECT_EQ(run.out, "") << "a failed run printed to standard output\n" << run;
    EXPECT_EQ(run.err.rfind("FEHLER: ", 0), 0u) << run;
    EXPECT_EQ(run.err.find("FEHLER: ", 1), std::string::npos) << "more than one message\n" << run;
    // The assertion leaves this function, because back() on an empty string is undefined. The
    // caller goes on with its own checks.
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n') << run;
    EXPECT_NE(lower(run.err).find(lower(std::string(part))), std::string::npos)
        << "the message lacks \"" << part << "\"\n"
        << run;
    // The system's reasons reach the user in German, not as the C library's English texts.
    for (const char* english : {"No such file", "Permission denied", "No space left", "Is a directory",
                                "Not a directory", "Read-only file system", "Operation not permitted",
                                "Input/output error", "Invalid argument", "No such device", "Too many levels",
                                "Broken pipe", "Bad file descriptor", "basic_string", "filesystem error", "std::"})
        EXPECT_EQ(run.err.find(english), std::string::npos) << "English or internal text in the message\n" << run;
}

void expect_success(const ProcessResult& run, std::size_t count, const std::string& output_shown,
                    std::size_t warnings) {
    EXPECT_FALSE(run.timed_out) << run;
    EXPECT_EQ(run.status, 0) << run;
    std::string expected = "OK: " + std::to_string(count) + " Datensätze konvertiert.\nAusgabe: " + output_shown + "\n";
    if (warnings > 0) expected += "WARNUNGEN: " + std::to_string(warnings) + "\n";
    EXPECT_EQ(run.out, expected) << run;
    EXPECT_EQ(run.err, "") << run;
}

void check_failing_run(const FailureCase& c) {
#ifdef _WIN32
    if (c.posix_only != nullptr) GTEST_SKIP() << c.posix_only;
#endif
    ProgramFolder folder;
    write_file(folder.work_dir() / "plan.csv", c.plan.value_or(PLAN));
    write_file(folder.work_dir() / "plan_SPH.csv", OLDER);
    // Comes after the two default files, so that a case can overwrite or remove them, and before
    // the snapshots.
    if (c.prepare) c.prepare(folder);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        fs::path path(arg);
        // "plan.csv" becomes a full path in the work folder, while "-o" and "/dev/full" pass
        // unchanged. An option other than "-o" would be taken for a relative path.
        const bool in_work_folder = arg != "-o" && !path.is_absolute();
        args.push_back(in_work_folder ? s(folder.work_dir() / path.make_preferred()) : arg);
    }
    const auto data_before = snapshot(folder.work_dir());
    const auto prog_before = snapshot(folder.program_dir());

    const ProcessResult run = folder.run(args);

    expect_failure(run, c.message_part);
    EXPECT_EQ(snapshot(folder.work_dir()), data_before) << "the data folder changed";
    EXPECT_EQ(snapshot(folder.program_dir()), prog_before) << "the program folder changed";
    EXPECT_LT(run.peak_rss_kib, 512 * 1024) << "the run took " << run.peak_rss_kib / 1024 << " MiB";
}

#ifndef _WIN32
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : names_in(folder))
        if (name.rfind(".kalvero-", 0) == 0) found.push_back(name);
    return found;
}

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    return info;
}

void set_owner(const fs::path& path, uid_t uid, gid_t gid) {
    if (lchown(path.c_str(), uid, gid) != 0) throw std::runtime_error("cannot chown " + path.string());
}

void set_mode(const fs::path& path, mode_t mode) {
    if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

// A folder the test user may enter and read but not write (as long as root owns it).
fs::path locked_folder(const fs::path& parent, const char* name) {
    const fs::path path = parent / name;
    fs::create_directory(path);
    set_mode(path, 0755);
    return path;
}

fs::path owned_file_in_locked_folder(const ProgramFolder& folder, const TestUser& user) {
    const fs::path file = locked_folder(folder.work_dir(), "gesperrt") / "aus.csv";
    write_file(file, OLDER);
    set_owner(file, user.uid, user.gid);
    return file;
}

namespace {

int read_setting(const std::string& path) {
    std::ifstream in(path);
    int value = -1;
    return in >> value ? value : -1;
}

bool write_setting(const std::string& path, int value) {
    std::ofstream out(path);
    out << value << '\n';
    // Closing flushes the buffer, and only then does the kernel accept or refuse the value; the
    // stream state tested before that would not show a refusal.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

SystemProtection::SystemProtection(const char* name, int level) : setting_(std::string("/proc/sys/fs/") + name) {
    before_ = read_setting(setting_);
    // With level 1, a setting of 0 is raised to 1 and read back; a setting of 2 is left alone and
    // counts as on. An unreadable setting gives -1, which is below the level, so protection counts
    // as off and nothing is restored later.
    if (before_ >= 0 && before_ < level && write_setting(setting_, level)) {
        on_ = read_setting(setting_) == level;
        changed_ = true;
    } else {
        on_ = before_ >= level;
    }
}

SystemProtection::~SystemProtection() {
    if (changed_) write_setting(setting_, before_);
}

// Members are initialised in the order of their declaration, so error_ takes errno directly after
// the mount call. Its value has a meaning only when mounted_ is false.
Mount::Mount(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* options)
    : target_(target), mounted_(mount(source, target.c_str(), type, flags, options) == 0), error_(errno) {}

Mount::~Mount() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
}

std::string Mount::why_not() const { return "mount failed: " + std::string(std::strerror(error_)); }

namespace {

// Runs a command line through the shell; its standard output, or nothing when it failed.
std::optional<std::string> shell(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[256];
    while (const std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    // A command that succeeds without output gives an empty string, not nullopt, so callers that
    // need text test for both.
    if (pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

LoopImage::LoopImage(const std::string& type, std::size_t megabytes, const fs::path& image, const fs::path& mount_point)
    : image_(image), mount_point_(mount_point) {
    if (geteuid() != 0) {
        why_not_ = "loop-mounted file systems need root";
        return;
    }
    if (!shell("command -v mkfs." + type)) {
        why_not_ = "mkfs." + type + " is not installed";
        return;
    }
    { std::ofstream(image_).close(); }
    fs::resize_file(image_, megabytes << 20);
    if (!shell("mkfs." + type + " -q '" + image_.string() + "' >/dev/null || mkfs." + type + " '" + image_.string() +
               "' >/dev/null")) {
        why_not_ = "mkfs." + type + " failed";
        return;
    }
    const std::optional<std::string> device = shell("losetup --find --show '" + image_.string() + "'");
    if (!device || device->empty()) {
        why_not_ = "no loop device could be attached (losetup failed)";
        return;
    }
    // Kept before mounting, so that the destructor detaches the device even when the mount fails.
    device_ = *device;
    fs::create_directories(mount_point_);
    mounted_ = mount(device_.c_str(), mount_point_.c_str(), type == "vfat" ? "vfat" : type.c_str(), 0, nullptr) == 0;
    if (!mounted_)
        why_not_ = "mount of the " + type + " image failed: " + std::strerror(errno) +
                   (errno == ENODEV ? " (the kernel here has no driver for " + type + ")" : std::string());
}

LoopImage::~LoopImage() {
    // The steps of the constructor are undone in reverse: file system, loop device, image. The
    // error code keeps the removal from throwing out of a destructor.
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
    if (!device_.empty()) shell("losetup -d '" + device_ + "'");
    std::error_code ignored;
    fs::remove(image_, ignored);
}

void fill_leaving(const fs::path& folder, const std::string& name, std::uint64_t free_bytes) {
    const fs::path filler = folder / name;
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(1 << 16, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {}
    }
    sync();
    std::error_code error;
    const std::uintmax_t size = fs::file_size(filler, error);
    if (error) return;
    // A filler of 10,000,000 bytes with 65,536 to be freed shrinks to 9,934,464. If the filler is
    // not larger than the wanted space, it becomes empty. Errors are not reported here.
    fs::resize_file(filler, size > free_bytes ? size - free_bytes : 0, error);
    sync();
}
#endif

}  // namespace kalvero::test::fault
