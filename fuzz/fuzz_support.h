#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Helpers shared by the fuzz targets. A broken expectation is a finding: it prints what went
// wrong and aborts, so that libFuzzer stores the input as a crash.
namespace kalvero::fuzz {

[[noreturn]] void finding(const char* file, int line, const char* condition, const std::string& detail);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kalvero::fuzz

#define FUZZ_EXPECT(condition, detail)                                                      \
    do {                                                                                    \
        if (!(condition)) ::kalvero::fuzz::finding(__FILE__, __LINE__, #condition, detail); \
    } while (false)
