// Line and field splitting shared by the toolkit's file readers.
#include "lines.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "model.h"

namespace tlk {

bool SplitLine(std::string_view line, Fields &fields, std::string &error) {
    fields.clear();
    size_t i = 0, n = line.size();
    if (n == 0 || !std::memchr(line.data(), '"', n)) {   // no quotes: every field is a piece of the line
        const char *d = line.data();
        for (;;) {
            while (i < n && (d[i] == ' ' || d[i] == '\t'))
                ++i;
            if (i >= n || d[i] == '#')
                return true;
            size_t start = i;
            for (; i < n && d[i] != ' ' && d[i] != '\t' && d[i] != '#'; ++i) {
                if (d[i] == '\0') {
                    error = "NUL byte in the line";
                    return false;
                }
            }
            fields.Add().text = std::string_view(d + start, i - start);
        }
    }
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n || line[i] == '#')
            break;
        Field &f = fields.Add();
        size_t start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
            char c = line[i];
            if (c == '\0') {
                error = "NUL byte in the line";
                return false;
            }
            if (c != '"') {
                if (f.quoted)
                    f.storage += c;
                ++i;
                continue;
            }
            if (!f.quoted) {
                f.quoted = true;
                f.storage.assign(line.data() + start, i - start);
            }
            ++i;
            for (;;) {
                if (i >= n) {
                    error = "unterminated quote";
                    return false;
                }
                c = line[i++];
                if (c == '"')
                    break;
                if (c == '\0') {
                    error = "NUL byte in the line";
                    return false;
                }
                if (c == '\\') {
                    if (i >= n) {
                        error = "unterminated quote";
                        return false;
                    }
                    char e = line[i++];
                    switch (e) {
                    case '\\': c = '\\'; break;
                    case '"': c = '"'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    default:
                        error = std::string("unknown escape \"\\") + (e == '\0' ? std::string("\\0") : std::string(1, e)) +
                                "\" in quotes (write \\\\ for a backslash)";
                        return false;
                    }
                }
                f.storage += c;
            }
        }
        if (!f.quoted)
            f.text = line.substr(start, i - start);
    }
    for (size_t k = 0; k < fields.size(); ++k)   // the fields no longer move
        if (fields[k].quoted)
            fields[k].text = fields[k].storage;
    return true;
}

bool LineReader::Next(std::string_view &line) {
    if (m_pos >= m_text.size())
        return false;
    size_t end = m_text.find('\n', m_pos);
    size_t next = end == std::string_view::npos ? m_text.size() : end + 1;
    if (end == std::string_view::npos)
        end = m_text.size();
    if (end > m_pos && m_text[end - 1] == '\r' && end < m_text.size())
        --end;   // "\r\n"
    line = m_text.substr(m_pos, end - m_pos);
    m_pos = next;
    ++m_nLine;
    return true;
}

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

void Diagnostics::Add(size_t line, std::string message) {
    m_items.emplace_back(line, std::move(message));
}

void Diagnostics::ReportTo(ToolkitView *view) {
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    size_t count = 0;
    for (const auto &item : m_items) {
        if (count == kMaxMessages) {
            Report(view, m_file + ":" + std::to_string(item.first) + ": too many errors, no more are shown");
            break;
        }
        Report(view, m_file + ":" + std::to_string(item.first) + ": " + item.second);
        ++count;
    }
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

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out + "\"";
}

}  // namespace tlk
