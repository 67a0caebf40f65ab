// Line and field splitting for the host's text file readers.
#include "hosttext/lines.h"

#include <algorithm>
#include <cstring>

namespace hosttext {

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

void Messages::ReportTo(const std::function<void(const std::string &)> &sink) {
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    size_t count = 0;
    for (const auto &item : m_items) {
        std::string prefix = m_file + ":" + std::to_string(item.first) + ": ";
        if (count == m_nLimit) {
            sink(prefix + "too many errors, no more are shown");
            break;
        }
        sink(prefix + item.second);
        ++count;
    }
}

void Messages::Add(size_t line, std::string message) {
    if (message.find_first_of("\r\n") != std::string::npos) {
        std::string oneLine;
        for (char c : message) {
            if (c == '\n') oneLine += "\\n";
            else if (c == '\r') oneLine += "\\r";
            else oneLine += c;
        }
        message = std::move(oneLine);
    }
    m_items.emplace_back(line, std::move(message));
}

}  // namespace hosttext
