/* Exit handlers: the registry of clean-up routines that release what modules
 * keep for the life of the process, and the order numbers that rank them. */
#include "kolib/exit.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kolib/hash.h"
#include "kolib/memory.h"
#include "kolib/strings.h"

namespace {

/* The registry's key: one registered pair. */
struct ExitRec {
    koExitRoutine routine;
    void *arg;
    int flags; /* bit 0 set; the other bits carry no meaning */
};

const uint32_t kRegistrySlots = 401;
const uint32_t kOrderSlots = 29;
/* Answer of the order table for a routine without a number while the
 * handlers run; no 32-bit order number can equal it. */
const intptr_t kNoOrder = INTPTR_MIN;

/* The registry's state, decided on first use. */
struct ExitState {
    int decided;
    int registryOn;
    koHash *registry;
    koHash *orderTable;
};
ExitState ex;

uintptr_t routineWord(koExitRoutine r) {
    return reinterpret_cast<uintptr_t>(r);
}

/* ---- registry functions ---- */

uint32_t recHash(const void *key) {
    const ExitRec *r = static_cast<const ExitRec *>(key);
    return (uint32_t)routineWord(r->routine) + (uint32_t)(uintptr_t)r->arg;
}

int recCompare(const void *stored, const void *key) {
    const ExitRec *a = static_cast<const ExitRec *>(stored);
    const ExitRec *b = static_cast<const ExitRec *>(key);
    return a->routine == b->routine && a->arg == b->arg;
}

void *recCopy(const void *key) {
    ExitRec *r = static_cast<ExitRec *>(koMalloc((int)sizeof(ExitRec), "koExitHandler"));
    memcpy(r, key, sizeof *r);
    return r;
}

/* ---- order table functions: the key is a block holding a routine ---- */

koExitRoutine orderRoutine(const void *key) {
    koExitRoutine r;
    memcpy(&r, key, sizeof r);
    return r;
}

uint32_t orderHash(const void *key) {
    return (uint32_t)routineWord(orderRoutine(key));
}

int orderCompare(const void *stored, const void *key) {
    return orderRoutine(stored) == orderRoutine(key);
}

void dropValue(intptr_t) {}

/* On when KO_MEMDBG or KO_PURIFY is set, decided once. Creates the registry
 * when on and not yet there. */
int registryReady(void) {
    if (!ex.decided) {
        ex.decided = 1;
        ex.registryOn = koGetEnv("KO_MEMDBG") != NULL || koGetEnv("KO_PURIFY") != NULL;
    }
    if (!ex.registryOn) return 0;
    if (ex.registry == NULL) {
        ex.registry = koHashCreate(kRegistrySlots, recHash, recCompare, recCopy, koFree);
        koHashSetGrowth(ex.registry, 2.0, 2.0);
    }
    return 1;
}

/* A pair taken out of the registry to be run. */
struct Pending {
    koExitRoutine routine;
    void *arg;
    intptr_t order; /* kNoOrder: runs after every numbered routine */
    int index;      /* position taken out, to keep equal orders stable */
};

int pendingCompare(const void *x, const void *y) {
    const Pending *a = static_cast<const Pending *>(x);
    const Pending *b = static_cast<const Pending *>(y);
    int aNone = a->order == kNoOrder, bNone = b->order == kNoOrder;
    if (aNone != bNone) return aNone - bNone;
    if (a->order != b->order) return a->order < b->order ? -1 : 1;
    return (a->index > b->index) - (a->index < b->index);
}

}  // namespace

extern "C" {

void koExitHandlerAdd(koExitRoutine routine, void *arg) {
    if (!registryReady()) return;
    ExitRec rec = {routine, arg, 1};
    koHashInsert(ex.registry, &rec, 0);
}

void koExitHandlerRemove(koExitRoutine routine, void *arg) {
    if (!registryReady()) return;
    ExitRec rec = {routine, arg, 1};
    koHashRemove(ex.registry, &rec);
}

void koOnExitSetOrder(koExitRoutine routine, int order) {
    koExitRoutine *key =
        static_cast<koExitRoutine *>(koMalloc((int)sizeof routine, "koOnExitSetOrder"));
    *key = routine;
    if (ex.orderTable == NULL) {
        ex.orderTable = koHashCreate(kOrderSlots, orderHash, orderCompare, koHashIdentity, koFree);
        koHashSetMissing(ex.orderTable, 0);
    }
    koHashInsert(ex.orderTable, key, order);
}

void koExitHandlersRun(void) {
    if (ex.registry == NULL || ex.registry->entryCount <= 0) return;
    int count = ex.registry->entryCount;

    /* Take every pair out first, so that the routines may add and remove
     * pairs freely; what they add waits for the next call. The work list
     * comes from the raw layer, so that a leak check run afterwards does not
     * see it in the statistics. */
    Pending *list = static_cast<Pending *>(koSysCalloc((size_t)count, sizeof(Pending)));
    int n = 0;
    for (uint32_t i = 0; i < ex.registry->slotCount && n < count; i++) {
        for (koHashEntry *e = ex.registry->slots[i]; e != NULL && n < count; e = e->next) {
            const ExitRec *r = static_cast<const ExitRec *>(e->key);
            list[n].routine = r->routine;
            list[n].arg = r->arg;
            list[n].order = kNoOrder;
            list[n].index = n;
            n++;
        }
    }
    koHashClear(ex.registry, dropValue);

    if (ex.orderTable != NULL) {
        koHashSetMissing(ex.orderTable, kNoOrder);
        for (int i = 0; i < n; i++) list[i].order = koHashLookup(ex.orderTable, &list[i].routine);
        koHashSetMissing(ex.orderTable, 0);
    }
    qsort(list, (size_t)n, sizeof *list, pendingCompare);

    for (int i = 0; i < n; i++) list[i].routine(list[i].arg);
    koSysFree(list);
}

}  // extern "C"
