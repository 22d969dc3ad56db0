#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Helpers shared by the fuzz targets. A broken expectation is a finding: it prints what went
// wrong and aborts, so that libFuzzer stores the input as a crash.
namespace kalvero::fuzz {

/// A folder of this fuzzing process under the system's temporary folder, removed at exit.
const std::filesystem::path& scratch_dir();

/// Writes bytes to a file, replacing it; aborts when that is impossible (not a finding about the
/// engine, but the run cannot go on).
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

/// Reads a whole file.
std::string read_bytes(const std::filesystem::path& path);

[[noreturn]] void finding(const char* file, int line, const char* condition, const std::string& detail);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kalvero::fuzz

#define FUZZ_EXPECT(condition, detail)                                                      \
    do {                                                                                    \
        if (!(condition)) ::kalvero::fuzz::finding(__FILE__, __LINE__, #condition, detail); \
    } while (false)
