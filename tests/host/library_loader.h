// The system's dynamic loader, called the way a host application calls it:
// dlopen, dlsym, dlclose and dladdr on POSIX systems; LoadLibraryA,
// GetProcAddress, FreeLibrary and the module of an address on Windows.
#pragma once

#include <string>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace loader {

#if defined(_WIN32)

inline void *Load(const char *path) {
    return reinterpret_cast<void *>(LoadLibraryA(path));
}

inline void *Symbol(void *lib, const char *name) {
    FARPROC f = GetProcAddress(static_cast<HMODULE>(lib), name);
    return reinterpret_cast<void *>(f);
}

inline bool Unload(void *lib) {
    return FreeLibrary(static_cast<HMODULE>(lib)) != 0;
}

inline std::string LastError() {
    return "error code = " + std::to_string(GetLastError());
}

// The base address of the module that holds address (its instance handle).
inline void *ModuleOf(const void *address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<const char *>(address), &module))
        return nullptr;
    return reinterpret_cast<void *>(module);
}

#else

inline void *Load(const char *path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

inline void *Symbol(void *lib, const char *name) {
    return dlsym(lib, name);
}

inline bool Unload(void *lib) {
    return dlclose(lib) == 0;
}

inline std::string LastError() {
    const char *e = dlerror();
    return e ? e : "";
}

inline void *ModuleOf(const void *address) {
    Dl_info info;
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

#endif

}  // namespace loader
