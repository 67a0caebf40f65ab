// The dynamic loader's POSIX calls for the Windows test build, on
// LoadLibraryA, GetProcAddress and FreeLibrary.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <string.h>

// A failed dlopen, dlsym or dlclose leaves its Win32 error code as text in one static buffer,
// which dlerror hands out once and then empties. A later success does not clear that text, so a
// caller that judges by dlerror must call it beforehand to drop an older message. dladdr reports
// failure by its 0 alone.
#define RTLD_LAZY 1
#define RTLD_NOW 2
#define RTLD_LOCAL 0
#define RTLD_GLOBAL 0x100
#define RTLD_NOLOAD 4

typedef struct {
    const char *dli_fname;
    void *dli_fbase;
    const char *dli_sname;
    void *dli_saddr;
} Dl_info;

static inline char *pcbn_dl_error_text(void) {
    static char text[64];
    return text;
}

static inline void pcbn_dl_failed(void) {
    snprintf(pcbn_dl_error_text(), 64, "error code = %lu", (unsigned long)GetLastError());
}

static inline void *dlopen(const char *path, int flags) {
    // Only RTLD_NOLOAD changes anything here; the other flags are accepted without effect.
    HMODULE m = (flags & RTLD_NOLOAD) ? GetModuleHandleA(path) : LoadLibraryA(path);
    if (m == NULL) pcbn_dl_failed();
    return (void *)m;
}

static inline void *dlsym(void *lib, const char *name) {
    FARPROC f = GetProcAddress((HMODULE)lib, name);
    void *p;
    // Copies the bits, which avoids a cast between function and object pointers.
    memcpy(&p, &f, sizeof p);
    if (p == NULL) pcbn_dl_failed();
    return p;
}

static inline int dlclose(void *lib) {
    if (FreeLibrary((HMODULE)lib)) return 0;
    pcbn_dl_failed();
    return -1;
}

static inline char *dlerror(void) {
    char *t = pcbn_dl_error_text();
    if (t[0] == '\0') return NULL;
    // The copy stays readable after the buffer is emptied, until the next message is fetched.
    static char last[64];
    memcpy(last, t, 64);
    t[0] = '\0';
    return last;
}

static inline int dladdr(const void *address, Dl_info *info) {
    HMODULE m = NULL;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            (const char *)address, &m))
        return 0;
    // Static, so dli_fname outlives the call; the next dladdr overwrites it.
    static char name[MAX_PATH];
    GetModuleFileNameA(m, name, sizeof name);
    info->dli_fname = name;
    info->dli_fbase = (void *)m;
    info->dli_sname = NULL;
    info->dli_saddr = NULL;
    return 1;
}
