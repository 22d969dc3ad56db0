/*
 * Decides from plain facts about processes and streams whether a console is held open or made, and
 * outside Windows supplies direct byte output and console steps that do nothing.
 */
#include "app/console.h"

namespace kalvero {

bool console_needs_hold(unsigned long processes_on_console, bool input_is_console, bool output_is_console) {
    // A terminal or a script that started the program shares the console with it.
    return processes_on_console == 1 && input_is_console && output_is_console;
}

bool console_needs_making(bool has_console, bool output_leads_somewhere, bool error_leads_somewhere) {
    return !has_console && !output_leads_somewhere && !error_leads_somewhere;
}

#ifndef _WIN32
std::vector<std::string> program_arguments(int argc, char** argv) {
    // With argc 0 there is no program name to skip, so both ends of the range are argv and the
    // result is empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool write_console(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

void make_console_if_none() {}

bool console_is_own() { return false; }

void hold_console() {}
#endif

}  // namespace kalvero
