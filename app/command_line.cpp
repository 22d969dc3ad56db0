#include "app/command_line.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/console.h"
#include "engine/conversion_run.h"
#include "engine/error.h"
#include "engine/paths.h"

namespace kalvero {

const char* const USAGE_LINE = "Aufruf: kalvero-konverter [-h] [-o AUSGABE] [EINGABE]\n";

const char* const HELP_TEXT =
    "Aufruf: kalvero-konverter [-h] [-o AUSGABE] [EINGABE]\n"
    "\n"
    "Wandelt einen Stundenplan-Export aus WinStupas (CSV mit \";\") in die CSV-Datei für den\n"
    "Stundenplan-Import des Schulportals Hessen (SPH) um. Ohne EINGABE öffnet sich das\n"
    "Programmfenster.\n"
    "\n"
    "Argumente:\n"
    "  EINGABE                 die WinStupas-CSV-Datei\n"
    "  -o, --output AUSGABE    Pfad der SPH-Datei; ohne diese Angabe entsteht sie im Ordner\n"
    "                          der Eingabe als „{Name ohne Endung}_SPH.csv“\n"
    "  -h, --help              diese Hilfe anzeigen und beenden\n"
    "\n"
    "Die Dateien Fach_Mapping.csv und GOS_Tutorien_Mapping.csv werden im Programmordner\n"
    "gesucht, dem Ordner des Programms.\n"
    "\n"
    "Rückgabewerte: 0 umgewandelt, 1 Fehler bei der Umwandlung, 2 falscher Aufruf.\n";

namespace {

// Which of standard input, output and error were closed when the program started.
bool standard_stream_closed[3] = {};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// -5 or -1.5 or -.5: a value, not an option.
bool is_negative_number(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    std::size_t i = 1, digits_before = 0, digits_after = 0;
    while (i < arg.size() && arg[i] >= '0' && arg[i] <= '9') ++i, ++digits_before;
    if (i < arg.size() && arg[i] == '.') {
        ++i;
        while (i < arg.size() && arg[i] >= '0' && arg[i] <= '9') ++i, ++digits_after;
        if (digits_after == 0) return false;
    }
    return i == arg.size() && (digits_before > 0 || digits_after > 0);
}

bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-' && !is_negative_number(arg); }

// "--o" … "--output" name the output option, "--h" … "--help" the help option.
bool is_long_prefix(const std::string& name, const char* option) {
    return name.size() >= 3 && std::string(option).rfind(name, 0) == 0;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    std::string deferred_error;
    const auto usage_error = [&line](std::string message) {
        line.action = CommandLine::Action::UsageError;
        line.error = std::move(message);
        return line;
    };
    const auto take_positional = [&](const std::string& arg) {
        if (!line.input)
            line.input = arg;
        else if (deferred_error.empty())
            deferred_error = "Zu viele Argumente: " + arg + " (nur eine Eingabedatei ist möglich)";
    };
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || !looks_like_option(arg)) {
            take_positional(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const bool is_long = starts_with(arg, "--");
        const std::size_t equals = is_long ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const bool output_option = is_long ? is_long_prefix(name, "--output") : arg[1] == 'o';
        const bool help_option = is_long ? is_long_prefix(name, "--help") : arg[1] == 'h';
        if (output_option) {
            std::optional<std::string> value;
            if (is_long && equals != std::string::npos)
                value = arg.substr(equals + 1);
            else if (!is_long && arg.size() > 2)
                value = arg.substr(arg[2] == '=' ? 3 : 2);
            else if (i + 1 < args.size() && !looks_like_option(args[i + 1]))
                value = args[++i];
            if (!value) return usage_error("Die Option -o/--output erwartet einen Pfad zur Ausgabedatei.");
            line.output = std::move(value);
        } else if (help_option) {
            if ((is_long && equals != std::string::npos) || (!is_long && arg.size() > 2))
                return usage_error("Die Option -h/--help erwartet keinen Wert: " + arg);
            line.action = CommandLine::Action::Help;
            return line;
        } else if (deferred_error.empty()) {
            deferred_error = "Unbekannte Option: " + arg;
        }
    }
    if (!deferred_error.empty()) return usage_error(std::move(deferred_error));
    return line;
}

void guard_standard_streams() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        standard_stream_closed[fd] = true;
        // /dev/null the wrong way round: output written there fails visibly, nothing is read.
        const int placeholder = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (placeholder >= 0 && placeholder != fd) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
    }
#endif
}

int run_conversion(const std::string& input, const std::optional<std::string>& output) {
    const auto fail = [](const std::string& message) {
        write_console(stderr, "FEHLER: " + message + "\n");
        return 1;
    };
    try {
        const std::string input_path = normal_path(input);
        // An empty -o value stays empty, so that the run reports it instead of writing to ".".
        const std::string output_path = !output           ? derive_output_path(std::string_view(input))
                                        : output->empty() ? std::string()
                                                          : normal_path(*output);
        const auto as_path = [](const std::string& text) {
            return std::filesystem::path(std::u8string(text.begin(), text.end()));
        };
        const ConversionResult result = convert_file(as_path(input_path), as_path(output_path));
        std::string lines =
            "OK: " + std::to_string(result.count) + " Datensätze konvertiert.\nAusgabe: " + output_path + "\n";
        if (!result.warnings.empty()) lines += "WARNUNGEN: " + std::to_string(result.warnings.size()) + "\n";
        if (!write_console(stdout, lines) || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            const int error_number = errno;
            const std::string reason =
                standard_stream_closed[1] ? "Die Standardausgabe ist geschlossen" : describe_errno(error_number);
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
