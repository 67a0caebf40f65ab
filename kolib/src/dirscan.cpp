/* Directory scanning: a directory handle over the platform's entry search,
 * and the loop that reports every entry a path or a wildcard pattern names. */
#include "kolib/file.h"

#include <errno.h>
#include <string.h>

#include "kolib/memory.h"
#include "kolib/stream.h"
#include "kolib/strings.h"
#include "path_int.h"
#include "platform/platform.h"

/* ------------------------------------------------------------------------ */
/* Directory handle                                                         */
/* ------------------------------------------------------------------------ */

enum { DIR_MARK_VALID = 0xDD };

// The handle owns three things besides itself: the pattern, the entry buffer and the platform's
// search. koDirClose releases them together, so none of them may be kept beyond it.
struct koDir {
    char *pattern;         /* the search pattern, "dir\*.*" */
    koSysFindData *entry;  /* the current entry */
    void *search;          /* the platform's search */
    unsigned char pending; /* 1 while the entry found at opening is not handed out */
    unsigned char mark;    /* DIR_MARK_VALID while open, 0 once closed */
    koDir *nextOpen;       /* the list of open handles */
};

/* Every open handle is on this list, so a handle is recognised as valid
 * without reading memory that a close has already released. */
static koDir *openHandles = NULL;

// Only addresses are compared until one matches, so h is read only after it is known to be on the
// list. NULL matches no element and is thus invalid.
static int isValid(const koDir *h) {
    for (const koDir *o = openHandles; o != NULL; o = o->nextOpen)
        if (o == h) return h->mark == DIR_MARK_VALID;
    return 0;
}

koDir *koDirOpen(const char *dir) {
    if (dir == NULL) dir = "";
    size_t len = strlen(dir);
    char last = len > 0 ? dir[len - 1] : '\0';
    // The separator is added only where dir does not already end in one: "" gives "*.*", "C:"
    // gives "C:*.*", and "C:\dir" gives "C:\dir\*.*".
    const char *suffix = len == 0 || last == ':' || last == '\\' || last == '/' ? "*.*" : "\\*.*";
    size_t suffixLen = strlen(suffix);

    /* The system allocator itself: running out of memory is an answer here
     * (errno 12), not the end of the process. */
    char *pattern = (char *)koSys.malloc(len + suffixLen + 1);
    koDir *h = (koDir *)koSys.malloc(sizeof *h);
    koSysFindData *entry = (koSysFindData *)koSys.malloc(sizeof *entry);
    if (pattern == NULL || h == NULL || entry == NULL) {
        koSysFree(pattern);
        koSysFree(h);
        koSysFree(entry);
        errno = ENOMEM;
        return NULL;
    }
    memcpy(pattern, dir, len);
    memcpy(pattern + len, suffix, suffixLen + 1);
    h->search = koSys.findFirst(pattern, entry);
    if (h->search == NULL) {
        koSysFree(pattern);
        koSysFree(h);
        koSysFree(entry);
        return NULL;
    }
    h->pattern = pattern;
    h->entry = entry;
    // findFirst has already filled the entry. The flag makes the first koDirNext return it instead
    // of stepping past it.
    h->pending = 1;
    h->mark = DIR_MARK_VALID;
    h->nextOpen = openHandles;
    openHandles = h;
    return h;
}

// Returns the handle itself as a sign that an entry is ready; its name and attributes are then
// read through the handle. NULL means either the end of the search or, with errno EBADF, an
// invalid handle.
koDir *koDirNext(koDir *h) {
    if (!isValid(h)) {
        errno = EBADF;
        return NULL;
    }
    if (h->pending) {
        h->pending = 0;
        return h;
    }
    return koSys.findNext(h->search, h->entry) ? h : NULL;
}

// The text lies in the handle's entry buffer, which the next koDirNext reuses and koDirClose
// frees. Copy it to keep it longer.
const char *koDirEntryName(koDir *h) {
    if (!isValid(h)) {
        errno = EBADF;
        return NULL;
    }
    return h->entry->name;
}

unsigned koDirEntryAttributes(koDir *h) {
    if (!isValid(h)) {
        errno = EBADF;
        return 0;
    }
    return h->entry->attributes;
}

int koDirClose(koDir *h) {
    if (!isValid(h)) {
        errno = EBADF;
        return -1;
    }
    // The handle leaves the list before its memory is freed, so isValid never walks through
    // released memory. Going by the address of each link lets the head be removed like any other
    // element.
    for (koDir **link = &openHandles; *link != NULL; link = &(*link)->nextOpen) {
        if (*link == h) {
            *link = h->nextOpen;
            break;
        }
    }
    h->mark = 0;
    koSysFree(h->pattern);
    koSysFree(h->entry);
    koSys.findClose(h->search);
    koSysFree(h);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Loops                                                                    */
/* ------------------------------------------------------------------------ */

static int isDriveRoot(const char *dir, const char *name, const char *ext) {
    // The drive is not looked at, so a plain "\" counts as a root too.
    return strcmp(dir, "\\") == 0 && name[0] == '\0' && ext[0] == '\0';
}

/* 1 when the drive of a drive root exists: it has a current directory. */
static int driveExists(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return 0;
    char cwd[KO_PATH_SIZE];
    // Drives are numbered from 1, so 'C' and 'c' both ask for drive 3. A length of 0 or one that
    // does not fit the buffer counts as no drive.
    size_t n = koSys.getDriveCwd(letter - 'A' + 1, cwd, sizeof cwd);
    return n > 0 && n < sizeof cwd;
}

// Lists the whole directory and matches each name here against the last component of path. The
// callback goes on by returning 1; any other value ends the scan, which still reports success.
// Without a callback the first match is enough. The caller's path may lose its trailing backslash.
int koDirScan(char *path, int kind, koDirCallback callback, void *data) {
    if (path == NULL) return KO_PATH_BAD;
    char drive[KO_PATH_SIZE], dir[KO_PATH_SIZE], name[KO_PATH_SIZE], ext[KO_PATH_SIZE];
    if (koPathSplit(path, drive, dir, name, ext) != KO_PATH_OK) return KO_PATH_BAD;
    // A root is not an entry of any directory, so no listing could find it; it is reported
    // directly.
    if (kind != KO_KIND_FILE && isDriveRoot(dir, name, ext)) {
        if (callback != NULL) (void)callback(path, data);
        return KO_PATH_OK;
    }

    size_t len = strlen(path);
    int trailingDot = 0;
    if (len > 0 && path[len - 1] == '\\') {
        path[len - 1] = '\0';
        if (koPathSplit(path, drive, dir, name, ext) != KO_PATH_OK) return KO_PATH_BAD;
    } else if (len > 0 && path[len - 1] == '.') {
        trailingDot = 1;
    }

    // The extra byte leaves room for the trailing dot appended after the join.
    char pattern[KO_PATH_SIZE + 1], directory[KO_PATH_SIZE];
    if (koPathJoin(pattern, NULL, NULL, name, koPathExtArg(ext)) != KO_PATH_OK) return KO_PATH_BAD;
    if (trailingDot) strcat(pattern, ".");
    if (koPathJoin(directory, drive, dir, NULL, NULL) != KO_PATH_OK) return KO_PATH_BAD;

    koDir *h = koDirOpen(directory);
    if (h == NULL) return KO_PATH_NOT_FOUND;
    int found = 0, goOn = 1;
    char full[KO_PATH_SIZE];
    while (goOn == 1 && koDirNext(h) != NULL) {
        const char *entryName = koDirEntryName(h);
        // The "." and ".." entries are dropped even when the pattern, such as "*", would match
        // them.
        if (!koStrCaseMatch(pattern, entryName) || strcmp(entryName, ".") == 0 ||
            strcmp(entryName, "..") == 0)
            continue;
        if (koPathJoin(full, drive, dir, entryName, NULL) != KO_PATH_OK) {
            koDirClose(h);
            return KO_PATH_BAD;
        }
        int isDir = (koDirEntryAttributes(h) & KO_FILE_ATTR_DIRECTORY) != 0;
        // Any other kind, such as KO_KIND_ANY, lets both files and directories through.
        if ((kind == KO_KIND_DIR && !isDir) || (kind == KO_KIND_FILE && isDir)) continue;
        found = 1;
        if (callback == NULL) break;
        goOn = callback(full, data);
    }
    koDirClose(h);
    return found ? KO_PATH_OK : KO_PATH_NOT_FOUND;
}

/* The full path that path names: its directory expanded, its name and
 * extension kept as written (they may hold wildcards). */
static int fullPathOf(const char *path, char *full, char *drive, char *dir, char *name, char *ext) {
    char part[KO_PATH_SIZE];
    int rc = koPathSplit(path, drive, dir, name, ext);
    if (rc == KO_PATH_OK) rc = koPathJoin(part, drive, dir, NULL, NULL);
    if (rc == KO_PATH_OK) rc = koPathExpand(part, part);
    if (rc != KO_PATH_OK) return rc;
    size_t n = strlen(part);
    // Without the closing backslash the split below would take the last directory for a file name:
    // "C:\a" must become "C:\a\" first.
    if (n == 0 || part[n - 1] != '\\') {
        if (n + 1 >= KO_PATH_SIZE) return KO_PATH_BAD;
        part[n] = '\\';
        part[n + 1] = '\0';
    }
    rc = koPathSplit(part, drive, dir, NULL, NULL);
    if (rc == KO_PATH_OK) rc = koPathJoin(full, drive, dir, name, koPathExtArg(ext));
    return rc;
}

// Wildcards go to koDirScan, handler paths to koUrlDirLoop, and a plain path is settled by one
// status query without listing its directory. Only that last route can set *kept; the others leave
// it 0, so koPathStatus does not cache their successes.
int koDirLoopKept(char *path, int kind, koDirCallback callback, void *data, int *kept) {
    *kept = 0;
    if (path == NULL) return KO_PATH_BAD;
    if (koIsUrl(path)) return koUrlDirLoop(path, kind, callback, data);

    char full[KO_PATH_SIZE];
    char drive[KO_PATH_SIZE], dir[KO_PATH_SIZE], name[KO_PATH_SIZE], ext[KO_PATH_SIZE];
    int rc = fullPathOf(path, full, drive, dir, name, ext);
    if (rc != KO_PATH_OK) return rc;

    // A path without a name can only mean a directory, so KO_KIND_ANY is narrowed to that.
    if (name[0] == '\0') {
        if (kind == KO_KIND_FILE) return KO_PATH_BAD;
        kind = KO_KIND_DIR;
    }
    if (isDriveRoot(dir, name, ext)) {
        if (drive[0] != '\0' && !driveExists(drive[0])) return KO_PATH_NOT_FOUND;
        if (callback != NULL) (void)callback(full, data);
        return KO_PATH_OK;
    }
    if (strpbrk(full, "*?") != NULL) return koDirScan(full, kind, callback, data);

    int32_t time = 0;
    int entryKind = 0, statusKept;
    // A time of 0 or 1 counts as not found, even when the status call succeeds.
    if (koFileStatusKept(full, &time, NULL, &entryKind, &statusKept) != KO_PATH_OK || time <= 1)
        return KO_PATH_NOT_FOUND;
    if (kind != KO_KIND_ANY && kind != entryKind) return KO_PATH_NOT_FOUND;
    *kept = statusKept;
    if (callback != NULL) (void)callback(full, data);
    return KO_PATH_OK;
}

int koDirLoop(char *path, int kind, koDirCallback callback, void *data) {
    int kept;
    return koDirLoopKept(path, kind, callback, data, &kept);
}
