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
    void (*messageBox)(const char *text);             /* the system log */

    /* ---- process end ---- */
    void (*exit)(int status);      /* runtime exit: exit processing runs */
    void (*terminate)(int status); /* immediate end: no exit processing */

    /* ---- files ----
     * fopen of a library path (Windows form: backslashes become slashes; a
     * path with a drive letter names nothing and fails). */
    FILE *(*fopen)(const char *path, const char *mode);

    /* ---- C runtime extensions ---- */
    /* Upper-cases s in place in the current locale (ASCII in the C locale). */
    void (*strUpper)(char *s);
    /* _ecvt: ndigits significant digits of x, the decimal point position and
     * the sign. Returns a pointer to a static digit string. */
    char *(*ecvt)(double x, int ndigits, int *decpt, int *sign);
} koPlatform;

/* The one table in use. Tests assign single entries and restore them. */
extern koPlatform koSys;
/* The table as the platform built it, for restoring entries. */
extern const koPlatform koSysDefault;

/* Converts a library path into a system path in out (size bytes): backslashes
 * become slashes. Returns 0, or -1 when the path has a drive letter (it names
 * nothing here) or does not fit. */
int koSysPath(const char *path, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
