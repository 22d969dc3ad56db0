// Starts the Windows program the ways Explorer does, which no shell can, and reports what a user
// would see:
//   start_probe START EXPECT SECONDS PROGRAM [ARGUMENT...]
// START is how the program is started:
//   detached          without any console, as Windows 11 24H2 starts a console program whose
//                     manifest asks for it from Explorer, a shortcut or a file dropped onto it;
//   new-console       with a console of its own, as older Windows starts every console program
//                     from Explorer;
//   detached-to-file  without a console, but with standard output and error in the file
//                     start_probe.out in the working folder, as a scheduled task may start it.
// EXPECT says what to watch for:
//   lines   the program's own console asking for Enter: its text is reported and Enter pressed;
//   window  a visible window titled "Kalvero Konverter": reported with whether the program still
//           has a console by then, and closed;
//   end     nothing but the end.
// The report, one fact a line, on standard output: "konsole:" with the console's lines,
// "fenster: Kalvero Konverter, Konsole: ja|nein", and last "status: N" or "status: zeitüberschreitung".
// Looking into the program's console means attaching to it for a moment, during which the program
// counts two processes on its console; in `lines` the first look is therefore delayed until the
// program has long decided whether to hold its console, and in `window` none is taken before the
// window shows.

#include <windows.h>

#include <string>
#include <vector>

namespace {

HANDLE report_handle = INVALID_HANDLE_VALUE;

void report(const std::wstring& line) {
    const std::wstring text = line + L"\n";
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(report_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    for (wchar_t c : argument) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

struct Found {
    DWORD process;
    HWND window;
};

BOOL CALLBACK find_window(HWND window, LPARAM param) {
    auto* found = reinterpret_cast<Found*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[64] = {};
    if (owner == found->process && IsWindowVisible(window) && GetWindowTextW(window, title, 64) > 0 &&
        std::wstring(title) == L"Kalvero Konverter") {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

// The text of the console this process is attached to, line by line without trailing blanks, up to
// the cursor's line.
std::wstring console_text() {
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) return {};
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::wstring text;
    if (GetConsoleScreenBufferInfo(output, &info)) {
        std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD read = 0;
            ReadConsoleOutputCharacterW(output, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
            std::wstring line(row.data(), read);
            line.erase(line.find_last_not_of(L' ') + 1);
            text += line + L"\n";
        }
    }
    CloseHandle(output);
    return text;
}

void press_enter() {
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return;
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC));
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    WriteConsoleInputW(input, keys, 2, &written);
    CloseHandle(input);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    report_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc < 5) {
        report(
            L"Aufruf: start_probe detached|new-console|detached-to-file lines|window|end SEKUNDEN PROGRAMM "
            L"[ARGUMENT …]");
        return 2;
    }
    const std::wstring start = argv[1], expect = argv[2];
    const DWORD seconds = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    std::wstring command_line;
    for (int i = 4; i < argc; ++i) command_line += (i > 4 ? L" " : L"") + quoted(argv[i]);

    // The probe's own console, if it has one, is left: it attaches to the program's.
    FreeConsole();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = start == L"new-console" ? CREATE_NEW_CONSOLE : DETACHED_PROCESS;
    BOOL inherit = FALSE;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (start == L"detached-to-file") {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        file = CreateFileW(L"start_probe.out", GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = file;
        inherit = TRUE;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr, &startup,
                        &process)) {
        report(L"start fehlgeschlagen: " + std::to_wstring(GetLastError()));
        return 1;
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);

    const ULONGLONG begin = GetTickCount64();
    ULONGLONG next_look = begin + 2000;
    bool window_seen = false, lines_seen = false;
    while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) {
        const ULONGLONG now = GetTickCount64();
        if (now - begin > seconds * 1000ULL) {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
            report(L"status: zeitüberschreitung");
            return 0;
        }
        if (expect == L"window") {
            Found found{process.dwProcessId, nullptr};
            EnumWindows(find_window, reinterpret_cast<LPARAM>(&found));
            if (found.window != nullptr && !window_seen) {
                window_seen = true;
                const bool console = AttachConsole(process.dwProcessId) != FALSE;
                if (console) FreeConsole();
                report(std::wstring(L"fenster: Kalvero Konverter, Konsole: ") + (console ? L"ja" : L"nein"));
                PostMessageW(found.window, WM_CLOSE, 0, 0);
            }
        } else if (expect == L"lines" && now >= next_look) {
            next_look = now + 1000;
            if (AttachConsole(process.dwProcessId)) {
                const std::wstring text = console_text();
                if (text.find(L"Zum Schließen die Eingabetaste drücken.") != std::wstring::npos) {
                    if (!lines_seen) report(L"konsole:\n" + text);
                    lines_seen = true;
                    // Pressed again a second later should the first press come before the program
                    // read its console.
                    press_enter();
                }
                FreeConsole();
            }
        }
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    report(L"status: " + std::to_wstring(status));
    return 0;
}
