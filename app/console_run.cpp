#include "app/console_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include "app/console.h"
#include "app/interruptions.h"
#include "engine/core/conversion_run.h"
#include "engine/core/path_names.h"
#include "engine/files/conversion_run.h"
#include "engine/files/output_file.h"
#include "engine/files/paths.h"
#include "engine/files/system_errors.h"

namespace kalvero {

StandardStreams guard_standard_streams() {
    StandardStreams streams;
#ifndef _WIN32
    bool* const closed[] = {&streams.input_closed, &streams.output_closed, &streams.error_closed};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        *closed[fd] = true;
        note_closed_standard_stream(fd);
        // /dev/null the wrong way round: output written there fails visibly, nothing is read. open()
        // takes the lowest free number, which is this one: the lower ones are open or filled by now.
        // Where /dev/null cannot be opened, the stream stays closed as the caller left it.
        static_cast<void>(::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY));
    }
#endif
    return streams;
}

namespace {

int fail(const std::string& message) {
    write_console(stderr, "FEHLER: " + message + "\n");
    return 1;
}

// "-o Export/": a trailing separator names a folder, which the normal form no longer shows.
bool names_a_folder(const std::string& given) {
    const auto separator = [](char c) { return c == '/' || (WINDOWS_PATHS && c == '\\'); };
    // "Export/" and "Export/." (or "/..") name a folder, as the shell's ">" takes them.
    std::string_view last = given;
    const auto end = std::find_if(given.rbegin(), given.rend(), separator);
    if (end != given.rend()) last = std::string_view(given).substr(static_cast<std::size_t>(given.rend() - end));
    return !given.empty() && (last.empty() || last == "." || last == "..");
}

// The warnings one a line, "- " and the text, written a piece at a time: a run may have millions.
// A text with a line break or a character that drives a terminal (a subject name can hold one) is
// shown in quoted form.
bool write_warnings(std::FILE* console, const Warnings& warnings) {
    constexpr std::size_t PIECE = std::size_t{64} * 1024;
    std::string piece;
    for (const std::string& warning : warnings) {
        piece += "- " + shown_path(warning) + "\n";
        if (piece.size() >= PIECE) {
            if (!write_console(console, piece)) return false;
            piece.clear();
        }
    }
    return write_console(console, piece);
}

// "OK: …", "Ausgabe: …" and "WARNUNGEN: …", with `show_warnings` the warnings themselves, and last
// the notes about the output file.
bool write_console_lines(std::FILE* console, const ConversionResult& result, const std::string& output_path,
                         bool show_warnings) {
    std::string lines =
        "OK: " + std::to_string(result.count) + " Datensätze konvertiert.\nAusgabe: " + shown_path(output_path) + "\n";
    if (!result.warnings.empty()) lines += "WARNUNGEN: " + std::to_string(result.warnings.size()) + "\n";
    if (!write_console(console, lines)) return false;
    if (show_warnings && !write_warnings(console, result.warnings)) return false;
    lines.clear();
    for (const std::string& note : result.output_notes) lines += "HINWEIS: " + note + "\n";
    return write_console(console, lines);
}

}  // namespace

int run_conversion(const std::string& input, const std::optional<std::string>& output, const StandardStreams& streams,
                   bool show_warnings) {
    try {
        const std::string input_path = normal_path(input);
        // An empty -o value stays empty, so that the run reports it instead of writing to ".".
        const std::string output_path = !output           ? derive_output_path(std::string_view(input))
                                        : output->empty() ? std::string()
                                                          : normal_path(*output);
        // When the output is standard output (whatever its name), the console lines go to standard
        // error: they must not end up among the records.
        std::FILE* const console = is_standard_output(path_from_text(output_path)) ? stderr : stdout;
        // A lock that another program holds on the output is waited for, and the wait told.
        set_waiting_notice([](const std::string& line) { write_console(stderr, line + "\n"); });
        const ConversionResult result =
            convert_file(path_from_text(input_path), path_from_text(output_path), std::nullopt, std::nullopt,
                         !output                   ? OutputName::Derived
                         : names_a_folder(*output) ? OutputName::GivenAsFolder
                                                   : OutputName::Given);
        restore_pipe_signal();
        const bool written = write_console_lines(console, result, output_path, show_warnings);
        // A flush that fails sets the stream's error indicator, as a failed write does; a Windows
        // console, written as characters, tells its failure only through `written`. After a failed
        // write errno keeps its reason.
        if (written) std::fflush(console);
        if (!written || std::ferror(console) != 0) {
            const int error_number = errno;
            const std::string reason =
                streams.output_closed ? "Die Standardausgabe ist geschlossen" : describe_errno(error_number);
            return fail("Die Meldungen der Umwandlung ließen sich nicht auf die Standardausgabe schreiben (" + reason +
                        "). Die Ausgabedatei " + named_text(output_path) + " wurde trotzdem vollständig geschrieben.");
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return fail("Für diese Datei reicht der Arbeitsspeicher nicht aus.");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace kalvero
