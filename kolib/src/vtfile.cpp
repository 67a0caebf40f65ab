/* Value types of file and directory names: the name made a full path, its
 * parts checked, then the file system asked whether the path suits the type.
 * No test leaves a file behind or changes one that was there. */
#include <string.h>

#include "../messages/kolib.msg.h"
#include "kolib/file.h"
#include "kolib/path.h"
#include "kolib/stream.h"
#include "kolib/strings.h"
#include "vt_int.h"

namespace {

/* A path buffer holding a copy of path, for the calls that may rewrite their
 * argument (a URL handler turns its backslashes into slashes). */
struct PathCopy {
    char b[KO_PATH_SIZE];
};

bool copyPath(PathCopy *c, const char *path) {
    if (path == NULL || strlen(path) > KO_PATH_MAX) return false;
    strcpy(c->b, path);
    return true;
}

/* koFileStatus of path: its result, with the kind in *kind. */
int statusOf(const char *path, int *kind) {
    PathCopy c;
    *kind = 0;
    if (!copyPath(&c, path)) return KO_PATH_BAD;
    return koFileStatus(c.b, NULL, NULL, kind);
}

/* Whether path opens with mode; the stream is closed at once. */
bool opensFor(const char *path, const char *mode) {
    PathCopy c;
    if (!copyPath(&c, path)) return false;
    koStream *s = koStreamOpen(c.b, mode);
    if (s == NULL) return false;
    koStreamClose(s);
    return true;
}

/* The name-part test: not empty, at most 255 characters, letters, digits and
 * the punctuation that names of files may hold here. */
bool namePartValid(const char *part) {
    static const char kOthers[] = "_-#@$~!%^&()`'";
    size_t n = strlen(part);
    if (n == 0 || n > 255) return false;
    for (size_t i = 0; i < n; i++) {
        char c = part[i];
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && strchr(kOthers, c) == NULL) return false;
    }
    return true;
}

int fileParse(char *text, const void *param) {
    const koFileCheck *check = (const koFileCheck *)param;
    static char emptyText[1];
    if (text == NULL) text = emptyText;
    size_t len = strlen(text);
    if (len == 0 || len > KO_PATH_MAX) KO_VT_RAISE(KOMSG_VT_FILENAME, text);
    char path[KO_PATH_SIZE];
    memcpy(path, text, len + 1);
    if (koPathExpandInPlace(path) != 0) KO_VT_RAISE(KOMSG_VT_FILENAME, text);
    /* A URL path without a slash gives no name: the split then writes none. */
    char name[KO_PATH_SIZE] = "", ext[KO_PATH_SIZE] = "";
    if (koPathSplit(path, NULL, NULL, name, ext) != 0) KO_VT_RAISE(KOMSG_VT_FILENAME, text);
    if (!namePartValid(name) || (ext[0] != '\0' && !namePartValid(ext)))
        KO_VT_RAISE(KOMSG_VT_FILENAME, text);
    if (check->validate != NULL && !check->validate(path)) {
        if (check->messageNumber == -1) KO_VT_RAISE(KOMSG_VT_INVALID, check->typeName, text);
        KO_VT_RAISE(check->messageNumber, text);
    }
    koVTValue = (intptr_t)koStrDup(path);
    return 0;
}

int alwaysValid(const char *) {
    return 1;
}

koFileCheck fileNameCheck = {alwaysValid, "koFileNameVT", KOMSG_VT_FILENAME};
koFileCheck fileReadCheck = {koFileIsReadable, "koFileReadVT", KOMSG_VT_FILEREAD};
koFileCheck fileWriteCheck = {koFileIsWritable, "koFileWriteVT", KOMSG_VT_FILEWRITE};
koFileCheck fileReadWriteCheck = {koFileIsReadWritable, "koFileReadWriteVT",
                                  KOMSG_VT_FILEREADWRITE};
koFileCheck dirCheck = {koFileIsDir, "koDirVT", KOMSG_VT_DIR};
koFileCheck dirWriteCheck = {koFileIsDirWritable, "koDirWriteVT", KOMSG_VT_DIRWRITE};

}  // namespace

extern "C" {

const koVTOps koFileNameOps = {KO_VT_POINTER,  fileParse,      koVTStringPrint,
                               koVTStringFree, koVTStringCopy, koVTFreeParam};

koVT koFileNameVT = {"koFileNameVT", &koFileNameOps, &fileNameCheck, 1};
koVT koFileReadVT = {"koFileReadVT", &koFileNameOps, &fileReadCheck, 1};
koVT koFileWriteVT = {"koFileWriteVT", &koFileNameOps, &fileWriteCheck, 1};
koVT koFileReadWriteVT = {"koFileReadWriteVT", &koFileNameOps, &fileReadWriteCheck, 1};
koVT koDirVT = {"koDirVT", &koFileNameOps, &dirCheck, 1};
koVT koDirWriteVT = {"koDirWriteVT", &koFileNameOps, &dirWriteCheck, 1};

/* ------------------------------------------------------------------------ */
/* File-system tests                                                        */
/* ------------------------------------------------------------------------ */

int koFileIsDir(const char *path) {
    char full[KO_PATH_SIZE];
    int kind = 0;
    if (path == NULL || koPathExpand(path, full) != 0) return 0;
    return koFileStatus(full, NULL, NULL, &kind) == KO_PATH_OK && kind == KO_KIND_DIR;
}

int koFileCanCreateIn(const char *path) {
    char drive[KO_PATH_SIZE] = "", dir[KO_PATH_SIZE] = "", file[KO_PATH_SIZE];
    if (path == NULL || koPathSplit(path, drive, dir, NULL, NULL) != 0) return 0;
    if (koPathJoin(file, drive, dir, NULL, NULL) != 0) return 0;
    int made = koTempName(file);
    if (made == KO_PATH_NO_WRITE || made == KO_PATH_DENIED) {
        /* The unique file was made but did not open: file names it. */
        koPathRemove(file, KO_KIND_FILE);
        return 0;
    }
    if (made != KO_PATH_OK) return 0; /* file now names a new empty file */
    koStream *s = koStreamOpen(file, "w");
    if (s != NULL) koStreamClose(s);
    /* Removed also when it would not open: the test leaves nothing behind. */
    koPathRemove(file, KO_KIND_FILE);
    return s != NULL;
}

int koFileIsReadable(const char *path) {
    return !koFileIsDir(path) && opensFor(path, "r");
}

int koFileIsWritable(const char *path) {
    if (!koFileCanCreateIn(path)) return 0;
    int kind;
    int status = statusOf(path, &kind);
    if (status == KO_PATH_NOT_FOUND) return 1;
    if (status != KO_PATH_OK || kind == KO_KIND_DIR) return 0;
    return opensFor(path, "a"); /* appending changes nothing */
}

int koFileIsReadWritable(const char *path) {
    if (koFileIsReadable(path)) return 1;
    int kind;
    int status = statusOf(path, &kind);
    if (status == KO_PATH_NOT_FOUND) {
        /* Created and removed again. A plain file is created exclusively, so
         * that one appearing since the status (or hidden by the status cache)
         * is never truncated or removed. */
        PathCopy c;
        if (!copyPath(&c, path)) return 0;
        koStream *s = koStreamOpen(c.b, koIsUrl(path) ? "w" : "wx");
        if (s == NULL) return 0;
        koStreamClose(s);
        koPathRemove(path, KO_KIND_FILE);
        return 1;
    }
    if (status != KO_PATH_OK || kind == KO_KIND_DIR) return 0;
    return opensFor(path, "a");
}

int koFileIsDirWritable(const char *path) {
    char inside[KO_PATH_SIZE];
    if (!koFileIsDir(path) || koPathJoin(inside, NULL, path, "x", NULL) != 0) return 0;
    return koFileCanCreateIn(inside);
}

}  // extern "C"
