// Child processes on Windows: programs started by CreateProcessA with a
// command line that the C runtime splits back into the arguments; a test run
// is this program started again on the one test (Windows has no fork).
#include "support/process.h"

#include <windows.h>

#include <signal.h>
#include <stdio.h>

namespace support {

const char *const kNullDevice = "NUL";

namespace {

// TerminateProcess's exit code for a process killed outright, which Wait
// reads as "killed" (the status a shell gives a process killed by SIGKILL).
const UINT kKilledCode = 137;
const DWORD kControlCExit = 0xC000013Au;  // STATUS_CONTROL_C_EXIT

// An inheritable handle of path for a standard stream (an output is created
// or emptied); INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE OpenForChild(const std::string &path, bool output) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    const bool device = _stricmp(path.c_str(), kNullDevice) == 0;
    return CreateFileA(path.c_str(), output ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       output && !device ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// An inheritable copy of this process's standard stream which; null when it
// has none.
HANDLE InheritedStd(DWORD which) {
    HANDLE h = GetStdHandle(which), copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// The value of a variable of the process environment, to put back.
struct Saved {
    std::string name, value;
    bool set;
};

Saved Save(const std::string &name) {
    Saved s{name, "", false};
    DWORD n = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    if (n > 0) {
        std::string v(n, '\0');
        n = GetEnvironmentVariableA(name.c_str(), &v[0], n);
        v.resize(n);
        s.value = v;
        s.set = true;
    }
    return s;
}

double Now() {
    return GetTickCount64() / 1000.0;
}

}  // namespace

Process::~Process() {
    if (m_handle == nullptr) return;
    if (!m_ended) {
        Kill();
        Wait();
    }
    CloseHandle(static_cast<HANDLE>(m_handle));
}

bool Process::Start(const Launch &launch) {
    if (m_handle != nullptr) {
        m_error = "a process was already started";
        return false;
    }
    const std::string program = launch.program.empty() ? ThisProgram() : launch.program;
    std::string line = CommandLineArgument(program);
    for (const std::string &a : launch.args) line += " " + CommandLineArgument(a);

    // Each standard stream: the file given, the null device on a console of
    // its own, or else this process's (inherited only when another is given).
    const std::string *paths[3] = {&launch.in, &launch.out, &launch.err};
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE streams[3] = {nullptr, nullptr, nullptr};
    bool redirect = false, opened = true;
    for (int i = 0; i < 3; i++) {
        const std::string path = !paths[i]->empty()  ? *paths[i]
                                 : launch.ownConsole ? std::string(kNullDevice)
                                                     : std::string();
        if (path.empty()) continue;
        redirect = true;
        streams[i] = OpenForChild(path, i > 0);
        if (streams[i] == INVALID_HANDLE_VALUE) {
            m_error = "cannot open " + path + ": Windows error " + std::to_string(GetLastError());
            streams[i] = nullptr;
            opened = false;
        }
    }
    if (redirect)
        for (int i = 0; i < 3; i++)
            if (paths[i]->empty() && !launch.ownConsole) streams[i] = InheritedStd(which[i]);

    bool started = false;
    if (opened) {
        // The child takes the environment block as it is when it is made:
        // the variables are set for the call and put back after it.
        std::vector<Saved> saved;
        for (const auto &kv : launch.env) {
            saved.push_back(Save(kv.first));
            SetEnvironmentVariableA(kv.first.c_str(), kv.second.c_str());
        }
        STARTUPINFOA si;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        if (redirect) {
            si.dwFlags = STARTF_USESTDHANDLES;
            si.hStdInput = streams[0];
            si.hStdOutput = streams[1];
            si.hStdError = streams[2];
        }
        PROCESS_INFORMATION pi;
        std::vector<char> command(line.begin(), line.end());
        command.push_back('\0');
        fflush(stdout);
        fflush(stderr);
        if (CreateProcessA(program.c_str(), command.data(), nullptr, nullptr,
                           redirect ? TRUE : FALSE, launch.ownConsole ? CREATE_NEW_CONSOLE : 0,
                           nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            m_handle = pi.hProcess;
            m_pid = static_cast<long>(pi.dwProcessId);
            m_started = Now();
            started = true;
        } else {
            m_error =
                "cannot start " + program + ": Windows error " + std::to_string(GetLastError());
        }
        for (const Saved &s : saved)
            SetEnvironmentVariableA(s.name.c_str(), s.set ? s.value.c_str() : nullptr);
    }
    for (HANDLE h : streams)
        if (h != nullptr) CloseHandle(h);
    return started;
}

bool Process::StartTestRun(const Launch &launch, const std::string &test, void (*)(void *),
                           void *) {
    Launch again = launch;
    again.program.clear();
    again.args.push_back("--gtest_filter=" + test);
    return Start(again);
}

bool Process::Running() {
    if (m_handle == nullptr || m_ended) return false;
    if (WaitForSingleObject(static_cast<HANDLE>(m_handle), 0) != WAIT_TIMEOUT) {
        Wait();
        return false;
    }
    return true;
}

std::string Process::Wait(int seconds) {
    if (m_handle == nullptr) return "not started";
    if (m_ended) return m_end;
    const HANDLE h = static_cast<HANDLE>(m_handle);
    DWORD wait = INFINITE;
    if (seconds >= 0) {
        const double left = m_started + seconds - Now();
        wait = left > 0 ? static_cast<DWORD>(left * 1000) : 0;
    }
    DWORD r = WaitForSingleObject(h, wait);
    int limit = -1;
    if (r == WAIT_TIMEOUT) {
        TerminateProcess(h, kKilledCode);
        r = WaitForSingleObject(h, INFINITE);
        limit = seconds;
    }
    DWORD code = 0;
    if (r == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code)) {
        Ended(code, limit);
    } else {
        m_ended = true;
        m_end = "lost";
    }
    return m_end;
}

void Process::Ended(unsigned long code, int limit) {
    m_ended = true;
    if (code == kKilledCode) {
        m_end = "killed";
        if (limit >= 0) m_end += " (still running after " + std::to_string(limit) + " s)";
    } else if (code == kControlCExit) {
        m_end = "signal " + std::to_string(SIGINT);
    } else if (code >= 0xC0000000u) {
        // An exception ended it (an access violation is 0xC0000005).
        char text[40];
        snprintf(text, sizeof text, "exception 0x%08lX", code);
        m_end = text;
    } else {
        m_status = static_cast<int>(code);
        m_end = "exit " + std::to_string(m_status);
    }
}

void Process::Kill() {
    if (m_handle != nullptr && !m_ended)
        TerminateProcess(static_cast<HANDLE>(m_handle), kKilledCode);
}

const std::string &ThisProgram() {
    static const std::string self = [] {
        char path[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
        return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
    }();
    return self;
}

void EndThisProcess(int status) {
    fflush(stdout);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));  // not reached
}

void KillThisProcess() {
    TerminateProcess(GetCurrentProcess(), kKilledCode);
    ExitProcess(kKilledCode);  // not reached
}

// Quoted when it is empty or holds a blank or quote, with the backslashes
// before a quote (and before the closing quote) doubled.
std::string CommandLineArgument(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            slashes++;
            continue;
        }
        q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        q += c;
        slashes = 0;
    }
    q.append(2 * slashes, '\\');
    return q + "\"";
}

}  // namespace support
