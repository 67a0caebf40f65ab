/* A small C program that reads NAME=VALUE settings from its command line
 * through kolib's value types and prints them back:
 *
 *   vt_demo resistance=4.7kohms verbose=yes checks=pins+nets design=DEMO.design
 *
 * Names may be abbreviated (res=1k). A value a type refuses is reported with
 * the library's message and the program ends with status 1. The messages
 * come from kolib.kmb, found along WDIR. */
#include <stdio.h>
#include <string.h>

#include "kolib/error.h"
#include "kolib/strings.h"
#include "kolib/vt.h"

struct Setting {
    const char *name;
    koVT *type;
    intptr_t value; /* valid when set */
    int set;
};

/* The flag set of the checks to run; made at run time from its names. */
static const char *const checkNames[] = {"pins", "nets", "names"};

static void printPiece(void *outArg, const char *text) {
    fputs(text, (FILE *)outArg);
}

/* Parses text into the setting; 0 after reporting why it was refused. */
static int parseSetting(struct Setting *s, char *text) {
    volatile int ok = 0;
    KO_TRY {
        s->type->ops->parse(text, s->type->param);
        ok = 1;
    }
    KO_CATCH {
        fprintf(stderr, "%s: %s\n", s->name, koErrCurrent->text);
    }
    KO_END_CATCH;
    if (!ok) return 0;
    if (s->set) s->type->ops->free(s->value, s->type->param); /* given twice */
    s->value = koVTValue;
    s->set = 1;
    return 1;
}

int main(int argc, char **argv) {
    struct Setting settings[4];
    const char *names[4];
    int count = 4, failed = 0, i;

    koErrLogEnabled = 0; /* refused values are shown, not logged */
    settings[0].name = "resistance";
    settings[0].type = &koPositiveFloatVT; /* a number with scale and unit */
    settings[1].name = "verbose";
    settings[1].type = &koYesNoVT;
    settings[2].name = "checks";
    settings[2].type = koVTCreateFlags("checks", checkNames, 3);
    settings[3].name = "design";
    settings[3].type = &koFileReadVT; /* stored as its full path */
    for (i = 0; i < count; i++) {
        settings[i].set = 0;
        settings[i].value = 0;
        names[i] = settings[i].name;
    }

    for (i = 1; i < argc; i++) {
        char *arg = koStrDup(argv[i]);
        char *eq = strchr(arg, '=');
        int which = -1;
        if (eq != NULL) {
            *eq = '\0';
            which = koStrListFind(arg, names, count);
        }
        if (which < 0) {
            fprintf(stderr,
                    "%s: not NAME=VALUE with a NAME of resistance, verbose, checks, design\n",
                    argv[i]);
            failed = 1;
        } else if (!parseSetting(&settings[which], eq + 1)) {
            failed = 1;
        }
        koStrFree(arg);
    }

    for (i = 0; i < count; i++) {
        struct Setting *s = &settings[i];
        if (!s->set) continue;
        printf("%s = ", s->name);
        s->type->ops->print(s->value, s->type->param, printPiece, stdout);
        printf("\n");
        s->type->ops->free(s->value, s->type->param);
    }
    koVTRelease(settings[2].type);
    return failed;
}
