/* File status: whether a path exists, with its time, size and kind, and the
 * cache that answers repeated questions during batch runs. */
#include "kolib/file.h"

#include <string.h>

#include "kolib/memory.h"
#include "kolib/stream.h"
#include "kolib/strings.h"
#include "path_int.h"
#include "platform/platform.h"

/* The normalised copy of a path holds this many characters. */
enum { STATUS_COPY_MAX = 4095 };
/* 100 ns units between 1601-01-01 and 1970-01-01. */
static const long long FILETIME_1970 = 116444736000000000LL;

/* One cached answer, kept beside its key in the cache. */
typedef struct StatusEntry {
    int32_t time;
    uint32_t size;
    int32_t kind;
    int32_t result;
} StatusEntry;

static koPathCache *statusCache = NULL;
/* Identifies the cache present; 0 while there is none. */
static uint32_t statusCacheId = 0;
static uint32_t lastCacheId = 0;

static uint32_t nextCacheId(void) {
    if (++lastCacheId == 0) ++lastCacheId;
    return lastCacheId;
}

uint32_t koFileStatusCacheId(void) {
    return statusCacheId;
}

int koFileStatusKept(char *path, int32_t *time, uint32_t *size, int *kind, int *kept) {
    *kept = 0;
    if (path == NULL) return KO_PATH_NOT_FOUND;
    /* The cache is asked first: it never holds a handler path (those return
     * below before anything is recorded), so the answer is the same, and a
     * repeated check skips the handler lookup. */
    if (statusCache != NULL) {
        const StatusEntry *e = (const StatusEntry *)koPathCacheFind(statusCache, path);
        if (e != NULL) {
            if (e->result == KO_PATH_OK) {
                if (time != NULL) *time = e->time;
                if (size != NULL) *size = e->size;
                if (kind != NULL) *kind = e->kind;
            }
            *kept = 1;
            return e->result;
        }
    }
    if (koIsUrl(path)) return koUrlFileStatus(path, time, size, kind);

    /* "dir\.." is the directory itself as "dir\."; a final backslash goes. */
    size_t len = strlen(path);
    if (len > STATUS_COPY_MAX) return KO_PATH_NOT_FOUND;
    char work[STATUS_COPY_MAX + 1];
    memcpy(work, path, len + 1);
    size_t given = len;
    if (len > 1 && work[len - 1] == '.' && work[len - 2] == '.') work[--len] = '\0';
    if (len > 0 && work[len - 1] == '\\') work[--len] = '\0';

    unsigned attributes = 0;
    int isDir =
        koSys.getAttributes(work, &attributes) == 0 && (attributes & KO_SYS_ATTR_DIRECTORY) != 0;

    int32_t t = 0;
    uint32_t s = 0;
    int k = 0;
    int result = KO_PATH_NOT_FOUND;
    koSysFindData found;
    void *search = koSys.findFirst(work, &found);
    if (search != NULL) {
        long long seconds = (found.writeTime - FILETIME_1970) / 10000000LL - koSys.timezone();
        t = (int32_t)seconds;
        s = (uint32_t)found.size;
        k = isDir ? KO_KIND_DIR : KO_KIND_FILE;
        result = KO_PATH_OK;
    } else {
        /* A path the search cannot name (a drive root) may still be known. */
        koSysStat st;
        if (koSys.stat(work, &st) == KO_SYS_OK) {
            t = (int32_t)(st.mtime - koSys.timezone());
            s = (uint32_t)st.size;
            k = st.isDir ? KO_KIND_DIR : KO_KIND_FILE;
            result = KO_PATH_OK;
        }
    }

    if (result == KO_PATH_OK) {
        if (time != NULL) *time = t;
        if (size != NULL) *size = s;
        if (kind != NULL) *kind = k;
    }
    if (statusCache != NULL) {
        /* The normalised key may already hold an answer stored for another
         * spelling of the path ("dir\" and "dir"): the new one replaces it,
         * and the cache counts as another one for what was learnt from it. */
        int made;
        StatusEntry *e = (StatusEntry *)koPathCachePut(statusCache, work, &made);
        if (e != NULL) {
            e->time = t;
            e->size = s;
            e->kind = isDir ? KO_KIND_DIR : KO_KIND_FILE;
            e->result = result;
            *kept = len == given;
            if (!made) statusCacheId = nextCacheId();
        }
    }
    if (search != NULL) koSys.findClose(search);
    return result;
}

int koFileStatus(char *path, int32_t *time, uint32_t *size, int *kind) {
    int kept;
    return koFileStatusKept(path, time, size, kind, &kept);
}

int koFileStatusCache(int on) {
    if (koGetEnv("RAZ_NO_BATCH") != NULL) return 0;
    if (on == 1) {
        /* A cache that cannot be had leaves every question to the platform. */
        if (statusCache == NULL) statusCache = koPathCacheCreate();
        if (statusCache != NULL && statusCacheId == 0) statusCacheId = nextCacheId();
    } else if (statusCache != NULL) {
        koPathCacheDestroy(statusCache);
        statusCache = NULL;
        statusCacheId = 0;
    }
    return 1;
}
