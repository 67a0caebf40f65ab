/* Internal view of the regular-expression matcher, for kolib's own tests:
 * the limits of the failure memo and of the steps without it. */
#ifndef KOLIB_REGEXP_INT_H
#define KOLIB_REGEXP_INT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the matcher calls of one search before the failure memo is made, the
 * largest memo in bytes, and the calls one attempt may make without a memo;
 * a negative value restores that limit's default (4096, KO_REGEXP_MEMO_MAX,
 * KO_REGEXP_MAX_STEPS). */
void koRegexpSetLimits(long memoAfter, long memoBytes, long maxSteps);

#ifdef __cplusplus
}
#endif

#endif
