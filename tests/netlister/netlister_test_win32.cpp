// The netlister tests' helpers on Windows. Windows reports no close: the
// program's imports of the toolkit's open and of the C runtime's fclose are
// pointed at routines that note each stream the toolkit opens with the file
// it names, and each stream closed with that name (one watch at a time).
// Nor has it a full device: a pipe without buffer whose reader goes once a
// writer is there refuses every byte.
#include "netlister_test_platform.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "toolkit/control.h"
#include "toolkit/toolkit.h"

namespace nltest {

namespace {

typedef int(__cdecl *FcloseFunc)(FILE *);
typedef FILE *(*OpenFunc)(kbCfgInfoST *, const char *, const char *, const char *, const char *,
                          int *);

// The slots of the program's import table, each with the DLL's name and the
// function's (null when imported by ordinal), until each returns true.
template <typename Each> void **findSlot(Each each) {
    unsigned char *base = reinterpret_cast<unsigned char *>(GetModuleHandleA(nullptr));
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    for (const IMAGE_IMPORT_DESCRIPTOR *d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress);
         d->Name != 0; d++) {
        if (d->OriginalFirstThunk == 0) continue;
        const char *dll = reinterpret_cast<const char *>(base + d->Name);
        const IMAGE_THUNK_DATA *names =
            reinterpret_cast<const IMAGE_THUNK_DATA *>(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; names++, slots++) {
            const char *fn = nullptr;
            if (!IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                fn = reinterpret_cast<const char *>(
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData)
                        ->Name);
            void **slot = reinterpret_cast<void **>(&slots->u1.Function);
            if (each(dll, fn, *slot)) return slot;
        }
    }
    return nullptr;
}

// The slot through which the program calls fn of dll.
void **importSlot(const char *dll, const char *fn) {
    return findSlot([&](const char *d, const char *f, void *) {
        return f != nullptr && _stricmp(d, dll) == 0 && strcmp(f, fn) == 0;
    });
}

// The slot through which the program calls the function at address (one of
// a DLL: its address as this program takes it is the slot's value).
void **importSlotOf(void *address) {
    return findSlot([&](const char *, const char *, void *value) { return value == address; });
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
std::map<FILE *, std::string> *openedNames;  // streams the toolkit opened, by file name
FcloseFunc originalFclose;
OpenFunc originalOpen;

// The name in the watched directory of the file of final name; empty for a
// file elsewhere.
std::string nameInDir(const std::string &name) {
    if (name.size() > watchedDir.size() &&
        _strnicmp(name.c_str(), watchedDir.c_str(), watchedDir.size()) == 0 &&
        name.find('\\', watchedDir.size()) == std::string::npos)
        return name.substr(watchedDir.size());
    return std::string();
}

// The same of the file at path; empty also when it cannot be opened.
std::string nameInDirOfPath(const std::string &path) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    const std::string name = finalName(h);
    CloseHandle(h);
    return nameInDir(name);
}

// A toolkit output's stream is a pipe to the thread that writes its file:
// the file is the one the toolkit lists as opened by the call (its list is
// emptied first, so that it names this call's file alone).
FILE *watchingOpen(kbCfgInfoST *cfg, const char *board, const char *part1, const char *part2,
                   const char *mode, int *out) {
    tlk::ClearOpenedFiles();
    FILE *f = originalOpen(cfg, board, part1, part2, mode, out);
    const std::vector<std::string> opened = tlk::OpenedFiles();
    const bool writing = mode != nullptr && (mode[0] == 'w' || mode[0] == 'a');
    if (f != nullptr && writing && openedNames != nullptr && opened.size() == 1)
        (*openedNames)[f] = nameInDirOfPath(opened[0]);
    return f;
}

// Any other stream is named by the file behind its handle.
int __cdecl watchingFclose(FILE *f) {
    std::string name;
    if (f != nullptr && closedNames != nullptr) {
        const auto opened = openedNames->find(f);
        if (opened != openedNames->end()) {
            name = opened->second;
            openedNames->erase(opened);
        } else {
            const intptr_t h = _get_osfhandle(_fileno(f));
            if (h != -1) name = nameInDir(finalName(reinterpret_cast<HANDLE>(h)));
        }
    }
    const int r = originalFclose(f);
    if (!name.empty()) closedNames->push_back(name);
    return r;
}

}  // namespace

struct CloseWatch::State {
    void **closeSlot = nullptr, **openSlot = nullptr;
    std::vector<std::string> closed;
    std::map<FILE *, std::string> opened;
};

CloseWatch::CloseWatch(const std::string &dir) : m_state(new State) {
    HANDLE d = CreateFileA(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (d == INVALID_HANDLE_VALUE) return;
    const std::string name = finalName(d);
    CloseHandle(d);
    void **closeSlot = importSlot("msvcrt.dll", "fclose");
    void **openSlot = importSlotOf(reinterpret_cast<void *>(&kbCfgOpenAnyFile));
    if (name.empty() || closeSlot == nullptr || openSlot == nullptr || closedNames != nullptr)
        return;
    watchedDir = name + "\\";
    originalFclose = reinterpret_cast<FcloseFunc>(*closeSlot);
    originalOpen = reinterpret_cast<OpenFunc>(*openSlot);
    closedNames = &m_state->closed;
    openedNames = &m_state->opened;
    if (!setSlot(closeSlot, reinterpret_cast<void *>(watchingFclose))) {
        closedNames = nullptr;
        openedNames = nullptr;
        return;
    }
    m_state->closeSlot = closeSlot;
    if (setSlot(openSlot, reinterpret_cast<void *>(watchingOpen))) m_state->openSlot = openSlot;
}

CloseWatch::~CloseWatch() {
    if (m_state->openSlot != nullptr)
        setSlot(m_state->openSlot, reinterpret_cast<void *>(originalOpen));
    if (m_state->closeSlot != nullptr) {
        setSlot(m_state->closeSlot, reinterpret_cast<void *>(originalFclose));
        closedNames = nullptr;
        openedNames = nullptr;
    }
    delete m_state;
}

bool CloseWatch::Ok() const {
    return m_state->closeSlot != nullptr && m_state->openSlot != nullptr;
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
    const std::string name = "\\\\.\\pipe\\pcbn-refusing-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(++count);
    // No buffer: a write waits for a read, which never comes, until the
    // reader goes and the write fails.
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   0, 0, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return name;  // names nothing: the open fails
    HANDLE thread = CreateThread(nullptr, 0, leaveWhenConnected, pipe, 0, nullptr);
    if (thread == nullptr) CloseHandle(pipe);
    else CloseHandle(thread);
    return name;
}

}  // namespace nltest
