// What the formatter tests share: koSprintfVa, koVsnprintf and the C
// library's vsnprintf behind variadic calls.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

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

// The format with each directive written in a form whose text the C standard
// fixes the same way, where C libraries are known to stray (MinGW-w64's
// printf puts a blank before an unsigned conversion for " ", and prints
// nothing for %#.0o of 0): " " and "+" are dropped from u o x X, on which
// they have no effect, and "#" with o and a precision of 0 gets precision 1,
// which gives the same leading zero.
inline std::string standardForm(const char *format) {
    std::string out;
    for (const char *s = format; *s;) {
        if (*s != '%' || s[1] == '%') {
            size_t n = *s == '%' ? 2 : 1;
            out.append(s, n);
            s += n;
            continue;
        }
        const char *start = s++;
        std::string flags;
        while (*s && strchr("-+ #0", *s)) flags += *s++;
        const char *width = s;
        while (*s == '*' || (*s >= '0' && *s <= '9') || *s == '$') s++;
        std::string field(width, s);
        std::string precision;
        if (*s == '.') {
            const char *p = s++;
            while (*s == '*' || (*s >= '0' && *s <= '9') || *s == '$') s++;
            precision.assign(p, s);
        }
        const char *conv = s;
        while (*s && strchr("hlL", *s)) s++;
        if (!*s) {
            out.append(start);
            break;
        }
        char letter = *s++;
        if (strchr("uoxX", letter)) {
            std::string kept;
            for (char c : flags)
                if (c != ' ' && c != '+') kept += c;
            flags = kept;
        }
        if (letter == 'o' && flags.find('#') != std::string::npos &&
            (precision == "." || precision == ".0"))
            precision = ".1";
        out += "%" + flags + field + precision + std::string(conv, s);
    }
    return out;
}

// The C library's text of the same format (up to 4095 characters), from the
// standard form of the format.
inline std::string libc(const char *format, ...) {
    char buf[4096];
    std::string standard = standardForm(format);
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, standard.c_str(), ap);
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
