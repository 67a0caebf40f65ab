/* Shared objects: dynamic libraries loaded by name under the platform's
 * extension, reference-counted records, and unloading after "fini". */
#include "kolib/dlc.h"

#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/format.h"
#include "kolib/kzlib.msg.h"
#include "kolib/memory.h"
#include "kolib/msg.h"
#include "kolib/path.h"
#include "kolib/strings.h"
#include "platform/platform.h"

/* The reason argument of 1004 and 1005: the platform's reason in parentheses,
 * where Windows gives "(error code = N)". */
enum { REASON_SIZE = 600 };

/* The catalogue, opened on the first message needed and kept open. */
static koMsgFile *kzlibCatalogue = NULL;

/* The exit handlers close every catalogue (order 85): this one runs before
 * them and forgets the handle, so that a message after them opens the
 * catalogue again instead of using a closed one. */
static void forgetKzlib(void *arg) {
    (void)arg;
    kzlibCatalogue = NULL;
}

static koMsgFile *kzlib(void) {
    if (kzlibCatalogue == NULL) {
        kzlibCatalogue = koMsgFileOpen("kzlib", NULL, NULL, NULL, NULL);
        koExitHandlerAdd(forgetKzlib, NULL);
        koOnExitSetOrder(forgetKzlib, 84);
    }
    return kzlibCatalogue;
}

/* "(why the last library call failed)" into reason (REASON_SIZE bytes). */
static void platformReason(char *reason) {
    char words[REASON_SIZE - 2];
    koSys.libError(words, sizeof words);
    koSnprintf(reason, REASON_SIZE, "(%s)", words);
}

kzDlc *kzDlcLoad(const char *name) {
    /* The drive, directory and file name are kept, the extension replaced. A
     * name without a file name forms no library name: the platform would take
     * an empty one for the running program. */
    char drive[KO_PATH_SIZE], dir[KO_PATH_SIZE], file[KO_PATH_SIZE], full[KO_PATH_SIZE];
    if (name == NULL || koPathSplit(name, drive, dir, file, NULL) != KO_PATH_OK ||
        *koStrSkipSpace(file) == '\0' ||
        koPathJoin(full, drive, dir, file, koSys.libExtension()) != KO_PATH_OK)
        koErrRaiseMsg(KO_ERR_RUNTIME, NULL, kzlib(), KZMSG_DLC_BADNAME, name != NULL ? name : "");

    void *library = koSys.libLoad(full);
    if (library == NULL) {
        char reason[REASON_SIZE];
        platformReason(reason);
        koErrRaiseMsg(KO_ERR_RUNTIME, NULL, kzlib(), KZMSG_DLC_NOLOAD, full, reason);
    }

    kzDlc *dlc = static_cast<kzDlc *>(koMemFlAlloc((int)sizeof(kzDlc), "kzDlc shared object"));
    dlc->library = library;
    dlc->name = koStrDup(full);
    dlc->references = 1;
    dlc->flags = 0;
    return dlc;
}

void *kzDlcSymbol(kzDlc *dlc, const char *symbol) {
    if (dlc == NULL) return NULL;
    if (dlc->flags & KZ_DLC_UNLOADED)
        koErrRaiseMsg(KO_ERR_RUNTIME, NULL, kzlib(), KZMSG_DLC_UNLOADED, dlc->name);
    return koSys.libSymbol(dlc->library, symbol);
}

kzDlc *kzDlcAddRef(kzDlc *dlc) {
    if (dlc != NULL && dlc->references < 0xFFFFu) dlc->references++;
    return dlc;
}

void kzDlcRelease(kzDlc *dlc) {
    if (dlc == NULL || dlc->references == 0xFFFFu) return;
    if (--dlc->references > 0) return;
    koStrFree(dlc->name);
    koMemFlFree(dlc, (int)sizeof(kzDlc));
}

const char *kzDlcName(const kzDlc *dlc) {
    return dlc != NULL ? dlc->name : NULL;
}

/* The end of an unload, after "fini": marks the record, frees the library and
 * drops the reference; throws 1004 when the platform refused. Run from the
 * handler of the fini frame too, where the frame is already popped: the throw
 * then goes to the caller with the error of "fini" behind it. */
static void finishUnload(kzDlc *dlc) {
    dlc->flags |= KZ_DLC_UNLOADED;
    if (koSys.libFree(dlc->library) == 0) {
        kzDlcRelease(dlc);
        return;
    }
    /* The message's arguments outlive the record, which the release may free. */
    char name[KO_PATH_SIZE];
    char reason[REASON_SIZE];
    koSnprintf(name, sizeof name, "%s", dlc->name);
    platformReason(reason);
    kzDlcRelease(dlc);
    koErrRaiseMsg(KO_ERR_RUNTIME, NULL, kzlib(), KZMSG_DLC_NOUNLOAD, name, reason);
}

typedef int (*FiniFn)(void);

void kzDlcUnload(kzDlc *dlc) {
    if (dlc == NULL) return;
    if (dlc->flags & KZ_DLC_UNLOADED)
        koErrRaiseMsg(KO_ERR_RUNTIME, NULL, kzlib(), KZMSG_DLC_UNLOADED, dlc->name);

    kzDlc *volatile held = dlc;
    KO_TRY {
        FiniFn fini = reinterpret_cast<FiniFn>(koSys.libSymbol(held->library, "fini"));
        if (fini != NULL) (void)fini();
    }
    KO_CLEANUP {
        finishUnload(held);
    }
    KO_END_CLEANUP; /* what "fini" threw goes on to the caller */
    finishUnload(dlc);
}
