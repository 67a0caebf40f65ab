/* Directory operations: path status with its batch cache, the WDIR search
 * list for data files, creation and removal of files and directories, and
 * temporary files. */
#include "kolib/path.h"

#include <string.h>

#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/file.h"
#include "kolib/memory.h"
#include "kolib/stream.h"
#include "kolib/strings.h"
#include "path_int.h"
#include "platform/platform.h"

/* A name cut by a file system of short names keeps this many characters. */
enum { SHORT_NAME_MAX = 14 };
/* koTempName needs room for a separator and the template after the directory. */
enum { TEMP_DIR_MAX = 245 };

static const char LATEST[80] = "latest";
static const char TEMP_TEMPLATE[] = "koXXXXXX";
static const char WDIR_TYPE[] = "Wdir Element";

/* ------------------------------------------------------------------------ */
/* Path status and batch mode                                               */
/* ------------------------------------------------------------------------ */

/* The answer kept for a path: the last failure, and the kinds found while
 * the file status cache that answered stays. A success is kept only where
 * the loop would find it again from that cache alone: for a path whose full
 * form does not depend on the current directory (one beginning with "\\"
 * after any drive) and, without a drive, on the same current drive. */
typedef struct PathEntry {
    int32_t failure;     /* the last non-zero result, or 0 */
    uint32_t foundKinds; /* bit k: kind k was found */
    uint32_t statusId;   /* koFileStatusCacheId() when they were found */
    int32_t drive;       /* the current drive then; -1 for a path with a drive */
} PathEntry;

static koPathCache *pathCache = NULL;

/* The drive a success of path depends on (-1: none), or -2 when its full
 * form depends on the current directory. */
static int32_t successDrive(const char *path) {
    int hasDrive = path[0] != '\0' && path[1] == ':';
    if (path[hasDrive ? 2 : 0] != '\\') return -2;
    return hasDrive ? -1 : koSys.currentDrive();
}

static uint32_t kindBit(int kind) {
    return kind >= KO_KIND_DIR && kind <= KO_KIND_ANY ? 1u << kind : 0;
}

int koPathStatus(const char *path, int kind) {
    if (path == NULL) return KO_PATH_BAD;
    PathEntry *kept = NULL;
    if (pathCache != NULL) {
        kept = (PathEntry *)koPathCacheFind(pathCache, path);
        if (kept != NULL) {
            if (kept->failure != 0) return kept->failure;
            if ((kept->foundKinds & kindBit(kind)) != 0 &&
                kept->statusId == koFileStatusCacheId() &&
                (kept->drive == -1 || kept->drive == koSys.currentDrive()))
                return KO_PATH_OK;
        }
    }
    int result, statusKept = 0;
    if (strpbrk(path, "*?") != NULL) {
        result = KO_PATH_NOT_FOUND;
    } else {
        /* The loop may rewrite its path (a handler path's backslashes): it
         * works on a copy, so the caller's text and the cache key stay. */
        size_t len = strlen(path);
        char copy[KO_URL_PATH_SIZE];
        if (len >= sizeof copy) {
            result = KO_PATH_BAD;
        } else {
            memcpy(copy, path, len + 1);
            result = koDirLoopKept(copy, kind, NULL, NULL, &statusKept);
        }
    }
    if (pathCache == NULL) return result;

    int32_t drive = result == KO_PATH_OK && statusKept ? successDrive(path) : -2;
    if (result == KO_PATH_OK && drive == -2) return result;
    if (kept == NULL) {
        int made;
        kept = (PathEntry *)koPathCachePut(pathCache, path, &made);
        if (kept == NULL) return result;
    }
    if (result != KO_PATH_OK) {
        kept->failure = result;
        return result;
    }
    uint32_t id = koFileStatusCacheId();
    if (kept->statusId != id || kept->drive != drive) kept->foundKinds = 0;
    kept->foundKinds |= kindBit(kind);
    kept->statusId = id;
    kept->drive = drive;
    return result;
}

int koBatchMode(int on) {
    if (koGetEnv("RAZ_NO_BATCH") != NULL) return 0;
    (void)koFileStatusCache(on);
    if (on == 1) {
        /* A cache that cannot be had leaves every question to the loop. */
        if (pathCache == NULL) pathCache = koPathCacheCreate();
    } else if (pathCache != NULL) {
        koPathCacheDestroy(pathCache);
        pathCache = NULL;
    }
    return 1;
}

int koPathCheck(const char *path, int kind, char *out) {
    if (koPathStatus(path, kind) != KO_PATH_OK) return KO_PATH_NOT_FOUND;
    return koPathExpand(path, out);
}

int koPathAddDir(char *dir, const char *sub) {
    if (dir == NULL) return KO_PATH_BAD;
    if (sub == NULL || sub[0] == '\0') return KO_PATH_OK;
    size_t dl = strlen(dir), sl = strlen(sub);
    int sep = dl > 0 && dir[dl - 1] != '\\' && dir[dl - 1] != ':';
    if (dl + (sep ? 1 : 0) + sl > KO_PATH_MAX) return KO_PATH_BAD;
    if (sep) dir[dl++] = '\\';
    memcpy(dir + dl, sub, sl);
    dl += sl;
    if (dir[dl - 1] != '\\') dir[dl++] = '\\';
    dir[dl] = '\0';
    return KO_PATH_OK;
}

/* ------------------------------------------------------------------------ */
/* The search list                                                          */
/* ------------------------------------------------------------------------ */

enum {
    WDIR_LATEST = 0x1,     /* the version subdirectory of a WDIR entry */
    WDIR_STATE_MASK = 0x6, /* bits 1-2 */
    WDIR_UNCHECKED = 0 << 1,
    WDIR_EXISTS = 1 << 1,
    WDIR_MISSING = 2 << 1
};

typedef struct WdirElement {
    struct WdirElement *next;
    char *directory;
    int flags;
} WdirElement;

static WdirElement *searchList = NULL;
static int searchListBuilt = 0;

/* Also an exit handler: a search after the handlers ran builds the list
 * again, instead of finding nothing. */
static void freeSearchList(void *) {
    while (searchList != NULL) {
        WdirElement *e = searchList;
        searchList = e->next;
        koFree(e->directory);
        koFree(e);
    }
    searchListBuilt = 0;
}

void koPathSearchReset(void) {
    if (searchList != NULL) koExitHandlerRemove(freeSearchList, NULL);
    freeSearchList(NULL);
    searchListBuilt = 0;
}

static void appendElement(WdirElement ***tail, const char *dir, int flags) {
    size_t n = strlen(dir);
    WdirElement *e = (WdirElement *)koMalloc((int)sizeof *e, WDIR_TYPE);
    e->directory = (char *)koMalloc((int)n + 1, WDIR_TYPE);
    memcpy(e->directory, dir, n + 1);
    e->flags = flags;
    e->next = NULL;
    if (searchList == NULL) koExitHandlerAdd(freeSearchList, NULL);
    **tail = e;
    *tail = &e->next;
}

/* Each WDIR entry gives two elements: its "latest" subdirectory, then itself.
 * Entries are cleaned, so that one written with slashes names the same
 * directory. */
static void buildSearchList(void) {
    searchListBuilt = 1;
    char value[KO_PATH_SIZE - 1];
    const char *wdir = koGetEnv("WDIR");
    if (wdir == NULL) return;
    koStrCopyN(value, wdir, (int)sizeof value);

    WdirElement **tail = &searchList;
    char entry[KO_PATH_SIZE - 1];
    const char *at = value;
    while ((at = koStrToken(at, entry, (int)sizeof entry, ";")) != NULL) {
        char dir[KO_PATH_SIZE];
        if (koPathClean(entry, dir) != KO_PATH_OK) koStrCopyN(dir, entry, (int)sizeof dir);
        char latest[KO_PATH_SIZE];
        memcpy(latest, dir, strlen(dir) + 1);
        if (koPathAddDir(latest, LATEST) == KO_PATH_OK) appendElement(&tail, latest, WDIR_LATEST);
        appendElement(&tail, dir, 0);
    }
}

/* The candidate for file (split into its pieces) below directory base. */
static int candidateIn(const char *base, const char *drive, const char *dir, const char *name,
                       const char *ext, char *candidate) {
    char d[KO_PATH_SIZE];
    koStrCopyN(d, base, KO_PATH_SIZE - 1);
    if (koPathAddDir(d, dir) != KO_PATH_OK) return KO_PATH_BAD;
    return koPathJoin(candidate, drive, d, name, koPathExtArg(ext));
}

static int searchListFind(const char *file, int kind, char *out) {
    char drive[KO_PATH_SIZE], dir[KO_PATH_SIZE], name[KO_PATH_SIZE], ext[KO_PATH_SIZE];
    if (koPathSplit(file, drive, dir, name, ext) != KO_PATH_OK) return KO_PATH_DENIED;
    for (WdirElement *e = searchList; e != NULL; e = e->next) {
        int state = e->flags & WDIR_STATE_MASK;
        if (state == WDIR_MISSING) continue;
        if (state == WDIR_UNCHECKED) {
            int exists = koPathStatus(e->directory, KO_KIND_DIR) == KO_PATH_OK;
            e->flags = (e->flags & ~WDIR_STATE_MASK) | (exists ? WDIR_EXISTS : WDIR_MISSING);
            if (!exists) continue;
        }
        char candidate[KO_PATH_SIZE];
        if (candidateIn(e->directory, drive, dir, name, ext, candidate) != KO_PATH_OK) continue;
        if (koPathCheck(candidate, kind, out) == KO_PATH_OK) return KO_PATH_OK;
    }
    return KO_PATH_NOT_FOUND;
}

int koFileSearch(const char *file, int kind, char *out) {
    if (!searchListBuilt) buildSearchList();
    char drive[KO_PATH_SIZE], dir[KO_PATH_SIZE], name[KO_PATH_SIZE], ext[KO_PATH_SIZE];
    if (file == NULL || koPathSplit(file, drive, dir, name, ext) != KO_PATH_OK)
        return KO_PATH_DENIED;

    char candidate[KO_PATH_SIZE];
    memcpy(candidate, dir, strlen(dir) + 1);
    if (koPathAddDir(candidate, LATEST) == KO_PATH_OK &&
        koPathJoin(candidate, drive, candidate, name, koPathExtArg(ext)) == KO_PATH_OK &&
        koPathCheck(candidate, kind, out) == KO_PATH_OK)
        return KO_PATH_OK;
    if (koPathCheck(file, kind, out) == KO_PATH_OK) return KO_PATH_OK;

    koStrCopyN(out, file, KO_PATH_SIZE);
    if (dir[0] == '\\' || drive[0] != '\0') return KO_PATH_NOT_FOUND;
    return searchListFind(file, kind, out);
}

int koFindFile(const char *file, char *out) {
    return koFileSearch(file, KO_KIND_FILE, out);
}

/* ------------------------------------------------------------------------ */
/* Creation and removal                                                     */
/* ------------------------------------------------------------------------ */

/* The first SHORT_NAME_MAX characters of path, when path is longer. */
static int shortName(const char *path, char *out) {
    if (strlen(path) <= SHORT_NAME_MAX) return 0;
    memcpy(out, path, SHORT_NAME_MAX);
    out[SHORT_NAME_MAX] = '\0';
    return 1;
}

static int entryExists(const char *path) {
    unsigned attributes;
    return koSys.getAttributes(path, &attributes) == 0;
}

/* After creating path as kind: 0 when it is there under its full name.
 * Otherwise 7, and when a file system of short names made the entry under
 * its first 14 characters, that entry goes again; an entry of that name that
 * was there before the creation (shortExisted) is somebody else's and stays. */
static int checkCreated(const char *path, int kind, int shortExisted) {
    if (koPathStatus(path, kind) == KO_PATH_OK) return KO_PATH_OK;
    char cut[SHORT_NAME_MAX + 1];
    if (!shortName(path, cut)) return KO_PATH_DENIED;
    if (!shortExisted && koPathStatus(cut, kind) == KO_PATH_OK) (void)koPathRemove(cut, kind);
    return KO_PATH_DENIED;
}

int koDirCreate(char *path) {
    if (path == NULL || path[0] == '\0') return KO_PATH_EMPTY;
    size_t len = strlen(path);
    if (path[len - 1] == '\\') path[--len] = '\0';
    char cut[SHORT_NAME_MAX + 1];
    int shortExisted = shortName(path, cut) && entryExists(cut);
    (void)koSys.mkdir(path);
    return checkCreated(path, KO_KIND_DIR, shortExisted);
}

/* The file of koPathCreate, made in path (a copy the open may rewrite). */
static int createFile(char *path) {
    char cut[SHORT_NAME_MAX + 1];
    int shortExisted = shortName(path, cut) && entryExists(cut);
    koStream *f = koStreamOpen(path, "w+");
    if (f == NULL) f = koStreamOpen(path, "w");
    if (f == NULL) return KO_PATH_NO_WRITE;
    (void)koStreamClose(f);
    return checkCreated(path, KO_KIND_FILE, shortExisted);
}

static int createIn(char *copy, int kind) {
    return kind == KO_KIND_DIR ? koDirCreate(copy) : createFile(copy);
}

int koPathCreate(const char *path, int kind) {
    if (path == NULL) return KO_PATH_BAD;
    size_t len = strlen(path);
    if (len < KO_URL_PATH_SIZE) {
        char copy[KO_URL_PATH_SIZE];
        memcpy(copy, path, len + 1);
        return createIn(copy, kind);
    }
    /* A longer path is refused by the creation itself (5 or 7). Its copy goes
     * also when a handler library that cannot be loaded throws. */
    char *volatile copy = koStrDup(path);
    volatile int rc = KO_PATH_BAD;
    KO_TRY {
        rc = createIn(copy, kind);
    }
    KO_CLEANUP {
        koStrFree(copy);
    }
    KO_END_CLEANUP;
    koStrFree(copy);
    return rc;
}

static int removeResult(int sys) {
    if (sys == KO_SYS_OK) return KO_PATH_OK;
    return sys == KO_SYS_DENIED ? KO_PATH_DENIED : KO_PATH_NOT_FOUND;
}

int koPathRemove(const char *path, int kind) {
    if (path == NULL) return KO_PATH_BAD;
    char *copy = koStrDup(path);
    size_t len = strlen(copy);
    int rc;
    if (len > KO_PATH_MAX) {
        rc = KO_PATH_BAD;
    } else {
        if (kind == KO_KIND_DIR && len > 0 && copy[len - 1] == '\\') copy[--len] = '\0';
        koSysStat st;
        rc = removeResult(koSys.stat(copy, &st));
        if (rc == KO_PATH_OK && !st.isDir && !st.writable) rc = KO_PATH_DENIED;
        if (rc == KO_PATH_OK)
            rc = removeResult(kind == KO_KIND_FILE ? koSys.unlink(copy) : koSys.rmdir(copy));
    }
    koStrFree(copy);
    return rc;
}

int koTempName(char *dir) {
    int rc = koPathExpandInPlace(dir);
    if (rc != KO_PATH_OK) return rc;
    rc = koPathStatus(dir, KO_KIND_DIR);
    if (rc != KO_PATH_OK) return rc;
    size_t len = strlen(dir);
    if (len > TEMP_DIR_MAX) return KO_PATH_BAD;
    if (len == 0 || dir[len - 1] != '\\') dir[len++] = '\\';
    memcpy(dir + len, TEMP_TEMPLATE, sizeof TEMP_TEMPLATE);
    /* The platform makes the name and the file in one step. */
    if (koSys.makeTemp(dir) != KO_SYS_OK) {
        dir[len] = '\0';
        return KO_PATH_NOT_FOUND;
    }
    rc = koPathCreate(dir, KO_KIND_FILE);
    /* The file is ours: one that cannot be used does not stay behind. */
    if (rc != KO_PATH_OK) (void)koPathRemove(dir, KO_KIND_FILE);
    return rc;
}
