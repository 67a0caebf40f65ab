// The toolkit's file reading and the field checks of its formats.
#include "lines.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "model.h"

namespace tlk {

bool ReadWholeFile(const std::string &path, std::string &text, std::string &error) {
    text.clear();
    FILE *f = std::fopen(ResolvePath(path).c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    // A regular file is read in one piece into a text of its size; anything
    // else (or a file that grows meanwhile) in pieces after that.
    struct stat sb;
    size_t got = 0;
    if (::fstat(::fileno(f), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0 &&
        (unsigned long long)sb.st_size < text.max_size()) {
        text.resize((size_t)sb.st_size);
        got = std::fread(&text[0], 1, text.size(), f);
        text.resize(got);
    }
    if (!std::ferror(f) && !std::feof(f)) {
        char buf[65536];
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, got);
    }
    bool bad = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (bad) {
        error = std::strerror(err ? err : EIO);
        return false;
    }
    return true;
}

void Diagnostics::ReportTo(ToolkitView *view) {
    m_messages.ReportTo([view](const std::string &text) { Report(view, text); });
}

const char *SeparatorIn(std::string_view text) {
    for (char c : text) {
        switch (c) {
        case ';': return "';'";
        case ',': return "','";
        case '^': return "'^'";
        case '\r': return "a carriage return";
        case '\n': return "a line feed";
        default: break;
        }
    }
    return nullptr;
}

bool ParseInt(std::string_view text, int &value) {
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        neg = text[i++] == '-';
    if (i >= text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
        if (v > (long long)INT_MAX + 1)
            return false;
    }
    if (neg)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    value = (int)v;
    return true;
}

}  // namespace tlk
