/*
 * Starts a program with CreateProcessW, sends its two outputs into pipes and returns both texts
 * with the exit status. The arguments are widened, quoted and joined first, because Windows hands
 * a program one string and not a list. One thread per pipe reads while the caller waits for the
 * process or ends it at the timeout. The parent's write ends must be closed before the readers are
 * joined, or the reads would not end.
 */
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

#include <windows.h>

namespace kalvero::test {

namespace {

// Asks for the length first and converts in a second call. The early return is needed because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// One argument of a command line as CommandLineToArgvW and the C runtime split it again:
// backslashes count only before a double quote.
std::wstring quote_argument(const std::wstring& arg) {
    // An empty argument is quoted too; without the quotes it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A quote takes twice the backslashes before it plus one of its own: a\"b, with one
        // backslash, is written a\\\"b, with three.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const noexcept { return handle_; }
    // For calls that store a new handle. The old one is not closed, so the object must be empty.
    HANDLE* out() noexcept { return &handle_; }
    void reset() noexcept {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Reads a pipe to its end on a thread of its own, so that neither pipe can fill up and block the child.
std::thread drain(HANDLE pipe, std::string& into) {
    // The thread appends through the reference, so the string must outlive it and may be read only
    // after the join.
    return std::thread([pipe, &into] {
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) into.append(buffer, read);
    });
}

}  // namespace

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir, std::chrono::seconds timeout,
                          const ChildSetup& in_child) {
    if (in_child) throw std::logic_error("no code runs in a Windows child before it starts");
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0) ||
        !CreatePipe(err_read.out(), err_write.out(), &inheritable, 0))
        throw std::runtime_error("CreatePipe failed");
    // The child is to inherit the write ends only, so the read ends lose the flag again.
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    // Standard input is the empty device: nothing to read, as with /dev/null.
    Handle in(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

    std::wstring command_line = quote_argument(program.native());
    for (const auto& arg : args) command_line += L" " + quote_argument(widen(arg));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    PROCESS_INFORMATION process{};
    // CreateProcessW may change the command line in place, hence the writable buffer.
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        working_dir.c_str(), &startup, &process))
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    Handle process_handle(process.hProcess), thread_handle(process.hThread);
    // Only the child holds the write ends now: the reads end when it exits.
    out_write.reset();
    err_write.reset();

    ProcessResult result;
    std::thread out_reader = drain(out_read.get(), result.out);
    std::thread err_reader = drain(err_read.get(), result.err);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only starts the end of the process, so this waits until it is gone.
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timed_out = true;
    }
    out_reader.join();
    err_reader.join();
    DWORD status = 0;
    // After a timeout the status stays -1. Codes beyond the int range turn negative: 0xC0000005
    // becomes -1073741819.
    if (!result.timed_out && GetExitCodeProcess(process.hProcess, &status)) result.status = static_cast<int>(status);
    return result;
}

}  // namespace kalvero::test
