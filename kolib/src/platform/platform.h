/* The platform layer: every call kolib (and the netlister) makes to the operating
 * system or to C runtime extensions goes through this table, so that tests can
 * replace single entries (a failing allocator, a process without a console).
 *
 * Paths keep the Windows form inside the library (drive letter, backslashes);
 * the entries that take or return paths convert at this boundary. */
#ifndef KOLIB_PLATFORM_H
#define KOLIB_PLATFORM_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the file-system entries report. Results of the entries that change
 * the file system: */
enum {
    KO_SYS_OK = 0,
    KO_SYS_DENIED = 1, /* permission refused (EACCES, EPERM) */
    KO_SYS_FAILED = 2  /* any other failure: missing, not empty, ... */
};

/* Attribute bits of an entry, as GetFileAttributesA gives them. */
enum { KO_SYS_ATTR_READONLY = 0x01, KO_SYS_ATTR_DIRECTORY = 0x10 };

/* One entry of a search (WIN32_FIND_DATAA reduced to what kolib reads). */
typedef struct koSysFindData {
    unsigned attributes;     /* KO_SYS_ATTR_* */
    long long writeTime;     /* last write: 100 ns units since 1601-01-01 UTC */
    unsigned long long size; /* bytes */
    char name[260];          /* the entry's name, without directory */
} koSysFindData;

/* What stat reports (_stat reduced to what kolib reads). */
typedef struct koSysStat {
    long long mtime;         /* modification: seconds since 1970-01-01 UTC */
    unsigned long long size; /* bytes */
    int isDir;               /* 1 for a directory */
    int writable;            /* 1 when the owner's write bit is set */
} koSysStat;

typedef struct koPlatform {
    /* ---- memory: the system allocator under koRawAlloc ---- */
    void *(*malloc)(size_t size);
    void *(*realloc)(void *p, size_t size);
    void (*free)(void *p);

    /* ---- environment ----
     * Copies the value of NAME into buf (size bytes). Returns 0 when the
     * variable is unset or empty; otherwise the value's length. A value that does
     * not fit (with its terminator) leaves buf holding the empty text and returns
     * the size it would need, as GetEnvironmentVariableA does. */
    size_t (*getEnv)(const char *name, char *buf, size_t size);

    /* ---- current directory, in Windows form (slashes become backslashes) ----
     * Returns the length written (without terminator); when buf is too small,
     * the size needed including the terminator and buf is untouched; 0 on
     * failure. As GetCurrentDirectoryA. */
    size_t (*getCwd)(char *buf, size_t size);

    /* ---- error output ---- */
    int (*hasConsole)(void);                          /* 1: descriptor 2 is open */
    int (*writeStderr)(const char *text, size_t len); /* raw write to descriptor 2 */
    /* A new console (the controlling terminal): 0 written, -1 none. */
    int (*writeNewConsole)(const char *text, size_t len);
    /* Sends the viewer record (word 5700, byte count, bytes with terminator) to
     * the viewer whose window is titled title. 1 sent, 0 no such viewer. */
    int (*sendToViewer)(const char *title, const char *text, size_t lenWithNul);
    void (*messageBox)(const char *text); /* the system log */

    /* ---- process end ---- */
    void (*exit)(int status);      /* runtime exit: exit processing runs */
    void (*terminate)(int status); /* immediate end: no exit processing */

    /* ---- files ----
     * fopen of a library path, handed to the system as koSysPath makes it
     * (on POSIX a path with a drive letter names nothing and fails). */
    FILE *(*fopen)(const char *path, const char *mode);

    /* ---- C runtime extensions ---- */
    /* Upper-cases s in place in the current locale (ASCII in the C locale). */
    void (*strUpper)(char *s);
    /* _ecvt: ndigits significant digits of x, the decimal point position and
     * the sign. Returns a pointer to a static digit string. */
    char *(*ecvt)(double x, int ndigits, int *decpt, int *sign);
    /* Seconds that universal time is ahead of local standard time (_timezone
     * after _tzset; daylight saving not applied). */
    long (*timezone)(void);

    /* ---- drives (_getdrive, _getdcwd) ----
     * The current drive: 1 for A, 2 for B, ...; 0 when there are no drives. */
    int (*currentDrive)(void);
    /* The current directory of drive (1 for A) in Windows form with its letter
     * and colon ("D:\dir"), answered as getCwd; 0 when the drive has none. */
    size_t (*getDriveCwd)(int drive, char *buf, size_t size);

    /* ---- file system; every path in library form, converted by koSysPath ----
     * GetFileAttributesA: 0 with the attribute bits in *attributes, -1 when
     * the path names nothing. */
    int (*getAttributes)(const char *path, unsigned *attributes);
    /* FindFirstFileA: the first entry that pattern names, in *data, and a
     * search handle for findNext and findClose; null when nothing matches.
     * kolib asks for "DIR\*.*" (every entry of a directory, "." and ".."
     * included; it matches names itself) and for one path. On Windows the
     * system matches the wildcards of the last component, as its own rules
     * have them ("*.*" is every name, with or without a dot). The POSIX layer
     * knows only "*.*" and "*", both every entry; any other pattern names the
     * one entry at that path, wildcards and all. */
    void *(*findFirst)(const char *pattern, koSysFindData *data);
    /* FindNextFileA: 1 with the next entry in *data, 0 at the end. */
    int (*findNext)(void *search, koSysFindData *data);
    void (*findClose)(void *search);
    /* _stat: 0 with *st filled, or KO_SYS_DENIED / KO_SYS_FAILED. */
    int (*stat)(const char *path, koSysStat *st);
    /* _mkdir, _rmdir, _unlink: KO_SYS_OK, KO_SYS_DENIED or KO_SYS_FAILED. */
    int (*mkdir)(const char *path);
    int (*rmdir)(const char *path);
    int (*unlink)(const char *path);
    /* Replaces the final "XXXXXX" of templ (library form, changed in place) by
     * a unique suffix and creates that file, empty, in the same step.
     * KO_SYS_OK, or KO_SYS_DENIED / KO_SYS_FAILED with templ unchanged. */
    int (*makeTemp)(char *templ);

    /* ---- dynamic libraries (LoadLibraryA, GetProcAddress, FreeLibrary) ---- */
    /* The extension of a library file name here, without the dot ("so"). */
    const char *(*libExtension)(void);
    /* Loads the library at path (library form, converted as for fopen; a name
     * without a separator is searched as the system searches libraries).
     * Null on failure; libError then tells why. */
    void *(*libLoad)(const char *path);
    /* The address of symbol name in lib, or null when lib has none. */
    void *(*libSymbol)(void *lib, const char *name);
    /* Unloads lib: 0, or -1 when the system refuses (libError tells why). */
    int (*libFree)(void *lib);
    /* Why the last libLoad or libFree failed, in buf (size bytes, cut to fit):
     * "error code = N" where the system gives a number, its own words where
     * it gives a text (dlerror). The empty text when nothing failed. */
    void (*libError)(char *buf, size_t size);
} koPlatform;

/* The one table in use. Tests assign single entries and restore them. */
extern koPlatform koSys;
/* The table as the platform built it, for restoring entries. */
extern const koPlatform koSysDefault;

/* Converts a library path into a system path in out (size bytes). On POSIX
 * backslashes become slashes, and a path with a drive letter ("C:...") names
 * nothing: -1. On Windows the library's form is the system's (drive letters,
 * backslashes, either separator): the path is copied as it is. -1 also when
 * the result does not fit, out untouched. */
int koSysPath(const char *path, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
