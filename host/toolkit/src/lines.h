// The toolkit's file readers: the shared line and field splitting, their
// messages reported to a view, and the field checks of the toolkit's formats.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "hosttext/lines.h"
#include "toolkit/toolkit.h"

namespace tlk {

using hosttext::Field;
using hosttext::Fields;
using hosttext::KeywordList;
using hosttext::Quote;
using hosttext::Shown;

// A lone unquoted "-": the field stands for nothing.
inline bool IsAbsent(const Field &f) {
    return !f.quoted && f.text == "-";
}

// Reads a whole file, a relative path taken from the toolkit's base directory
// (ResolvePath). False: error holds the system's reason.
bool ReadWholeFile(const std::string &path, std::string &text, std::string &error);

// The messages of one read, reported in line order as "FILE:LINE: message".
class Diagnostics {
public:
    static const size_t kMaxMessages = 50;
    explicit Diagnostics(std::string fileName) : m_messages(std::move(fileName), kMaxMessages) {}
    void Add(size_t line, std::string_view message) { m_messages.Add(line, message); }
    bool Empty() const { return m_messages.Empty(); }
    hosttext::Messages &Store() { return m_messages; }
    void ReportTo(ToolkitView *view) const;

private:
    hosttext::Messages m_messages;
};

// The first separator of the outputs (';', ',', '^', CR, LF) in text, shown
// for a message ("';'", "a line feed"); null: none.
const char *SeparatorIn(std::string_view text);
// A decimal integer with optional sign that fits an int.
bool ParseInt(std::string_view text, int &value);

}  // namespace tlk
