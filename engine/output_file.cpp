#include "engine/output_file.h"

#include <cerrno>
#include <random>
#include <string>

#include "engine/error.h"
#include "engine/paths.h"

namespace fs = std::filesystem;

namespace kalvero {

namespace {

[[noreturn]] void fail_writing(const fs::path& path, const std::string& reason) {
    throw KonverterError("Die Ausgabedatei „" + path_text(path) + "“ kann nicht geschrieben werden: " + reason + ".");
}

// Follows a chain of symbolic links to the path they finally name, which need not exist yet.
fs::path follow_links(fs::path path) {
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

OutputFile::OutputFile(const fs::path& target) : target_(target) {
    if (target.empty())
        throw KonverterError("Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie angegeben.");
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
            fail_writing(target_,
                         "Die vorhandene Datei lässt sich nicht überschreiben (" + describe_errno(errno) + ")");
        std::fclose(probe);
    }

    std::random_device random;
    const fs::path folder = final_path_.parent_path();
    std::string name_start = ".";
    name_start += path_text(final_path_.filename());
    name_start += '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = name_start;
        name += std::to_string(random() % 1000000000U);
        name += ".tmp";
        temp_path_ = folder / fs::path(std::u8string(name.begin(), name.end()));
        errno = 0;
        file_ = open_file(temp_path_, "wbx");
        if (file_ != nullptr || errno != EEXIST) break;
    }
    if (file_ == nullptr) {
        const int error_number = errno;
        temp_path_.clear();
        // Say which folder is at fault: the file itself was not touched yet.
        const fs::path shown = folder.empty() ? fs::path(".") : folder;
        std::error_code folder_error;
        const fs::file_status folder_status = fs::status(shown, folder_error);
        if (!fs::exists(folder_status)) fail_writing(target_, "Der Ordner „" + path_text(shown) + "“ existiert nicht");
        if (!fs::is_directory(folder_status)) fail_writing(target_, "„" + path_text(shown) + "“ ist kein Ordner");
        fail_writing(target_, "Im Ordner „" + path_text(shown) + "“ kann keine Datei angelegt werden (" +
                                  describe_errno(error_number) + ")");
    }
}

OutputFile::~OutputFile() { discard(); }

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
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) error_number = errno ? errno : EIO;
    const int closed = std::fclose(file_);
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
    ec.clear();
    fs::rename(temp_path_, final_path_, ec);
    if (ec) {
        discard();
        fail_writing(target_, describe_error(ec));
    }
    temp_path_.clear();
}

}  // namespace kalvero
