// waitpid and the status macros for the Windows test build: there are no
// forked children to wait for (see posix_compat.h).
#pragma once

#include <errno.h>
#include <sys/types.h>

#define WIFEXITED(s) (((s)&0x7f) == 0)
#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WIFSIGNALED(s) (((s)&0x7f) != 0 && ((s)&0x7f) != 0x7f)
#define WTERMSIG(s) ((s)&0x7f)

static inline int waitpid(int, int *, int) {
    errno = ECHILD;
    return -1;
}
