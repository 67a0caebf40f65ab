/* kolib exit handlers: a registry of clean-up routines for the memory a module
 * keeps for the life of the process, and order numbers to rank them. */
#ifndef KOLIB_EXIT_H
#define KOLIB_EXIT_H

#include "kolib/export.h"

KO_BEGIN_C

/* A clean-up routine; it receives the argument it was registered with. */
typedef void (*koExitRoutine)(void *arg);

/* The registry is on only when KO_MEMDBG or KO_PURIFY is set (decided at the
 * first add or remove); otherwise adding and removing do nothing. */

/* Registers (routine, arg); a pair already present stays once. */
KO_API void koExitHandlerAdd(koExitRoutine routine, void *arg);
/* Removes (routine, arg); an absent pair is ignored. */
KO_API void koExitHandlerRemove(koExitRoutine routine, void *arg);
/* Records the order number of routine; a later call replaces it. */
KO_API void koOnExitSetOrder(koExitRoutine routine, int order);

/* Takes every registered pair out of the registry, then calls each routine
 * once with its argument: lowest order number first, routines without a
 * number last. Pairs registered while it runs wait for the next call. */
KO_API void koExitHandlersRun(void);

KO_END_C

#endif
