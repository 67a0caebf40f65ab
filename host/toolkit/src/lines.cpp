// The toolkit's file reading and the field checks of its formats.
#include "lines.h"

#include <climits>

#include "model.h"

namespace tlk {

bool ReadWholeFile(const std::string &path, std::string &text, std::string &error) {
    return hosttext::ReadWholeFile(ResolvePath(path), text, error);
}

void Diagnostics::ReportTo(ToolkitView *view) const {
    m_messages.ReportTo([view](const std::string &text) { Report(view, text); });
}

// The result points to a string literal, so the caller never frees it; "a,b;c" gives "','".
const char *SeparatorIn(std::string_view text) {
    const size_t at = hosttext::FirstOf(text, ";,^\r\n");
    if (at < text.size()) {
        switch (text[at]) {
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

// Blanks, a lone sign or empty text fail, and value is written only on success.
bool ParseInt(std::string_view text, int &value) {
    size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    if (i >= text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Checked after each digit, so v cannot overflow however long the text is; the extra one
        // lets the digits of INT_MIN through.
        if (v > (long long)INT_MAX + 1) return false;
    }
    if (neg) v = -v;
    // With a 32-bit int, 2147483648 passes the loop but fits only when negated, hence this second
    // check.
    if (v < INT_MIN || v > INT_MAX) return false;
    value = (int)v;
    return true;
}

}  // namespace tlk
