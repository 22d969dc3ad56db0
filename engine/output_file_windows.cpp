// The output file on Windows: a temporary file beside the target, renamed into place.
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "engine/error.h"
#include "engine/output_file.h"
#include "engine/paths.h"

namespace fs = std::filesystem;

namespace kalvero {

struct OutputFile::State {
    fs::path final_path;
    fs::path temp_path;
    std::FILE* file = nullptr;
    bool direct = false;
};

namespace {

void discard(OutputFile::State& s) noexcept {
    if (s.file != nullptr) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    if (!s.temp_path.empty()) {
        std::error_code ec;
        fs::remove(s.temp_path, ec);
        s.temp_path.clear();
    }
}

}  // namespace

OutputFile::OutputFile(const fs::path& target) : target_(target), state_(std::make_unique<State>()) {
    if (target.empty())
        throw KonverterError("Die Ausgabedatei kann nicht geschrieben werden: Es wurde kein Pfad für sie angegeben.");
    State& s = *state_;
    s.final_path = target;
    std::error_code ec;
    const fs::file_status status = fs::status(s.final_path, ec);
    if (fs::is_directory(status)) fail_writing(target_, "Das ist ein Ordner");
    errno = 0;
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        s.direct = true;
        s.file = open_file(s.final_path, "wb");
        if (s.file == nullptr) fail_writing(target_, describe_errno(errno));
        return;
    }
    if (fs::exists(status)) {
        std::FILE* probe = open_file(s.final_path, "ab");
        if (probe == nullptr)
            fail_writing(target_,
                         "Die vorhandene Datei lässt sich nicht überschreiben (" + describe_errno(errno) + ")");
        std::fclose(probe);
    }
    std::random_device random;
    const fs::path folder = s.final_path.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".kalvero-" + std::to_string(random() % 1000000000U) + ".tmp";
        s.temp_path = folder / fs::path(std::u8string(name.begin(), name.end()));
        errno = 0;
        s.file = open_file(s.temp_path, "wbx");
        if (s.file != nullptr || errno != EEXIST) break;
    }
    if (s.file == nullptr) {
        const int error_number = errno;
        s.temp_path.clear();
        const fs::path shown = folder.empty() ? fs::path(".") : folder;
        fail_writing(target_, "Im Ordner „" + path_text(shown) + "“ kann keine Datei angelegt werden (" +
                                  describe_errno(error_number) + ")");
    }
}

OutputFile::~OutputFile() { discard(*state_); }

void OutputFile::write(std::string_view bytes) {
    State& s = *state_;
    if (bytes.empty()) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), s.file) != bytes.size()) {
        const int error_number = errno;
        discard(s);
        fail_writing(target_, describe_errno(error_number));
    }
}

void OutputFile::commit() {
    State& s = *state_;
    errno = 0;
    int error_number = 0;
    if (std::fflush(s.file) != 0 || std::ferror(s.file) != 0) error_number = errno ? errno : EIO;
    const int closed = std::fclose(s.file);
    s.file = nullptr;
    if (error_number == 0 && closed != 0) error_number = errno ? errno : EIO;
    if (error_number != 0) {
        discard(s);
        fail_writing(target_, describe_errno(error_number));
    }
    if (s.direct) return;
    std::error_code ec;
    const fs::file_status old_status = fs::status(s.final_path, ec);
    if (!ec && fs::is_regular_file(old_status))
        fs::permissions(s.temp_path, old_status.permissions(), fs::perm_options::replace, ec);
    ec.clear();
    fs::rename(s.temp_path, s.final_path, ec);
    if (ec) {
        discard(s);
        fail_writing(target_, describe_error(ec));
    }
    s.temp_path.clear();
}

}  // namespace kalvero
