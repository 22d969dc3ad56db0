/*
 * Carries text between UTF-8 and the wide characters of Windows: arguments come in through
 * narrow(), console output leaves through widen(), and files or pipes get the bytes as they are.
 * The console steps gather process counts and handle states and leave the decision to
 * console_needs_making() and console_needs_hold(). Standard handles are fetched anew at each use,
 * so a console made at the start is seen by later calls.
 */
#include "app/console.h"

#include <windows.h>

#include <shellapi.h>

namespace kalvero {

namespace {

std::string narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the size count the ending zero: "plan" gives 5, so the string gets 4
    // characters and the second call writes its zero onto the string's own terminator.
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A handle that output can be written to: a console, a file, a pipe or a device such as NUL. A
// program started without a console has none, or the number of a console it never got.
bool leads_somewhere(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    // FILE_TYPE_UNKNOWN can also mean that the call failed, which only the last error tells; it is
    // cleared first so that an older error does not count.
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

bool write_console(std::FILE* stream, std::string_view text) {
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // Text still in the C library's buffer goes out first, since the writes below bypass that
    // buffer and would overtake it.
    std::fflush(stream);
    if (is_console(handle)) {
        const std::wstring wide = widen(text);
        DWORD written = 0;
        return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0 &&
               written == wide.size();
    }
    // Past the C library's text mode, which would put a "\r" before every "\n".
    while (!text.empty()) {
        DWORD written = 0;
        // A write may take only part of the text, and the loop goes on with the rest; a write of 0
        // bytes counts as failure, or the loop might never end.
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

void make_console_if_none() {
    DWORD ids[1] = {};
    const bool has_console = GetConsoleProcessList(ids, 1) != 0;
    if (!console_needs_making(has_console, leads_somewhere(GetStdHandle(STD_OUTPUT_HANDLE)),
                              leads_somewhere(GetStdHandle(STD_ERROR_HANDLE))))
        return;
    // The new console becomes standard input, output and error.
    AllocConsole();
}

bool console_is_own() {
    DWORD ids[2] = {};
    // The full count comes back even when it exceeds the two slots, so a shared console never
    // looks like 1.
    const DWORD processes = GetConsoleProcessList(ids, 2);
    return console_needs_hold(processes, is_console(GetStdHandle(STD_INPUT_HANDLE)),
                              is_console(GetStdHandle(STD_OUTPUT_HANDLE)));
}

void hold_console() {
    if (!console_is_own()) return;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    write_console(stdout, "\nZum Schließen die Eingabetaste drücken.");
    // Drops keys pressed before the prompt, which could otherwise end the wait at once.
    FlushConsoleInputBuffer(input);
    wchar_t buffer[64];
    for (;;) {
        DWORD read = 0;
        // A line longer than the buffer arrives in several reads, so the wait goes on until a
        // piece holds the line end.
        if (!ReadConsoleW(input, buffer, 64, &read, nullptr) || read == 0) return;
        for (DWORD i = 0; i < read; ++i)
            if (buffer[i] == L'\r' || buffer[i] == L'\n') return;
    }
}

}  // namespace kalvero
