// The netlister tests' helpers on Windows. Windows reports no close: the
// program's import of the C runtime's fclose is pointed at a routine that
// takes the file's name from its handle, then closes it and notes the name
// when the file is in the directory (one watch at a time). Nor has it a full
// device: a pipe without buffer whose reader goes once a writer is there
// refuses every byte.
#include "netlister_test_platform.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <string.h>

namespace nltest {

namespace {

typedef int(__cdecl *FcloseFunc)(FILE *);

// The slot of the program's import table through which it calls fn of dll.
void **importSlot(const char *dll, const char *fn) {
    unsigned char *base = reinterpret_cast<unsigned char *>(GetModuleHandleA(nullptr));
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    for (const IMAGE_IMPORT_DESCRIPTOR *d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         d->Name != 0; d++) {
        if (_stricmp(reinterpret_cast<const char *>(base + d->Name), dll) != 0 ||
            d->OriginalFirstThunk == 0)
            continue;
        const IMAGE_THUNK_DATA *names =
            reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME *byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char *>(byName->Name), fn) == 0)
                return reinterpret_cast<void **>(&slots->u1.Function);
        }
    }
    return nullptr;
}

bool setSlot(void **slot, void *value) {
    DWORD old;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
    return true;
}

// The final name of what handle refers to ("\\?\Z:\tmp\d\f"); empty when unknown.
std::string finalName(HANDLE handle) {
    char name[MAX_PATH * 2];
    const DWORD n = GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED);
    return n > 0 && n < sizeof name ? std::string(name, n) : std::string();
}

std::string watchedDir;  // the final name of the directory, with a separator at its end
std::vector<std::string> *closedNames;
FcloseFunc originalFclose;

int __cdecl watchingFclose(FILE *f) {
    std::string name;
    if (f != nullptr && closedNames != nullptr) {
        const intptr_t h = _get_osfhandle(_fileno(f));
        if (h != -1) name = finalName(reinterpret_cast<HANDLE>(h));
        if (name.size() > watchedDir.size() &&
            _strnicmp(name.c_str(), watchedDir.c_str(), watchedDir.size()) == 0 &&
            name.find('\\', watchedDir.size()) == std::string::npos)
            name.erase(0, watchedDir.size());
        else
            name.clear();
    }
    const int r = originalFclose(f);
    if (!name.empty()) closedNames->push_back(name);
    return r;
}

}  // namespace

struct CloseWatch::State {
    void **slot = nullptr;
    std::vector<std::string> closed;
};

CloseWatch::CloseWatch(const std::string &dir) : m_state(new State) {
    HANDLE d = CreateFileA(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (d == INVALID_HANDLE_VALUE) return;
    const std::string name = finalName(d);
    CloseHandle(d);
    void **slot = importSlot("msvcrt.dll", "fclose");
    if (name.empty() || slot == nullptr || closedNames != nullptr) return;
    watchedDir = name + "\\";
    originalFclose = reinterpret_cast<FcloseFunc>(*slot);
    closedNames = &m_state->closed;
    if (setSlot(slot, reinterpret_cast<void *>(watchingFclose))) m_state->slot = slot;
    else closedNames = nullptr;
}

CloseWatch::~CloseWatch() {
    if (m_state->slot != nullptr) {
        setSlot(m_state->slot, reinterpret_cast<void *>(originalFclose));
        closedNames = nullptr;
    }
    delete m_state;
}

bool CloseWatch::Ok() const {
    return m_state->slot != nullptr;
}

std::vector<std::string> CloseWatch::Closed() {
    std::vector<std::string> names;
    names.swap(m_state->closed);
    return names;
}

namespace {

// Waits for the writer of the pipe, then goes without reading.
DWORD WINAPI leaveWhenConnected(LPVOID pipe) {
    ConnectNamedPipe(pipe, nullptr);
    CloseHandle(pipe);
    return 0;
}

}  // namespace

std::string RefusingFile() {
    static unsigned count = 0;
    const std::string name = "\\\\.\\pipe\\pcbn-refusing-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++count);
    // No buffer: a write waits for a read, which never comes, until the
    // reader goes and the write fails.
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 0, 0, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return name;  // names nothing: the open fails
    HANDLE thread = CreateThread(nullptr, 0, leaveWhenConnected, pipe, 0, nullptr);
    if (thread == nullptr) CloseHandle(pipe);
    else CloseHandle(thread);
    return name;
}

}  // namespace nltest
