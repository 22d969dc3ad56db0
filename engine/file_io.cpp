/*
 * Reads a whole file into memory and writes an output so that the target changes only once the run
 * has succeeded. An OutputFile resolves links, opens a temporary file beside the final path, takes
 * the bytes through write() and renames the file into place in commit(). Any exit before that ends
 * in discard(), which removes the temporary file. Devices and pipes skip the detour and are
 * written directly. Failures are thrown as KonverterError, with the reason taken from errno or an
 * error_code by the describe functions.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "big_buffer.h"
#include "error.h"

namespace fs = std::filesystem;

namespace kalvero {

std::string describe_errno(int error_number) {
    switch (error_number) {
        case ENOENT: return "Datei oder Ordner nicht gefunden";
        case EACCES: return "Keine Berechtigung";
        case EPERM: return "Vorgang nicht erlaubt";
        case ENOSPC: return "Auf dem Datenträger ist kein Platz mehr";
        case EROFS: return "Das Dateisystem ist schreibgeschützt";
        case EISDIR: return "Das ist ein Ordner";
        case ENOTDIR: return "Ein Teil des Pfades ist kein Ordner";
        case EIO: return "Ein-/Ausgabefehler";
        case ENAMETOOLONG: return "Der Dateiname ist zu lang";
        case ELOOP: return "Zu viele Ebenen symbolischer Verknüpfungen";
        case EMFILE: case ENFILE: return "Zu viele offene Dateien";
        case EFBIG: return "Die Datei ist zu groß";
        case EBUSY: return "Das Gerät oder die Datei ist belegt";
        case EINVAL: return "Ungültiges Argument";
        case ENOMEM: return "Nicht genügend Arbeitsspeicher";
#ifdef EDQUOT
        case EDQUOT: return "Das Speicherkontingent ist erschöpft";
#endif
#ifdef ETXTBSY
        case ETXTBSY: return "Die Datei wird gerade ausgeführt";
#endif
        // Other numbers get the system library's own text, which need not be German.
        default: return std::generic_category().message(error_number);
    }
}

std::string describe_error(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return describe_errno(error.value());
    return error.message();
}

std::string path_text(const fs::path& path) {
    // u8string() yields UTF-8 on every platform but in char8_t, so the bytes are copied one by one
    // into a plain string.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// Adds the closing full stop itself, so `reason` is passed without one.
[[noreturn]] void fail_reading(const fs::path& path, const std::string& reason) {
    throw KonverterError("Die Datei „" + path_text(path) + "“ kann nicht gelesen werden: " + reason + ".");
}

[[noreturn]] void fail_writing(const fs::path& path, const std::string& reason) {
    throw KonverterError("Die Ausgabedatei „" + path_text(path) + "“ kann nicht geschrieben werden: " +
                         reason + ".");
}

std::FILE* open_file(const fs::path& path, const char* mode) {
#ifdef _WIN32
    // The mode is widened character by character, which is enough because the modes used here are
    // plain ASCII.
    const std::string narrow(mode);
    return _wfopen(path.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// Follows a chain of symbolic links to the path they finally name, which need not exist yet.
fs::path follow_links(fs::path path) {
    // The limit ends a loop of links; the path returned then is still a link.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) return path;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return path;
}

}  // namespace

BigString read_file_bytes(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        // A missing file gets its own message, whether the library reports it through `ec` or only
        // through the status.
        if (!ec || ec == std::errc::no_such_file_or_directory)
            throw KonverterError("Die Datei „" + path_text(path) + "“ wurde nicht gefunden.");
        fail_reading(path, describe_error(ec));
    }
    if (fs::is_directory(status)) fail_reading(path, "Das ist ein Ordner, keine Datei");
    // Checked before opening, because opening a FIFO for reading blocks until some program writes
    // to it.
    if (!fs::is_regular_file(status))
        fail_reading(path, "Das ist keine gewöhnliche Datei, sondern ein Gerät, eine Pipe oder Ähnliches");

    errno = 0;
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr) fail_reading(path, describe_errno(errno));
    BigString bytes;
    const std::uintmax_t expected = fs::file_size(path, ec);
    std::size_t filled = 0;
    // The one extra byte lets a single pass show the end: a file of 10000 bytes gets a buffer of
    // 10001, fread fills 10000, and the short count ends the loop. Where the size is unknown,
    // reading starts with 64 KiB.
    const std::size_t capacity = ec ? std::size_t{1} << 16 : static_cast<std::size_t>(expected) + 1;
    bytes.resize(capacity);
    for (;;) {
        filled += std::fread(bytes.data() + filled, 1, bytes.size() - filled, file);
        if (filled < bytes.size()) break;
        bytes.resize(bytes.size() * 2);  // the file grew while it was read
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int error_number = errno;
    std::fclose(file);
    if (failed) fail_reading(path, describe_errno(error_number));
    bytes.resize(filled);
    return bytes;
}

OutputFile::OutputFile(const fs::path& target) : target_(target) {
    if (target.empty())
        throw KonverterError("Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie angegeben.");
    // Renaming onto a link would replace the link itself, so the file it leads to becomes the
    // target.
    final_path_ = follow_links(target);
    std::error_code ec;
    const fs::file_status status = fs::status(final_path_, ec);
    if (fs::is_directory(status)) fail_writing(target_, "Das ist ein Ordner");

    errno = 0;
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A device or a pipe cannot be replaced: it is written directly.
        direct_ = true;
        file_ = open_file(final_path_, "wb");
        if (file_ == nullptr) fail_writing(target_, describe_errno(errno));
        return;
    }

    if (fs::exists(status)) {
        // The file is replaced by renaming; a file the user may not write must not be replaced
        // either. Opening it for appending tests that without changing it.
        std::FILE* probe = open_file(final_path_, "ab");
        if (probe == nullptr)
            fail_writing(target_, "Die vorhandene Datei lässt sich nicht überschreiben (" + describe_errno(errno) + ")");
        std::fclose(probe);
    }

    std::random_device random;
    // The temporary file lies in the target's own folder because a rename cannot cross file
    // systems.
    const fs::path folder = final_path_.parent_path();
    std::string name_start = ".";
    name_start += path_text(final_path_.filename());
    name_start += '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = name_start;
        name += std::to_string(random() % 1000000000U);
        name += ".tmp";
        // Going through u8string makes the path read the name as UTF-8; Windows would take a plain
        // string in its code page.
        temp_path_ = folder / fs::path(std::u8string(name.begin(), name.end()));
        errno = 0;
        // The "x" makes opening fail if the name exists, so another run's temporary file is never
        // overwritten.
        file_ = open_file(temp_path_, "wbx");
        // Only a taken name is worth another try; other errors, such as a missing folder, end the
        // loop at once.
        if (file_ != nullptr || errno != EEXIST) break;
    }
    if (file_ == nullptr) {
        const int error_number = errno;
        temp_path_.clear();
        // Say which folder is at fault: the file itself was not touched yet.
        const fs::path shown = folder.empty() ? fs::path(".") : folder;
        std::error_code folder_error;
        const fs::file_status folder_status = fs::status(shown, folder_error);
        if (!fs::exists(folder_status))
            fail_writing(target_, "Der Ordner „" + path_text(shown) + "“ existiert nicht");
        if (!fs::is_directory(folder_status))
            fail_writing(target_, "„" + path_text(shown) + "“ ist kein Ordner");
        fail_writing(target_, "Im Ordner „" + path_text(shown) + "“ kann keine Datei angelegt werden (" +
                                  describe_errno(error_number) + ")");
    }
}

OutputFile::~OutputFile() { discard(); }

// Safe to repeat, since both members are reset. The file is closed first because Windows does not
// remove an open one. After a successful commit() nothing is left to do here.
void OutputFile::discard() noexcept {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_path_.empty()) {
        std::error_code ec;
        fs::remove(temp_path_, ec);
        temp_path_.clear();
    }
}

// Needs an open file: after commit() or a failed write, file_ is null. Bytes may stay in the
// stream's buffer, so a full disk can first show up in commit().
void OutputFile::write(std::string_view bytes) {
    if (bytes.empty()) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        const int error_number = errno;
        discard();
        fail_writing(target_, describe_errno(error_number));
    }
}

void OutputFile::commit() {
    errno = 0;
    int error_number = 0;
    // An error flag left by an earlier write may come with errno at zero; EIO then stands in so
    // that the failure is not lost.
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) error_number = errno ? errno : EIO;
    const int closed = std::fclose(file_);
    // The stream is gone even when fclose fails, so discard() must not close it again.
    file_ = nullptr;
    if (error_number == 0 && closed != 0) error_number = errno ? errno : EIO;
    if (error_number != 0) {
        discard();
        fail_writing(target_, describe_errno(error_number));
    }
    if (direct_) return;

    std::error_code ec;
    // A replaced file keeps its permissions.
    const fs::file_status old_status = fs::status(final_path_, ec);
    if (!ec && fs::is_regular_file(old_status))
        fs::permissions(temp_path_, old_status.permissions(), fs::perm_options::replace, ec);
    // Failing to carry over the permissions does not stop the run; the error is dropped before the
    // rename reports its own.
    ec.clear();
    fs::rename(temp_path_, final_path_, ec);
    if (ec) {
        discard();
        fail_writing(target_, describe_error(ec));
    }
    // The file now bears its final name; an empty path keeps discard() from touching it.
    temp_path_.clear();
}

}  // namespace kalvero
