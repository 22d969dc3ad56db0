#include "app/console_run.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "app/console.h"
#include "engine/conversion_run.h"
#include "engine/error.h"
#include "engine/paths.h"

namespace kalvero {

StandardStreams guard_standard_streams() {
    StandardStreams streams;
#ifndef _WIN32
    bool* const closed[3] = {&streams.input_closed, &streams.output_closed, &streams.error_closed};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        *closed[fd] = true;
        // /dev/null the wrong way round: output written there fails visibly, nothing is read. open()
        // takes the lowest free number, which is this one: the lower ones are open or filled by now.
        const int placeholder = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        static_cast<void>(placeholder);
    }
#endif
    return streams;
}

namespace {

int fail(const std::string& message) {
    write_console(stderr, "FEHLER: " + message + "\n");
    return 1;
}

std::filesystem::path as_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

int run_conversion(const std::string& input, const std::optional<std::string>& output, const StandardStreams& streams) {
    try {
        const std::string input_path = normal_path(input);
        // An empty -o value stays empty, so that the run reports it instead of writing to ".".
        const std::string output_path = !output           ? derive_output_path(std::string_view(input))
                                        : output->empty() ? std::string()
                                                          : normal_path(*output);
        const ConversionResult result = convert_file(as_path(input_path), as_path(output_path));
        std::string lines =
            "OK: " + std::to_string(result.count) + " Datensätze konvertiert.\nAusgabe: " + output_path + "\n";
        if (!result.warnings.empty()) lines += "WARNUNGEN: " + std::to_string(result.warnings.size()) + "\n";
        if (!write_console(stdout, lines) || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            const int error_number = errno;
            const std::string reason =
                streams.output_closed ? "Die Standardausgabe ist geschlossen" : describe_errno(error_number);
            return fail("Die Meldungen der Umwandlung ließen sich nicht auf die Standardausgabe schreiben (" + reason +
                        "). Die Ausgabedatei „" + output_path + "“ wurde trotzdem vollständig geschrieben.");
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return fail("Für diese Datei reicht der Arbeitsspeicher nicht aus.");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace kalvero
