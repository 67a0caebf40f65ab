/* Portable binary data files: the two-byte prefix (version, layout byte), typed
 * items converted between the file's sizes and byte order and the fixed sizes
 * in memory, and the writing side that creates such files. */
#include "kolib/dufsb.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "kolib/error.h"
#include "kolib/format.h"
#include "kolib/memory.h"
#include "kolib/msg.h"
#include "kolib/path.h"
#include "kolib/strings.h"

/* Allocation type of the handles: the module's source path. */
static const char HANDLE_TYPE[] = ".\\kolib\\kodufsb";

/* Largest item in a file (a 16-byte long) and the memory sizes by type code. */
enum { SCRATCH_SIZE = 16, STRING_SIZE = 256 };
static const int memorySize[] = {1, 2, 4, 4, 4, 4, 8};

/* ------------------------------------------------------------------------ */
/* Errors                                                                   */
/* ------------------------------------------------------------------------ */

/* 1 when NAME is kolib.kmb (any case, any directory): the library's own
 * message file, whose messages cannot describe its failures. */
static int isLibraryFile(const char *name) {
    char base[KO_PATH_SIZE], ext[KO_PATH_SIZE];
    if (name == NULL || koPathSplit(name, NULL, NULL, base, ext) != KO_PATH_OK) return 0;
    return koStrCaseEqual(base, "kolib") && koStrCaseEqual(ext, "kmb");
}

/* Throws message NUMBER of the library catalogue (routine context ROUTINE,
 * the arguments behind), or the built-in Fatal text when the file is the
 * library's own message file. */
KO_NORETURN static void throwFailure(int mask, const char *routine, const char *fileName,
                                     int number, ...) {
    if (isLibraryFile(fileName))
        koErrThrow(
            mask, koErrCreateText("kolib", KO_SEV_FATAL,
                                  koSprintf("KOLIB Error %d: Error %d occured while trying to open "
                                            "or read the binary message file %s.%s!\n",
                                            KOMSG_MSG_BINARY, number, "kolib", "kmb")));
    va_list args;
    va_start(args, number);
    koErr *err = koErrBuildVa(koErrRoutineContext(routine), koMsgLib(), number, args);
    va_end(args);
    koErrThrow(mask, err);
}

void koDufsBIDIsValid(const koDufsB *file) {
    if (file == NULL || file->tag != KO_DUFSB_TAG)
        koErrRaiseMsg(KO_ERR_USAGE, koErrRoutineContext("koDufsBIDIsValid"), koMsgLib(),
                      KOMSG_DUFSB_HANDLE);
}

/* ------------------------------------------------------------------------ */
/* Opening and closing                                                      */
/* ------------------------------------------------------------------------ */

static int validMode(const char *mode) {
    return strcmp(mode, "r") == 0 || strcmp(mode, "w") == 0 || strcmp(mode, "w+") == 0;
}

koDufsB *koDufsBSetup(int version, int layout, koStream *stream, const char *mode,
                      const char *name) {
    if (version != KO_DUFSB_VERSION)
        throwFailure(KO_ERR_RUNTIME, "koDufsBSetup", name, KOMSG_DUFSB_VERSION, version, name);
    if ((layout & 0x80) == 0)
        throwFailure(KO_ERR_RUNTIME, "koDufsBSetup", name, KOMSG_DUFSB_LAYOUT);
    int pointerSize = (layout & 0x20) ? 8 : 4;
    int doubleSize = (layout & 0x40) ? 16 : 8;
    if (pointerSize != 4 || doubleSize != 8)
        throwFailure(KO_ERR_RUNTIME, "koDufsBSetup", name, KOMSG_DUFSB_SIZES, name);
    if (mode == NULL || !validMode(mode))
        throwFailure(KO_ERR_USAGE, "koDufsBSetup", name, KOMSG_DUFSB_MODE, name, mode);

    koDufsB *file = static_cast<koDufsB *>(koMalloc((int)sizeof(koDufsB), HANDLE_TYPE));
    file->stream = stream;
    file->swap = layout & 0x01;
    file->intSize = (layout & 0x02) ? 8 : 4;
    file->longSize = 2 << ((layout >> 2) & 0x03);
    file->shortSize = (layout & 0x10) ? 4 : 2;
    file->pointerSize = pointerSize;
    file->doubleSize = doubleSize;
    file->name = koStrDup(name);
    file->tag = KO_DUFSB_TAG;
    return file;
}

/* The routed open of a copy of NAME (a handler's open rewrites its path in
 * place) with MODE followed by "b". The copies go also when the open throws
 * (a handler library that cannot be loaded). */
static koStream *openStream(const char *name, const char *mode) {
    char *volatile binaryMode = koStrCat(mode, "b");
    char *volatile copy = koStrDup(name);
    koStream *volatile stream = NULL;
    KO_TRY {
        stream = koStreamOpen(copy, binaryMode);
    }
    KO_CLEANUP {
        koStrFree(copy);
        koStrFree(binaryMode);
    }
    KO_END_CLEANUP;
    koStrFree(copy);
    koStrFree(binaryMode);
    return stream;
}

static void removeFile(const char *name) {
    (void)koPathRemove(name, KO_KIND_FILE);
}

/* Writes COUNT items of SIZE bytes; only a plain stream can be written (a
 * handler's stream object has no write entry). */
static size_t writeStream(koStream *stream, const void *bytes, size_t size, size_t count) {
    uint32_t word;
    memcpy(&word, stream, sizeof word);
    if (koUrlHandlerFind(NULL, word) >= 0) return 0;
    return fwrite(bytes, size, count, stream);
}

/* Writes the prefix of a new file; 1 when both bytes went out. */
static int writePrefix(koStream *stream, int layout) {
    unsigned char prefix[2] = {KO_DUFSB_VERSION, (unsigned char)layout};
    return writeStream(stream, prefix, 1, 2) == 2;
}

/* koDufsBFopen and koDufsBFcreate: LAYOUT is the layout byte a created file
 * gets. An invalid mode is refused before anything is opened, so that no
 * mode can truncate or remove a file it then fails to use. */
static koDufsB *openFile(const char *name, const char *mode, int layout) {
    if (name == NULL || mode == NULL)
        throwFailure(KO_ERR_USAGE, "koDufsBFopen", name, KOMSG_DUFSB_NONAME);
    if (!validMode(mode))
        throwFailure(KO_ERR_USAGE, "koDufsBSetup", name, KOMSG_DUFSB_MODE, name, mode);

    koStream *stream = openStream(name, mode);
    if (stream == NULL) return NULL;

    const int creating = strchr(mode, 'r') == NULL;
    unsigned char prefix[2] = {0, 0};
    if (!creating) {
        if (koStreamSeek(stream, 0, 0) != 0 || koStreamRead(prefix, 1, 2, stream) != 2) {
            int saved = errno;
            (void)koStreamClose(stream);
            errno = saved;
            return NULL;
        }
    } else {
        prefix[0] = KO_DUFSB_VERSION;
        prefix[1] = (unsigned char)layout;
        if (!writePrefix(stream, layout)) {
            int saved = errno;
            (void)koStreamClose(stream);
            removeFile(name);
            errno = saved;
            return NULL;
        }
    }

    koStream *volatile held = stream;
    koDufsB *volatile file = NULL;
    KO_TRY {
        file = koDufsBSetup(prefix[0], prefix[1], held, mode, name);
    }
    KO_CLEANUP {
        (void)koStreamClose(held);
        if (creating) removeFile(name);
    }
    KO_END_CLEANUP;
    return file;
}

koDufsB *koDufsBFopen(const char *name, const char *mode) {
    return openFile(name, mode, KO_DUFSB_LAYOUT);
}

koDufsB *koDufsBFcreate(const char *name, int layout) {
    return openFile(name, "w", layout & 0xFF);
}

int koDufsBFclose(koDufsB *file) {
    koDufsBIDIsValid(file);
    int result = koStreamClose(file->stream);
    koStrFree(file->name);
    file->tag = 0;
    koFree(file);
    return result;
}

int koDufsBFseek(koDufsB *file, int offset, int origin) {
    koDufsBIDIsValid(file);
    if (origin == 0) {
        if (offset > INT32_MAX - 2) return -1;
        offset += 2;
    }
    return koStreamSeek(file->stream, offset, origin);
}

/* ------------------------------------------------------------------------ */
/* Items                                                                    */
/* ------------------------------------------------------------------------ */

/* Size of an item of TYPE (1-6) in the file. */
static int fileSize(const koDufsB *file, int type) {
    switch (type) {
    case KO_DUFSB_SHORT: return file->shortSize;
    case KO_DUFSB_LONG:
    case KO_DUFSB_LONG2: return file->longSize;
    case KO_DUFSB_INT: return file->intSize;
    case KO_DUFSB_POINTER: return file->pointerSize;
    default: return file->doubleSize;
    }
}

static void reverse(unsigned char *item, int size) {
    for (int i = 0, j = size - 1; i < j; i++, j--) {
        unsigned char t = item[i];
        item[i] = item[j];
        item[j] = t;
    }
}

/* Converts one item of FROM bytes (least significant first) into TO bytes.
 * Widening fills with the sign when SIGNED; narrowing requires every dropped
 * byte to be the fill byte and, for a signed value, the kept top bit to agree
 * with it (otherwise the value would change). Returns 0 when it does not fit. */
static int convert(const unsigned char *from, int fromSize, unsigned char *to, int toSize,
                   int isSigned) {
    const unsigned char fill = (isSigned && (from[fromSize - 1] & 0x80)) ? 0xFF : 0x00;
    if (toSize >= fromSize) {
        memcpy(to, from, (size_t)fromSize);
        memset(to + fromSize, fill, (size_t)(toSize - fromSize));
        return 1;
    }
    for (int i = toSize; i < fromSize; i++)
        if (from[i] != fill) return 0;
    if (isSigned && ((from[toSize - 1] & 0x80) ? 0xFF : 0x00) != fill) return 0;
    memcpy(to, from, (size_t)toSize);
    return 1;
}

int koDufsBRead(koDufsB *file, void *buffer, int count, int type, int isSigned) {
    koDufsBIDIsValid(file);
    unsigned char *out = static_cast<unsigned char *>(buffer);
    if (type == KO_DUFSB_STRING) {
        unsigned char length = 0;
        if (koStreamRead(&length, 1, 1, file->stream) != 1) return 0;
        size_t got = koStreamRead(out, 1, length, file->stream);
        out[got] = '\0';
        return got == length ? 1 : 0;
    }
    if (type < KO_DUFSB_BYTE || type > KO_DUFSB_DOUBLE || count <= 0) return 0;
    if (type == KO_DUFSB_BYTE) return (int)koStreamRead(out, 1, (size_t)count, file->stream);

    const int memSize = memorySize[type];
    const int fSize = fileSize(file, type);
    if (fSize == memSize) {
        int got = (int)koStreamRead(out, (size_t)memSize, (size_t)count, file->stream);
        if (file->swap)
            for (int i = 0; i < got; i++) reverse(out + (size_t)i * memSize, memSize);
        return got;
    }
    int got = 0;
    for (int i = 0; i < count; i++) {
        unsigned char scratch[SCRATCH_SIZE];
        if (koStreamRead(scratch, (size_t)fSize, 1, file->stream) != 1) break;
        got++;
        if (file->swap) reverse(scratch, fSize);
        if (!convert(scratch, fSize, out + (size_t)i * memSize, memSize, isSigned))
            throwFailure(KO_ERR_RUNTIME, "koDufsBRead", file->name, KOMSG_DUFSB_NOFIT, file->name,
                         fSize, memSize);
    }
    return got;
}

static size_t writeBytes(koDufsB *file, const void *bytes, size_t size, size_t count) {
    return writeStream(file->stream, bytes, size, count);
}

int koDufsBWrite(koDufsB *file, const void *buffer, int count, int type, int isSigned) {
    koDufsBIDIsValid(file);
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    if (type == KO_DUFSB_STRING) {
        size_t length = strlen(static_cast<const char *>(buffer));
        if (length > STRING_SIZE - 1) return 0;
        unsigned char lengthByte = (unsigned char)length;
        if (writeBytes(file, &lengthByte, 1, 1) != 1) return 0;
        return writeBytes(file, in, 1, length) == length ? 1 : 0;
    }
    if (type < KO_DUFSB_BYTE || type > KO_DUFSB_DOUBLE || count <= 0) return 0;
    if (type == KO_DUFSB_BYTE) return (int)writeBytes(file, in, 1, (size_t)count);

    const int memSize = memorySize[type];
    const int fSize = fileSize(file, type);
    if (fSize == memSize && !file->swap)
        return (int)writeBytes(file, in, (size_t)memSize, (size_t)count);
    int put = 0;
    for (int i = 0; i < count; i++) {
        unsigned char scratch[SCRATCH_SIZE];
        if (!convert(in + (size_t)i * memSize, memSize, scratch, fSize, isSigned))
            throwFailure(KO_ERR_RUNTIME, "koDufsBWrite", file->name, KOMSG_DUFSB_NOFIT, file->name,
                         fSize, memSize);
        if (file->swap) reverse(scratch, fSize);
        if (writeBytes(file, scratch, (size_t)fSize, 1) != 1) break;
        put++;
    }
    return put;
}
