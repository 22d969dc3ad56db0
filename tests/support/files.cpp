/*
 * Gives tests a temporary folder of their own and reads and writes whole files as bytes, throwing
 * std::runtime_error when that fails.
 */
#include "tests/support/files.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kalvero::test {

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = std::filesystem::temp_directory_path() / ("kalvero-test-" + std::to_string(random()));
        // False means that the folder exists already, perhaps from a test running at the same
        // time, so another number is tried.
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Binary, so that line ends reach the disk exactly as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

const char* symlinks_unavailable() {
#ifdef _WIN32
    return "Windows: MinGW's std::filesystem cannot make symbolic links, and Windows lets only administrators "
           "or developer mode make them; a school's timetable files do not come through links";
#else
    return nullptr;
#endif
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace kalvero::test
