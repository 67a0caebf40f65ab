// nftw for the Windows test build: a depth-first walk with FindFirstFileA,
// reporting directories before (or, with FTW_DEPTH, after) their entries.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

// nftw starts the walk at level 0, and pcbn_nftw_walk calls itself for the entries of each
// directory, one level deeper each time. A nonzero result from fn ends the whole walk and becomes
// the result of nftw. Of the flags, only FTW_DEPTH is looked at.
enum { FTW_F = 0, FTW_D = 1, FTW_DNR = 2, FTW_NS = 3, FTW_DP = 5 };
enum { FTW_PHYS = 1, FTW_DEPTH = 8 };

struct FTW {
    int base;
    int level;
};

typedef int (*pcbn_nftw_func)(const char *, const struct stat *, int, struct FTW *);

static inline int pcbn_nftw_walk(const char *path, pcbn_nftw_func fn, int flags, int level) {
    struct stat sb;
    if (stat(path, &sb) != 0) return 0;
    const char *slash = strrchr(path, '/');
    const char *bslash = strrchr(path, '\\');
    if (bslash != NULL && (slash == NULL || bslash > slash)) slash = bslash;
    // The base is the offset of the last name after either separator: "out/a.txt" has its slash at
    // 3, so base is 4; without a separator it is 0.
    struct FTW ftw = {slash != NULL ? (int)(slash - path + 1) : 0, level};
    if ((sb.st_mode & _S_IFMT) != _S_IFDIR) return fn(path, &sb, FTW_F, &ftw);
    int rc;
    if (!(flags & FTW_DEPTH) && (rc = fn(path, &sb, FTW_D, &ftw)) != 0) return rc;
    char pattern[MAX_PATH * 4];
    snprintf(pattern, sizeof pattern, "%s/*", path);
    WIN32_FIND_DATAA e;
    HANDLE h = FindFirstFileA(pattern, &e);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // Following these two would walk the same directories again without end.
            if (strcmp(e.cFileName, ".") == 0 || strcmp(e.cFileName, "..") == 0) continue;
            char child[MAX_PATH * 4];
            snprintf(child, sizeof child, "%s/%s", path, e.cFileName);
            if ((rc = pcbn_nftw_walk(child, fn, flags, level + 1)) != 0) {
                FindClose(h);
                return rc;
            }
        } while (FindNextFileA(h, &e));
        FindClose(h);
    }
    // The search handle is closed by now, so it does not stand in the way when fn removes the
    // emptied directory.
    if (flags & FTW_DEPTH) return fn(path, &sb, FTW_DP, &ftw);
    return 0;
}

static inline int nftw(const char *path, pcbn_nftw_func fn, int, int flags) {
    return pcbn_nftw_walk(path, fn, flags, 0);
}
