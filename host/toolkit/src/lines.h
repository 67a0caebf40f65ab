// Line and field splitting shared by the toolkit's file readers, and the
// collection of their messages.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/toolkit.h"

namespace tlk {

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
// '#' are part of the field and a backslash escapes \\ \" \n \r \t. False:
// the line is malformed and error says why.
bool SplitLine(std::string_view line, Fields &fields, std::string &error);

// A lone unquoted "-": the field stands for nothing.
inline bool IsAbsent(const Field &f) { return !f.quoted && f.text == "-"; }

// Walks the lines of a text; a line break is "\n" or "\r\n".
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) {}
    bool Next(std::string_view &line);
    size_t LineNumber() const { return m_nLine; }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_nLine = 0;
};

// Reads a whole file. False: error holds the reason.
bool ReadWholeFile(const std::string &path, std::string &text, std::string &error);

// The messages of one read, reported in line order as "FILE:LINE: message".
class Diagnostics {
public:
    static const size_t kMaxMessages = 50;
    explicit Diagnostics(std::string fileName) : m_file(std::move(fileName)) {}
    void Add(size_t line, std::string message);
    bool Empty() const { return m_items.empty(); }
    void ReportTo(ToolkitView *view);

private:
    std::string m_file;
    std::vector<std::pair<size_t, std::string>> m_items;
};

// The first separator of the outputs (';', ',', '^', CR, LF) in text, shown
// for a message ("';'", "a line feed"); null: none.
const char *SeparatorIn(std::string_view text);
// A decimal integer with optional sign that fits an int.
bool ParseInt(std::string_view text, int &value);
// text for a message: in double quotes, with line breaks shown as \r and \n.
std::string Quote(std::string_view text);

}  // namespace tlk
