#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kalvero::test {

/// The header line of a WinStupas export and of an SPH file, each ended by CR LF.
inline const std::string WINSTUPAS_HEADER = "Id;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";
inline const std::string SPH_HEADER = "Id;Art;Lehrerkuerzel;Fach;Kurs;Raum;Wochentag;Stunde;Woche;Klassen\r\n";

/// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

private:
    std::filesystem::path path_;
};

/// Writes bytes to a file, replacing it.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// Why a test cannot make symbolic links on this system, or null where it can.
const char* symlinks_unavailable();

/// Reads a whole file's bytes.
std::string read_file(const std::filesystem::path& path);

}  // namespace kalvero::test
