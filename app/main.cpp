#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "window/run_gui.h"

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    // The console lines are UTF-8, and so are the arguments once taken from the wide command line.
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    (void)argc;
    (void)argv;
    return args;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    kalvero::guard_standard_streams();
    const kalvero::CommandLine line = kalvero::parse_command_line(arguments(argc, argv));
    switch (line.action) {
        case kalvero::CommandLine::Action::Help: std::fputs(kalvero::HELP_TEXT, stdout); return 0;
        case kalvero::CommandLine::Action::UsageError:
            std::fputs(kalvero::USAGE_LINE, stderr);
            std::fputs(("kalvero-konverter: Fehler: " + line.error + "\n").c_str(), stderr);
            return 2;
        case kalvero::CommandLine::Action::Run: break;
    }
    if (!line.input) return kalvero::run_gui(argc, argv);
    return kalvero::run_conversion(*line.input, line.output);
}
