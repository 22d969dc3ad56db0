#include "app/command_line.h"

#include "engine/core/path_names.h"

namespace kalvero {

const char* const USAGE_LINE = "Aufruf: kalvero-konverter [-h] [-w] [-o AUSGABE] [EINGABE]\n";

const char* const HELP_TEXT =
    "Aufruf: kalvero-konverter [-h] [-w] [-o AUSGABE] [EINGABE]\n"
    "\n"
    "Wandelt einen Stundenplan-Export aus WinStupas (CSV mit \";\") in die CSV-Datei für den\n"
    "Stundenplan-Import des Schulportals Hessen (SPH) um. Ohne EINGABE öffnet sich das\n"
    "Programmfenster.\n"
    "\n"
    "Argumente:\n"
    "  EINGABE                 die WinStupas-CSV-Datei\n"
    "  -o, --output AUSGABE    Pfad der SPH-Datei; ohne diese Angabe entsteht sie im Ordner\n"
    "                          der Eingabe als „{Name ohne Endung}_SPH.csv“\n"
    "  -w, --warnungen         nach „WARNUNGEN: {Anzahl}“ jede Warnung der Umwandlung auf\n"
    "                          einer eigenen Zeile zeigen, die mit „- “ beginnt\n"
    "  -h, --help              diese Hilfe anzeigen und beenden\n"
    "\n"
    "Die Dateien Fach_Mapping.csv und GOS_Tutorien_Mapping.csv werden im Programmordner\n"
    "gesucht, dem Ordner des Programms.\n"
    "\n"
    "Rückgabewerte: 0 umgewandelt, 1 Fehler bei der Umwandlung, 2 falscher Aufruf.\n";

namespace {

// An argument of a hyphen and at least one more character that is -5 or -1.5 or -.5: a value, not
// an option. After the hyphen come digits, or digits, a point and at least one digit.
bool is_negative_number(const std::string& arg) {
    constexpr const char* DIGITS = "0123456789";
    const std::size_t point = arg.find_first_not_of(DIGITS, 1);
    if (point == std::string::npos) return true;
    return arg[point] == '.' && point + 1 < arg.size() && arg.find_first_not_of(DIGITS, point + 1) == std::string::npos;
}

bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-' && !is_negative_number(arg); }

// "--o" … "--output" name the output option, "--h" … "--help" the help option, "--w" …
// "--warnungen" the option that shows the warnings.
bool is_long_prefix(const std::string& name, const char* option) {
    return name.size() >= 3 && std::string(option).rfind(name, 0) == 0;
}

// One argument that looks like an option, and the value written into it: --output=PATH, -oPATH,
// -o=PATH (and the same forms of the help and warnings options, which take no value).
struct Option {
    enum class Kind { Output, Help, Warnings, Unknown };
    Kind kind = Kind::Unknown;
    std::optional<std::string> attached;
};

Option read_option(const std::string& arg) {
    Option option;
    if (arg.starts_with("--")) {
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (equals != std::string::npos) option.attached = arg.substr(equals + 1);
        option.kind = is_long_prefix(name, "--output")      ? Option::Kind::Output
                      : is_long_prefix(name, "--help")      ? Option::Kind::Help
                      : is_long_prefix(name, "--warnungen") ? Option::Kind::Warnings
                                                            : Option::Kind::Unknown;
        return option;
    }
    if (arg.size() > 2) option.attached = arg.substr(arg[2] == '=' ? 3 : 2);
    option.kind = arg[1] == 'o'   ? Option::Kind::Output
                  : arg[1] == 'h' ? Option::Kind::Help
                  : arg[1] == 'w' ? Option::Kind::Warnings
                                  : Option::Kind::Unknown;
    return option;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    // Unknown options, a value given to -w and a second positional are reported only once the help
    // option cannot come.
    std::string deferred_error;
    const auto usage_error = [&line](std::string message) {
        line.action = CommandLine::Action::UsageError;
        line.error = std::move(message);
        return line;
    };
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
        } else if (options_ended || !looks_like_option(arg)) {
            if (!line.input)
                line.input = arg;
            else if (deferred_error.empty())
                deferred_error = "Zu viele Argumente: " + shown_path(arg) + " (nur eine Eingabedatei ist möglich)";
        } else if (Option option = read_option(arg); option.kind == Option::Kind::Output) {
            if (!option.attached && i + 1 < args.size() && !looks_like_option(args[i + 1])) option.attached = args[++i];
            if (!option.attached) return usage_error("Die Option -o/--output erwartet einen Pfad zur Ausgabedatei.");
            line.output = std::move(option.attached);
        } else if (option.kind == Option::Kind::Help) {
            if (option.attached) return usage_error("Die Option -h/--help erwartet keinen Wert: " + shown_path(arg));
            line.action = CommandLine::Action::Help;
            return line;
        } else if (option.kind == Option::Kind::Warnings && !option.attached) {
            line.warnings = true;
        } else if (deferred_error.empty()) {
            deferred_error = (option.kind == Option::Kind::Warnings ? "Die Option -w/--warnungen erwartet keinen Wert: "
                                                                    : "Unbekannte Option: ") +
                             shown_path(arg);
        }
    }
    if (!deferred_error.empty()) return usage_error(std::move(deferred_error));
    return line;
}

}  // namespace kalvero
