/* Portable binary data files: a two-byte prefix records the writing machine's
 * item sizes and byte order, and typed items are converted on reading. */
#ifndef KOLIB_DUFSB_H
#define KOLIB_DUFSB_H

#include "kolib/export.h"
#include "kolib/stream.h"

KO_BEGIN_C

/* Format version byte and the layout byte of files this layer creates:
 * least significant byte first, short 2, int 4, long 4, pointer 4, double 8
 * bytes. These are also the sizes every item has in memory. */
#define KO_DUFSB_VERSION 1
#define KO_DUFSB_LAYOUT 0x84

/* Tag of a complete handle. */
#define KO_DUFSB_TAG 0x1234567

/* Item type codes of koDufsBRead and koDufsBWrite. */
enum {
    KO_DUFSB_BYTE = 0,    /* 1 byte, never converted */
    KO_DUFSB_SHORT = 1,   /* 2 bytes in memory */
    KO_DUFSB_LONG = 2,    /* 4 bytes in memory */
    KO_DUFSB_LONG2 = 3,   /* handled exactly like KO_DUFSB_LONG */
    KO_DUFSB_INT = 4,     /* 4 bytes in memory */
    KO_DUFSB_POINTER = 5, /* 4 bytes in memory */
    KO_DUFSB_DOUBLE = 6,  /* 8 bytes in memory */
    KO_DUFSB_STRING = 7   /* a length byte n, then n bytes; 256 bytes in memory */
};

/* An open binary data file (allocated by the layer; release with
 * koDufsBFclose). The sizes are those of the file. */
typedef struct koDufsB {
    koStream *stream;
    char *name; /* copy of the file name */
    int tag;    /* KO_DUFSB_TAG once complete */
    int swap;   /* 1: most significant byte first in the file */
    int intSize;
    int longSize;
    int shortSize;
    int pointerSize;
    int doubleSize;
} koDufsB;

/* Opens NAME with MODE "r", "w" or "w+" (binary). Reading checks the prefix;
 * creating writes version 1 and layout 0x84. Returns null when the file
 * cannot be opened or its prefix cannot be read or written (errno as the
 * failing call left it; a created file is removed again). Throws 1311 for a
 * null name or mode and the set-up errors of koDufsBSetup. */
KO_API koDufsB *koDufsBFopen(const char *name, const char *mode);
/* Creates NAME (mode "w") with the given layout byte written in its prefix,
 * for files laid out for another machine. As koDufsBFopen otherwise. */
KO_API koDufsB *koDufsBFcreate(const char *name, int layout);
/* A handle over an open STREAM whose prefix held VERSION and LAYOUT. Throws
 * 1300 (version not 1), 1301 (layout bit 7 clear), 1302 (pointer size not 4
 * or double size not 8), 1306 (mode not "r", "w" or "w+"). The stream passes
 * to the handle only when it is returned. */
KO_API koDufsB *koDufsBSetup(int version, int layout, koStream *stream, const char *mode,
                             const char *name);
/* Reads COUNT items of TYPE into buffer, converted to the memory sizes above
 * (SIGNED: sign-extend when widening). Returns the items read; for
 * KO_DUFSB_STRING 1 or 0 (count unused; buffer needs 256 bytes). Throws 1320
 * when a file item does not fit its memory size, 1310 for a bad handle. */
KO_API int koDufsBRead(koDufsB *file, void *buffer, int count, int type, int isSigned);
/* Writes COUNT items of TYPE from buffer (memory sizes above) in the file's
 * sizes and byte order (SIGNED: how to widen). For KO_DUFSB_STRING buffer is
 * a zero-terminated text of at most 255 characters (count unused). Returns
 * the items written (string: 1 or 0). Throws 1320 when a value does not fit
 * the file's size, 1310 for a bad handle. */
KO_API int koDufsBWrite(koDufsB *file, const void *buffer, int count, int type, int isSigned);
/* Seeks; with ORIGIN 0 the offset counts from the data area behind the
 * prefix. 0 on success, as koStreamSeek. */
KO_API int koDufsBFseek(koDufsB *file, int offset, int origin);
/* Closes the stream and frees the handle. Returns koStreamClose's result. */
KO_API int koDufsBFclose(koDufsB *file);
/* Throws 1310 (KO_ERR_USAGE) unless file is a complete handle. */
KO_API void koDufsBIDIsValid(const koDufsB *file);

KO_END_C

#endif
