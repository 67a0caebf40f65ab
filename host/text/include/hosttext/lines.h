// The text layer of the host's file readers: whole files, lines, fields, the
// text of names in messages, and the collected "FILE:LINE: message" reports.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hosttext {

// ---- whole files ----

// Reads the file at path (as the system names it, nothing resolved) into
// text, in one piece when it is a regular file. False: error holds the
// system's reason ("No such file or directory"); the file is closed on every
// way out, a std::bad_alloc from a text too large included.
bool ReadWholeFile(const std::string &path, std::string &text, std::string &error);

// ---- fields ----

struct Field {
    std::string_view text;  // into the line, or into storage when quoted
    bool quoted = false;    // some part of it was in double quotes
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
        if (m_nSize == m_items.size()) m_items.emplace_back();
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

// Where the first byte of text that is one of the bytes of set stands
// (eight bytes a step for a set of up to eight); text.size() when none is.
size_t FirstOf(std::string_view text, std::string_view set);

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
    size_t LineNumber() const { return m_nLine; }  // of the last line Next gave, from 1

private:
    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_nLine = 0;
};

// ---- text in messages ----

// The most bytes of one name or token that a message shows.
const size_t kShownBytes = 64;

// Appends text with its control bytes escaped, so that a report stays one
// line and cannot drive a terminal: a line feed, carriage return and tab are
// written \n \r \t, every other byte below 0x20 and 0x7F as \xHH (upper-case
// hexadecimal: ESC is \x1B, BEL \x07, DEL \x7F). Other bytes are copied.
void AppendEscaped(std::string &out, std::string_view text);
std::string Escaped(std::string_view text);

// A name or token for a message, in double quotes and escaped. A text longer
// than kShownBytes shows its first bytes (cut before a UTF-8 character, never
// inside one) and then its length: "ABC"... (100000 bytes).
std::string Quote(std::string_view text);
// The same without the quotes, for names that messages show bare:
// ABC... (100000 bytes).
std::string Shown(std::string_view text);

// One report line "FILE:LINE: message" with the file name and the message
// escaped (see AppendEscaped).
std::string Report(std::string_view file, size_t line, std::string_view message);

// ---- the messages of one read ----

// The messages of one read, reported in line order (stable among one line's)
// as "FILE:LINE: message": at most limit of them, then one more
// "FILE:LINE: too many errors, no more are shown" at the first line left out.
// It keeps only the messages it can show (limit + 1, the one that names the
// line of the summary included), however many are added.
class Messages {
public:
    Messages(std::string fileName, size_t limit);
    // Adds a message of line; its control bytes are escaped (see
    // AppendEscaped). A message that comes after the kept ones in line order
    // is counted and dropped.
    void Add(size_t line, std::string_view message);
    bool Empty() const { return m_nAdded == 0; }
    size_t Count() const { return m_nAdded; }       // every message added
    size_t Kept() const { return m_items.size(); }  // at most limit + 1
    // Hands each report line to sink, in line order.
    void ReportTo(const std::function<void(const std::string &)> &sink) const;

private:
    struct Item {
        size_t line, order;  // order: of adding, for the order within a line
        std::string text;
    };
    static bool Before(const Item &a, const Item &b) {
        return a.line != b.line ? a.line < b.line : a.order < b.order;
    }

    std::string m_file;
    size_t m_nLimit;
    size_t m_nAdded = 0;
    std::vector<Item> m_items;  // a heap with the last of them in line order on top
};

// ---- statement lines ----

// What a reader refuses of a line before its fields are looked at.
struct LineRules {
    size_t maxBytes = 0;       // a longer line: "line longer than N bytes" (0: no limit)
    bool nulAnywhere = false;  // a NUL byte in a comment refuses the line too
};

// Walks the lines of a text that hold statements: splits each into fields,
// reports a malformed line to messages (and skips it), skips lines without
// fields.
class StatementLines {
public:
    StatementLines(std::string_view text, Messages &messages, LineRules rules = LineRules())
        : m_lines(text), m_messages(messages), m_rules(rules) {}
    // The next line with fields; false at the end of the text.
    bool Next();
    size_t Number() const { return m_lines.LineNumber(); }
    const hosttext::Fields &Fields() const { return m_fields; }

private:
    LineReader m_lines;
    Messages &m_messages;
    LineRules m_rules;
    hosttext::Fields m_fields;
    std::string m_error;
};

// ---- tables of statements ----

const size_t kAnyCount = (size_t)-1;  // no most number of fields

// A statement as its table row gives it: the keyword (null: the row for any
// other first field), how many fields it takes with the keyword counted, and
// its form as messages and documents show it ("pin NAME NET [signal] [nc]").
struct StatementForm {
    const char *keyword;
    size_t minFields, maxFields;
    const char *text;
};

enum class FieldCount { kFits, kMissing, kExtra };

// A statement line handed to its handler.
struct Line {
    size_t number;
    const hosttext::Fields &fields;  // the keyword first
    const StatementForm &form;       // the row it matched
    // kMissing: fields[size()] is the first field missing; kExtra:
    // fields[form.maxFields] is the first too many.
    FieldCount Count() const {
        return fields.size() < form.minFields   ? FieldCount::kMissing
               : fields.size() > form.maxFields ? FieldCount::kExtra
                                                : FieldCount::kFits;
    }
};

// The word k of a form, the keyword being word 0, without the brackets of an
// optional one: FormWord("component NAME DEVTYPE GROUP", 2) is "DEVTYPE".
std::string FormWord(const char *form, size_t k);

// The usual check of a line's field count: false (with a message) when the
// fields do not fit the form. A missing field is reported as
// "missing field NAME in "FORM"" when nameIt is set (the field's word of the
// form), else as "missing field in "FORM""; a field too many as
// "unexpected field "X" after "FORM"".
bool FitsForm(const Line &line, Messages &messages, bool nameIt);

// One row of a reader's table: the form and the reader's member that takes
// the line. The handler checks the field count itself (Line::Count, FitsForm)
// where the format's order of checks wants it.
template <class Reader> struct Statement {
    StatementForm form;
    void (Reader::*handler)(const Line &line);
};

// The row of table for a line's first field: the row of its keyword when it
// is one (a quoted word never is), else the table's last row, which has no
// keyword.
template <class Reader, size_t N>
const Statement<Reader> &FindStatement(const Statement<Reader> (&table)[N], const Field &head) {
    static_assert(N > 0, "a table ends with the row for other first fields");
    if (!head.quoted)
        for (size_t i = 0; i + 1 < N; ++i)
            if (head.text == table[i].form.keyword) return table[i];
    return table[N - 1];
}

// Hands the current line of lines to the handler of its row.
template <class Reader, size_t N>
void Dispatch(Reader &reader, const Statement<Reader> (&table)[N], const StatementLines &lines) {
    const Statement<Reader> &row = FindStatement(table, lines.Fields()[0]);
    (reader.*row.handler)(Line{lines.Number(), lines.Fields(), row.form});
}

// The keywords of a table for a message: "a, b, c or d".
template <class Reader, size_t N> std::string KeywordList(const Statement<Reader> (&table)[N]) {
    std::string out;
    for (size_t i = 0; i + 1 < N; ++i) {
        if (i > 0) out += i + 2 == N ? " or " : ", ";
        out += table[i].form.keyword;
    }
    return out;
}

}  // namespace hosttext
