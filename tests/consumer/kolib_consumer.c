/* A C program built against an installed kolib: only the public headers and
 * the netlister library, which carries kolib. It prints a fixed text that the
 * check compares. */
#include <stdio.h>

#include "kolib/error.h"
#include "kolib/format.h"
#include "kolib/number.h"
#include "kolib/regexp.h"
#include "kolib/strings.h"

int main(void) {
    /* 4.7k ohms and 100n farads: R = 4700, RC = 4.7e-4 s, shown as 470u. */
    double r = koParseDouble("4.7kohms", NULL);
    double c = koParseDouble("100nF", NULL);
    printf("%s\n",
           koSprintf("R = %d, RC = %s", (int)r, koCvtDtostr(r * c, KO_DTOSTR_SUFFIX, 3, 0.0)));

    /* A bad pattern is thrown and caught by a try frame. */
    koErrLogEnabled = 0;
    volatile int caught = 0;
    KO_TRY {
        koRegexpCompile("(unclosed");
    }
    KO_CATCH {
        caught = 1;
    }
    KO_END_CATCH;
    printf("%s\n", caught ? "caught" : "not caught");

    char *copy = koStrDup("done");
    printf("%s\n", copy);
    koStrFree(copy);
    return caught ? 0 : 1;
}
