// Line and field splitting for the host's text file readers, and the
// collection of their messages.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hosttext {

struct Field {
    std::string_view text;   // into the line, or into storage when quoted
    bool quoted = false;     // some part of it was in double quotes
    std::string storage;
};

// The fields of one line. Its elements are kept from line to line, so that
// splitting a line allocates nothing once the fields have grown.
class Fields {
public:
    size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    const Field &operator[](size_t i) const { return m_items[i]; }
    Field &operator[](size_t i) { return m_items[i]; }
    void clear() { m_nSize = 0; }
    // A new empty field at the end.
    Field &Add() {
        if (m_nSize == m_items.size())
            m_items.emplace_back();
        Field &f = m_items[m_nSize++];
        f.text = std::string_view();
        f.quoted = false;
        f.storage.clear();
        return f;
    }

private:
    std::vector<Field> m_items;
    size_t m_nSize = 0;
};

// Splits one line (without its line break) into fields separated by blanks
// and tabs (each field's text stays valid while the line and fields do).
// '#' outside quotes ends the line. Within double quotes blanks and
// '#' are part of the field and a backslash escapes \\ \" \n \r \t. A NUL
// byte before the end of the line is an error (one inside a comment is not).
// False: the line is malformed and error says why.
bool SplitLine(std::string_view line, Fields &fields, std::string &error);

// Walks the lines of a text; a line break is "\n" or "\r\n".
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) {}
    bool Next(std::string_view &line);
    size_t LineNumber() const { return m_nLine; }   // of the last line Next gave, from 1

private:
    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_nLine = 0;
};

// text for a message: in double quotes, with line breaks shown as \r and \n.
std::string Quote(std::string_view text);

// The messages of one read, reported in line order (stable among one line's)
// as "FILE:LINE: message": at most limit of them, then one more
// "FILE:LINE: too many errors, no more are shown" at the first line left out.
class Messages {
public:
    Messages(std::string fileName, size_t limit) : m_file(std::move(fileName)), m_nLimit(limit) {}
    // A line break inside the message (from a name it shows) is written as \r
    // or \n, so that every report stays one line.
    void Add(size_t line, std::string message);
    bool Empty() const { return m_items.empty(); }
    // Sorts the messages and hands each report line to sink.
    void ReportTo(const std::function<void(const std::string &)> &sink);

private:
    std::string m_file;
    size_t m_nLimit;
    std::vector<std::pair<size_t, std::string>> m_items;
};

}  // namespace hosttext
