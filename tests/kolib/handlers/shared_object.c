/* A shared object for the shared-object tests: a symbol to look up, and (with
 * WITH_FINI) a "fini" that calls the hook the test handed in, so the test
 * sees that it ran and can make it throw. With WITH_DEPENDENCY its answer
 * comes from another such library that it is linked against. */
#if defined(_WIN32)
#  define OBJECT_API __declspec(dllexport)
#else
#  define OBJECT_API __attribute__((visibility("default")))
#endif

typedef void (*FiniHook)(void);

static FiniHook finiHook;

#ifdef WITH_DEPENDENCY
/* The answer of the library this one depends on (built as dependencyAnswer). */
int dependencyAnswer(void);

OBJECT_API int sharedObjectAnswer(void) {
    return dependencyAnswer();
}
#else
OBJECT_API int sharedObjectAnswer(void) {
    return 42;
}
#endif

OBJECT_API void sharedObjectSetFiniHook(FiniHook hook) {
    finiHook = hook;
}

#ifdef WITH_FINI
/* Its result is not read by the unloading side. */
OBJECT_API int fini(void) {
    if (finiHook != 0) finiHook();
    return 7;
}
#endif
