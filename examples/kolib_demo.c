/* A small C program using kolib: engineering numbers, a regular expression
 * with groups, the formatter, and a try frame that catches a bad pattern. */
#include <stdio.h>

#include "kolib/error.h"
#include "kolib/format.h"
#include "kolib/number.h"
#include "kolib/regexp.h"
#include "kolib/strings.h"

int main(void) {
    /* 4.7k ohms, 100n farads: parsed with their scale letters and units. */
    double r = koParseDouble("4.7kohms", NULL);
    double c = koParseDouble("100nF", NULL);
    printf("R = %g, C = %g, RC = %s s\n", r, c, koCvtDtostr(r * c, KO_DTOSTR_SUFFIX, 3, 0.0));

    /* A version text taken apart by groups. */
    koRegexp *version = koRegexpCompile("^([0-9]+)\\.([0-9]+)");
    koRegexpMatch m;
    char major[16], minor[16];
    if (koRegexpExec(version, &m, "5.12 beta") &&
        koRegexpSubmatch(&m, 1, major, sizeof major) == 1 &&
        koRegexpSubmatch(&m, 2, minor, sizeof minor) == 1)
        printf("%s\n", koSprintf("major %s, minor %s", major, minor));
    koRegexpFree(version);

    /* A failure is thrown as an error chain; a try frame catches it. */
    koErrLogEnabled = 0;
    volatile int caught = 0;
    KO_TRY {
        koRegexpCompile("(unclosed");
    }
    KO_CATCH {
        printf("caught: %s\n", koErrRender(koErrCurrent, 0));
        caught = 1;
    }
    KO_END_CATCH;

    char *copy = koStrDup("done");
    printf("%s\n", copy);
    koStrFree(copy);
    return caught ? 0 : 1;
}
