/* Messages of the kzlib catalogue, the shared-object layer's: one definition
 * line per message,
 *   #define NAME NUMBER / * "[S]text" * /
 * where S is the severity letter (E, S, I, W, F, Z, D) and the text a format of
 * the library's formatter, written as a C string. The message compiler kmbc
 * builds kzlib.kmb from these lines. The arguments of each message are listed
 * beside it, in order.
 *
 * Three special numbers carry the data of the file itself:
 *   -1  its version, three numbers "major.minor.patch"
 *   -2  its identity, the library the file belongs to
 *   -3  its label
 * The layer opens this catalogue without requiring any of them. */
#ifndef KZLIB_MSG_DEFS_H
#define KZLIB_MSG_DEFS_H

/* Version, identity and label of the catalogue (special numbers). */
#define KZMSG_FILE_VERSION -1 /* "5.0.0" */
#define KZMSG_FILE_IDENTITY -2 /* "kzlib" */
#define KZMSG_FILE_LABEL -3 /* "5.0" */

/* Shared objects. */
#define KZMSG_DLC_UNLOADED 1002 /* "[E]Shared object `%s' has already been unloaded." */
/* 1002: the shared object's name */
#define KZMSG_DLC_BADNAME 1003 /* "[E]Can't form a library file name from `%s'." */
/* 1003: the name as given */
#define KZMSG_DLC_NOUNLOAD 1004 /* "[E]Can't unload shared object `%s' %s." */
/* 1004: the shared object's name, the platform's reason in parentheses */
#define KZMSG_DLC_NOLOAD 1005 /* "[E]Can't load shared object `%s' %s." */
/* 1005: the library's full file name, the platform's reason in parentheses */

#endif
