// The program's operator new and delete for every module of a Windows
// process. A DLL binds operator new to the C++ runtime DLL when it is linked,
// not to the program's replacement as an ELF dynamic linker does, and the
// runtime's own members (a std::string growing) call its new directly. So the
// runtime's entry points are made to jump to the program's: then the
// stand-in DLLs and the runtime count and fail as the program itself does.
// The runtime's original code is never run again, so nothing is kept of it.
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace support {
namespace detail {
bool RouteRuntimeNew();
}
}  // namespace support

namespace {

// The bytes of a jump to target, as written over an entry point.
std::vector<unsigned char> jumpTo(const void *from, const void *target) {
    std::vector<unsigned char> code;
#if defined(__i386__) || defined(_M_IX86)
    // jmp rel32
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<intptr_t>(target) -
                                             (reinterpret_cast<intptr_t>(from) + 5));
    code.push_back(0xE9);
    for (int i = 0; i < 4; i++) code.push_back(static_cast<unsigned char>(rel >> (8 * i)));
#elif defined(__x86_64__) || defined(_M_X64)
    // jmp [rip+0] followed by the absolute address
    const unsigned char head[] = {0xFF, 0x25, 0, 0, 0, 0};
    code.assign(head, head + sizeof head);
    const uint64_t abs = reinterpret_cast<uintptr_t>(target);
    for (int i = 0; i < 8; i++) code.push_back(static_cast<unsigned char>(abs >> (8 * i)));
#else
    (void)from;
    (void)target;
#endif
    return code;
}

struct Export {
    std::string name;
    unsigned char *address;  // null: not exported (or forwarded elsewhere)
};

// The entry points of the names in a module, and the sorted start addresses of
// all its exports (so that a jump written over one entry is seen not to reach
// the next).
bool readExports(HMODULE module, std::vector<Export> &wanted, std::vector<uintptr_t> &starts) {
    unsigned char *base = reinterpret_cast<unsigned char *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) return false;
    const IMAGE_EXPORT_DIRECTORY *exp =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    const DWORD *functions = reinterpret_cast<const DWORD *>(base + exp->AddressOfFunctions);
    const DWORD *names = reinterpret_cast<const DWORD *>(base + exp->AddressOfNames);
    const WORD *ordinals = reinterpret_cast<const WORD *>(base + exp->AddressOfNameOrdinals);
    const auto forwarded = [&](DWORD rva) {
        return rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size;
    };
    for (DWORD i = 0; i < exp->NumberOfFunctions; i++)
        if (functions[i] != 0 && !forwarded(functions[i]))
            starts.push_back(reinterpret_cast<uintptr_t>(base + functions[i]));
    std::sort(starts.begin(), starts.end());
    for (DWORD i = 0; i < exp->NumberOfNames; i++) {
        const char *name = reinterpret_cast<const char *>(base + names[i]);
        for (Export &e : wanted)
            if (e.name == name && ordinals[i] < exp->NumberOfFunctions &&
                !forwarded(functions[ordinals[i]]))
                e.address = base + functions[ordinals[i]];
    }
    return true;
}

// Writes code over the entry point at; false when the memory cannot be made
// writable.
bool overwrite(unsigned char *at, const std::vector<unsigned char> &code) {
    DWORD old;
    if (!VirtualProtect(at, code.size(), PAGE_EXECUTE_READWRITE, &old)) return false;
    memcpy(at, code.data(), code.size());
    DWORD ignored;
    VirtualProtect(at, code.size(), old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), at, code.size());
    return true;
}

}  // namespace

// Points every operator new and delete that the program replaces, in the C++
// runtime DLL, at the program's. True when done, or when no such DLL is loaded
// (a runtime linked into each module statically has nothing to route).
bool support::detail::RouteRuntimeNew() {
    HMODULE runtime = GetModuleHandleA("libstdc++-6.dll");
    if (runtime == nullptr) return true;
    // size_t in the mangled names: unsigned int or unsigned long long.
    const std::string z = sizeof(std::size_t) == 4 ? "j" : "y";
    const std::string nothrow = "RKSt9nothrow_t";
    struct Route {
        std::string name;
        const void *target;
    } routes[] = {
        {"_Znw" + z, reinterpret_cast<const void *>(
                         static_cast<void *(*)(std::size_t)>(&::operator new))},
        {"_Zna" + z, reinterpret_cast<const void *>(
                         static_cast<void *(*)(std::size_t)>(&::operator new[]))},
        {"_Znw" + z + nothrow,
         reinterpret_cast<const void *>(
             static_cast<void *(*)(std::size_t, const std::nothrow_t &) noexcept>(
                 &::operator new))},
        {"_Zna" + z + nothrow,
         reinterpret_cast<const void *>(
             static_cast<void *(*)(std::size_t, const std::nothrow_t &) noexcept>(
                 &::operator new[]))},
        {"_ZdlPv", reinterpret_cast<const void *>(
                       static_cast<void (*)(void *) noexcept>(&::operator delete))},
        {"_ZdaPv", reinterpret_cast<const void *>(
                       static_cast<void (*)(void *) noexcept>(&::operator delete[]))},
        {"_ZdlPv" + z,
         reinterpret_cast<const void *>(
             static_cast<void (*)(void *, std::size_t) noexcept>(&::operator delete))},
        {"_ZdaPv" + z,
         reinterpret_cast<const void *>(
             static_cast<void (*)(void *, std::size_t) noexcept>(&::operator delete[]))},
        {"_ZdlPv" + nothrow,
         reinterpret_cast<const void *>(
             static_cast<void (*)(void *, const std::nothrow_t &) noexcept>(&::operator delete))},
        {"_ZdaPv" + nothrow,
         reinterpret_cast<const void *>(
             static_cast<void (*)(void *, const std::nothrow_t &) noexcept>(
                 &::operator delete[]))},
    };
    std::vector<Export> wanted;
    for (const Route &r : routes) wanted.push_back({r.name, nullptr});
    std::vector<uintptr_t> starts;
    if (!readExports(runtime, wanted, starts)) return false;
    // Every entry is checked before the first is written, so that a runtime
    // of another shape is left whole: a jump written over one must not reach
    // the next export.
    for (size_t i = 0; i < wanted.size(); i++) {
        const std::vector<unsigned char> code = jumpTo(wanted[i].address, routes[i].target);
        const uintptr_t at = reinterpret_cast<uintptr_t>(wanted[i].address);
        const auto next = std::upper_bound(starts.begin(), starts.end(), at);
        if (wanted[i].address == nullptr || code.empty() ||
            (next != starts.end() && *next < at + code.size()))
            return false;
    }
    for (size_t i = 0; i < wanted.size(); i++)
        if (!overwrite(wanted[i].address, jumpTo(wanted[i].address, routes[i].target)))
            return false;
    return true;
}
