/* Messages of the kolib catalogue: one definition line per message,
 *   #define NAME NUMBER / * "[S]text" * /
 * where S is the severity letter (E, S, I, W, F, Z, D) and the text a format of
 * the library's formatter, written as a C string (backslash escapes allowed).
 * The message compiler kmbc builds kolib.kmb from these lines; the code uses
 * the names. The arguments of each message are listed beside it, in order.
 *
 * Three special numbers carry the data of the file itself:
 *   -1  its version, three numbers "major.minor.patch"
 *   -2  its identity, the library the file belongs to
 *   -3  its label, the version label a catalogue may require
 * koMsgLib() opens this file requiring identity "kolib", label "5.0" and at
 * least version 5.0.0. */
#ifndef KOLIB_MSG_DEFS_H
#define KOLIB_MSG_DEFS_H

/* Version, identity and label of the catalogue (special numbers). */
#define KOMSG_FILE_VERSION -1 /* "5.0.0" */
#define KOMSG_FILE_IDENTITY -2 /* "kolib" */
#define KOMSG_FILE_LABEL -3 /* "5.0" */

/* Message catalogue. */
#define KOMSG_MSG_NONAME 1001 /* "[E]No name given for the message file to open (*.%s)." */
/* 1001: extension */
#define KOMSG_MSG_BADNAME 1002 /* "[E]Can't form a message file name from `%s' and `%s'." */
/* 1002: name, extension */
#define KOMSG_MSG_NOTFOUND 1003 /* "[E]Can't find message file `%s' along the search list." */
/* 1003: file name with extension */
#define KOMSG_MSG_NOOPEN 1004 /* "[E]Can't open message file `%s'." */
/* 1004: path */
#define KOMSG_MSG_BADHEADER 1005 /* "[E]Message file `%s' has a bad header, index offset or entry count." */
/* 1005: path */
#define KOMSG_MSG_SHORTINDEX 1006 /* "[E]The index of message file `%s' is shorter than its entry count." */
/* 1006: path */
#define KOMSG_MSG_BADVERSION 1007 /* "[E]Message file `%s' failed its identity or version check." */
/* 1007: path */
#define KOMSG_MSG_BINARY 1008 /* "[F]Error while opening or reading a binary message file." */
/* 1008: no arguments (its number is used in a built-in text) */
#define KOMSG_MSG_NOTOPEN 1020 /* "[E]The message catalogue is not open." */
/* 1020: no arguments */
#define KOMSG_MSG_NOMESSAGE 1021 /* "[E]Can't find message #%d in message file `%s'." */
/* 1021: number, path */
#define KOMSG_MSG_NOSEEK 1022 /* "[E]Can't seek to message #%d in message file `%s'." */
/* 1022: number, path */
#define KOMSG_MSG_SHORTRECORD 1023 /* "[E]Message #%d in message file `%s' is shorter than its index entry." */
/* 1023: number, path */

/* Malformed messages (built without arguments). */
#define KOMSG_ERR_NOPREFIX 1101 /* "[E]Message text does not begin with a severity prefix such as `[E]'." */
#define KOMSG_ERR_MALFORMED2 1102 /* "[E]Malformed message text." */
#define KOMSG_ERR_MALFORMED3 1103 /* "[E]Malformed message text." */
#define KOMSG_ERR_UNCLOSED 1104 /* "[E]Severity prefix of the message text has no closing `]'." */
#define KOMSG_ERR_MALFORMED5 1105 /* "[E]Malformed message text." */
#define KOMSG_ERR_EMPTYPREFIX 1106 /* "[E]Severity prefix of the message text is empty." */
#define KOMSG_ERR_NOTEXT 1107 /* "[E]Message text is empty after its severity prefix." */
#define KOMSG_ERR_MALFORMED8 1108 /* "[E]Malformed message text." */
#define KOMSG_ERR_MALFORMED9 1109 /* "[E]Malformed message text." */
#define KOMSG_ERR_MALFORMED10 1110 /* "[E]Malformed message text." */

/* The error log's own warnings (created with literal texts, never logged). */
#define KOMSG_ERRLOG_WARNING 1120 /* "[W]Problem with the error log file." */

/* Number conversion. */
#define KOMSG_CVT_BADMODE 1200 /* "[E]Invalid mode for converting a number to text." */
/* 1200: no arguments */

/* Binary data files. */
#define KOMSG_DUFSB_VERSION 1300 /* "[E]Unsupported format version %d of binary file `%s'." */
/* 1300: version, file name */
#define KOMSG_DUFSB_LAYOUT 1301 /* "[E]The layout byte of the binary file is not marked valid." */
/* 1301: no arguments */
#define KOMSG_DUFSB_SIZES 1302 /* "[E]Binary file `%s' has an unsupported pointer or double size." */
/* 1302: file name */
#define KOMSG_DUFSB_MODE 1306 /* "[E]Can't open binary file `%s' with mode `%s'." */
/* 1306: file name, mode */
#define KOMSG_DUFSB_HANDLE 1310 /* "[E]Invalid binary file handle." */
/* 1310: no arguments */
#define KOMSG_DUFSB_NONAME 1311 /* "[E]Missing file name or mode for a binary file." */
/* 1311: no arguments */
#define KOMSG_DUFSB_NOFIT 1320 /* "[E]A value in binary file `%s' does not fit: %d bytes in the file, %d in memory." */
/* 1320: file name, file size, memory size */

/* Value types. */
#define KOMSG_VT_TRAILING 1400 /* "[E]Characters left after the number in `%s'." */
/* 1400: text */
#define KOMSG_VT_INTRANGE 1401 /* "[E]`%s' is out of range (%d to %d)." */
/* 1401: text, min, max */
#define KOMSG_VT_NOTFLOAT 1402 /* "[E]`%s' is not a floating-point number." */
/* 1402: text */
#define KOMSG_VT_FLOATRANGE 1403 /* "[E]`%s' is out of range (%g to %g)." */
/* 1403: text, min, max */
#define KOMSG_VT_NONAME 1404 /* "[E]`%s' is none of: %s." */
/* 1404: text, names joined by ", " */
#define KOMSG_VT_AMBIGUOUS 1405 /* "[E]`%s' is ambiguous." */
/* 1405: text */
#define KOMSG_VT_FLAGBIT 1407 /* "[E]`%s' sets a flag outside the known names." */
/* 1407: text */
#define KOMSG_VT_INVALID 1408 /* "[E]Invalid %s: `%s'." */
/* 1408: type name, text */
#define KOMSG_VT_FILEREAD 1414 /* "[E]Can't read file `%s'." */
/* 1414: text */
#define KOMSG_VT_FILENAME 1415 /* "[E]`%s' is not a valid file name." */
/* 1415: text */
#define KOMSG_VT_FILEWRITE 1416 /* "[E]Can't write file `%s'." */
/* 1416: text */
#define KOMSG_VT_FILEREADWRITE 1417 /* "[E]Can't read or write file `%s'." */
/* 1417: text */
#define KOMSG_VT_DIR 1418 /* "[E]`%s' is not a directory." */
/* 1418: text */
#define KOMSG_VT_DIRWRITE 1419 /* "[E]Can't create files in directory `%s'." */
/* 1419: text */
#define KOMSG_VT_INT64RANGE 1420 /* "[E]`%s' is out of range (%s to %s)." */
/* 1420: text, min, max as decimal texts */

/* Formats. */
#define KOMSG_FMT_BAD 1600 /* "[E]Bad format `%s'." */
/* 1600: the whole format */

#endif
