// Child processes on Windows, which has no fork: this program started again
// with a filter for the one test, the environment added and its standard
// error into the file; the child's test code finds its part from the
// environment.
#include "support/child_process.h"

#include <windows.h>

#include <stdio.h>

namespace support {

class ChildProcess {
public:
    HANDLE process;
    DWORD started;  // GetTickCount at the start
    int seconds;
};

namespace {

// An inheritable handle of a file for the child's standard error, or of
// the null device; INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE openForChild(const char *path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The value of a variable of the process environment, to put back.
struct Saved {
    std::string name, value;
    bool set;
};

Saved save(const std::string &name) {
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

}  // namespace

ChildProcess *StartChild(const ChildSpec &spec) {
    char program[MAX_PATH];
    const DWORD len = GetModuleFileNameA(nullptr, program, sizeof program);
    if (len == 0 || len >= sizeof program) return nullptr;
    std::string command = std::string("\"") + program + "\" \"--gtest_filter=" + spec.test + "\"";

    HANDLE err = openForChild(spec.errPath.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE in = openForChild("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = openForChild("NUL", GENERIC_WRITE, OPEN_EXISTING);
    ChildProcess *child = nullptr;
    if (err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE) {
        // The child takes the environment block as it is when it is made:
        // the variables are set for the call and put back after it.
        std::vector<Saved> saved;
        for (const auto &kv : spec.env) {
            saved.push_back(save(kv.first));
            SetEnvironmentVariableA(kv.first.c_str(), kv.second.c_str());
        }
        STARTUPINFOA si;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi;
        fflush(stdout);
        fflush(stderr);
        if (CreateProcessA(program, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                           &pi)) {
            CloseHandle(pi.hThread);
            child = new ChildProcess{pi.hProcess, GetTickCount(), spec.seconds};
        }
        for (const Saved &s : saved)
            SetEnvironmentVariableA(s.name.c_str(), s.set ? s.value.c_str() : nullptr);
    }
    for (HANDLE h : {err, in, out})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return child;
}

ChildEnd WaitChild(ChildProcess *child) {
    ChildEnd end;
    const DWORD limit = static_cast<DWORD>(child->seconds) * 1000u;
    const DWORD spent = GetTickCount() - child->started;
    DWORD r = WaitForSingleObject(child->process, spent < limit ? limit - spent : 0);
    bool ended = false;
    if (r == WAIT_TIMEOUT) {
        TerminateProcess(child->process, 1);
        r = WaitForSingleObject(child->process, INFINITE);
        ended = true;
    }
    DWORD code = 0;
    if (r == WAIT_OBJECT_0 && GetExitCodeProcess(child->process, &code)) {
        end.waited = true;
        if (ended) {
            end.how = "still running after " + std::to_string(child->seconds) + " s";
        } else if (code >= 0xC0000000u) {
            // An exception ended it (an access violation is 0xC0000005).
            char text[48];
            snprintf(text, sizeof text, "ended by exception 0x%08lX", (unsigned long)code);
            end.how = text;
        } else {
            end.exited = true;
            end.status = static_cast<int>(code);
        }
    }
    CloseHandle(child->process);
    delete child;
    return end;
}

void KillChild(ChildProcess *child) {
    TerminateProcess(child->process, 1);
    WaitForSingleObject(child->process, INFINITE);
    CloseHandle(child->process);
    delete child;
}

void EndThisProcess(int status) {
    fflush(stdout);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));  // not reached
}

}  // namespace support
