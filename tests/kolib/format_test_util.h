// What the formatter tests share: koSprintfVa, koVsnprintf and the C
// library's vsnprintf behind variadic calls.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "kolib/format.h"

namespace {

// The text of koSprintfVa; "<null>" when it gives none.
inline std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const char *r = koSprintfVa(format, ap);
    va_end(ap);
    return r ? r : "<null>";
}

// The C library's text of the same format (up to 4095 characters).
inline std::string libc(const char *format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

inline int vsn(char *buffer, int size, int *needed, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = koVsnprintf(buffer, size, needed, format, ap);
    va_end(ap);
    return r;
}

}  // namespace
