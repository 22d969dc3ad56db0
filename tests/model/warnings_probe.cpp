// Test driver for the differential test: runs one conversion through the engine with explicit
// mapping files and prints what the command line keeps to itself, the warning texts.
//
//   warnings_probe INPUT OUTPUT TUTORIEN_FILE FACH_FILE
//
// Standard output, in a framing that survives any byte inside a text:
//   success:  "ok <count> <number of warnings>\n", then for each warning in order
//             "<byte length>\n<bytes>\n"; exit status 0.
//   failure:  "error <byte length>\n<bytes>\n" with the failure's message; exit status 1.
//   misuse:   a usage line on standard error; exit status 2.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "engine/core/conversion_run.h"
#include "engine/files/conversion_run.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void put(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void put_framed(std::string_view text) {
    put(std::to_string(text.size()));
    put("\n");
    put(text);
    put("\n");
}

int report_failure(std::string_view message) {
    put("error ");
    put_framed(message);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the byte lengths must match the bytes written
#endif
    if (argc != 5) {
        std::fputs("usage: warnings_probe INPUT OUTPUT TUTORIEN_FILE FACH_FILE\n", stderr);
        return 2;
    }
    const auto as_path = [](const char* text) {
        const std::string_view bytes(text);
        return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
    };
    try {
        const kalvero::ConversionResult result =
            kalvero::convert_file(as_path(argv[1]), as_path(argv[2]), as_path(argv[3]), as_path(argv[4]));
        put("ok " + std::to_string(result.count) + " " + std::to_string(result.warnings.size()) + "\n");
        for (const std::string& warning : result.warnings) put_framed(warning);
        std::fflush(stdout);
        return 0;
    } catch (const std::bad_alloc&) {
        return report_failure("<out of memory>");
    } catch (const std::exception& error) {
        return report_failure(error.what());
    }
}
