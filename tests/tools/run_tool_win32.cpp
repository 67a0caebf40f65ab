// The tool tests' runner on Windows: CreateProcess with a command line quoted
// as the C runtime splits it, standard output and standard error into files
// (or pipes), the exit code as the status. Both are read as text, as
// written in text mode: "\r\n" is a line break.
//
// The terminal is a console: a screen buffer of this process's console (of
// a new console when it has none that takes one), which the child shares,
// with its output not processed, so that every byte written, control
// characters too, stays in a cell of its own and is read back in order.
// (Wine's console does not interpret the line's sequences either.)
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_tool.h"
#include "support/files.h"
#include "support/process.h"

namespace tooltest {

namespace {

// A file for writing that the child inherits.
HANDLE InheritableFile(const std::string &path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The process's environment with some variables set, put back when it goes
// (the child inherits the process's environment block).
class EnvironmentFor {
public:
    explicit EnvironmentFor(const std::vector<std::string> &entries) {
        for (const std::string &e : entries) {
            size_t eq = e.find('=');
            if (eq == std::string::npos) continue;
            Saved old{e.substr(0, eq), false, std::string(32768, '\0')};
            SetLastError(0);
            DWORD n = GetEnvironmentVariableA(old.name.c_str(), &old.value[0],
                                              static_cast<DWORD>(old.value.size()));
            old.had = n < old.value.size() && (n > 0 || GetLastError() == 0);
            old.value.resize(old.had ? n : 0);
            saved_.push_back(old);
            SetEnvironmentVariableA(old.name.c_str(), e.c_str() + eq + 1);
        }
    }
    ~EnvironmentFor() {
        for (size_t i = saved_.size(); i-- > 0;)
            SetEnvironmentVariableA(saved_[i].name.c_str(),
                                    saved_[i].had ? saved_[i].value.c_str() : nullptr);
    }
    EnvironmentFor(const EnvironmentFor &) = delete;
    EnvironmentFor &operator=(const EnvironmentFor &) = delete;

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// A console screen buffer for the child's standard error that keeps what it
// is given, one byte a cell; INVALID_HANDLE_VALUE when none can be made.
const SHORT kTerminalWidth = 1000, kTerminalHeight = 200;

HANDLE NewTerminal() {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    auto make = [&] {
        return CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                         CONSOLE_TEXTMODE_BUFFER, nullptr);
    };
    HANDLE h = make();
    if (h == INVALID_HANDLE_VALUE) {
        // None that takes a screen buffer: a new console. (Wine gives a
        // working console only to a process started from a terminal.)
        FreeConsole();
        if (AllocConsole()) h = make();
    }
    if (h == INVALID_HANDLE_VALUE) return h;
    // At least as large as the console's window (a buffer cannot be smaller).
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) info.dwSize = {0, 0};
    COORD size = {std::max(kTerminalWidth, info.dwSize.X),
                  std::max(kTerminalHeight, info.dwSize.Y)};
    if (!SetConsoleMode(h, ENABLE_WRAP_AT_EOL_OUTPUT) || !SetConsoleScreenBufferSize(h, size)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// The bytes the child wrote to the terminal, from its start to the cursor;
// false when they filled it (the first would have scrolled away).
bool TerminalBytes(HANDLE h, std::string &bytes) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info) || info.dwCursorPosition.Y >= info.dwSize.Y - 1)
        return false;
    DWORD n = static_cast<DWORD>(info.dwCursorPosition.Y) * static_cast<DWORD>(info.dwSize.X) +
              static_cast<DWORD>(info.dwCursorPosition.X);
    bytes.assign(n, '\0');
    DWORD read = 0;
    COORD origin = {0, 0};
    if (n > 0 && !ReadConsoleOutputCharacterA(h, &bytes[0], n, origin, &read)) return false;
    bytes.resize(read);
    return true;
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void Close() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool Ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

// A file's text with its "\r\n" line breaks read as "\n".
std::string TextOf(const std::string &path) {
    std::string text = support::Slurp(path), out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

}  // namespace

std::string SystemPath(const std::string &path) {
    std::vector<char> full(MAX_PATH);
    for (;;) {
        DWORD n =
            GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return path;
        if (n < full.size()) return std::string(full.data(), n);
        full.resize(n + 1);
    }
}

Result RunTool(const std::string &cwd, const std::vector<std::string> &args,
               const Setting &setting) {
    Result r;
    if (setting.fileSizeLimit >= 0) {
        r.err = "Windows has no limit of the size of the files a process writes";
        return r;
    }
    std::string outFile = cwd + "/.stdout", errFile = cwd + "/.stderr";
    Handle held;
    if (!setting.heldOpen.empty()) {
        held.h = CreateFileA((cwd + "/" + setting.heldOpen).c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (!held.Ok()) {
            r.err = "cannot hold " + setting.heldOpen + " open";
            return r;
        }
    }
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    Handle in(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr));
    Handle out, err;
    if (setting.stdoutRefused) {
        HANDLE reader = nullptr, writer = nullptr;
        if (CreatePipe(&reader, &writer, &sa, 0)) {
            CloseHandle(reader);  // the reader has gone before the first write
            out.h = writer;
        }
    } else {
        out.h = InheritableFile(outFile, GENERIC_WRITE, CREATE_ALWAYS);
    }
    err.h = setting.stderrTerminal ? NewTerminal()
                                   : InheritableFile(errFile, GENERIC_WRITE, CREATE_ALWAYS);
    if (!in.Ok() || !out.Ok() || !err.Ok()) {
        r.err = "cannot make the standard files of the run (system error " +
                std::to_string(GetLastError()) + ")";
        return r;
    }

    std::string line = support::CommandLineArgument(PCBNETLIST_EXE);
    for (const std::string &a : args) line += " " + support::CommandLineArgument(a);
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.h;
    si.hStdOutput = out.h;
    si.hStdError = err.h;
    PROCESS_INFORMATION pi = {};
    BOOL started;
    {
        EnvironmentFor env(setting.env);
        started = CreateProcessA(PCBNETLIST_EXE, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                 nullptr, cwd.c_str(), &si, &pi);
    }
    in.Close();
    out.Close();
    if (!setting.stderrTerminal) err.Close();
    if (!started) {
        r.err = "cannot start " PCBNETLIST_EXE;
        return r;
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(pi.hProcess, &code))
        r.status = static_cast<int>(code);
    held.Close();
    r.out = setting.stdoutRefused ? std::string() : TextOf(outFile);
    if (!setting.stderrTerminal) r.err = TextOf(errFile);
    else if (!TerminalBytes(err.h, r.err)) r.err = "<the terminal was filled>";
    DWORD mode = 0;
    r.terminalKept =
        setting.stderrTerminal && GetConsoleMode(err.h, &mode) && mode == ENABLE_WRAP_AT_EOL_OUTPUT;
    DeleteFileA(outFile.c_str());
    DeleteFileA(errFile.c_str());
    return r;
}

}  // namespace tooltest
