/* Catalogues held in memory rather than in a message file: a table of
 * (number, "[S]text") pairs registered under a library name. */
#ifndef KOLIB_MSG_INT_H
#define KOLIB_MSG_INT_H

#include "kolib/msg.h"

KO_BEGIN_C

typedef struct koMsgDef {
    int number;
    const char *text; /* "[S]text", a format of the library's formatter */
} koMsgDef;

/* Registers COUNT definitions, sorted by ascending number, as the catalogue
 * NAME. The table and the name must stay valid while registered. A later
 * registration of the same name replaces the table, also for a catalogue of
 * that name that is already open. Returns 0, or -1 when the table is not
 * sorted or the registry is full. */
int koMsgAddBuiltin(const char *name, const koMsgDef *defs, int count);

KO_END_C

#endif
