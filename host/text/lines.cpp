// The text layer of the host's file readers: whole files, lines, fields,
// names in messages and the collected reports.
#include "hosttext/lines.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace hosttext {

namespace {
// What ends a field outside quotes, and the NUL byte a field may not hold.
const std::string_view kFieldEnds(" \t#\0", 4);
}  // namespace

// ---- whole files ----

bool ReadWholeFile(const std::string &path, std::string &text, std::string &error) {
    text.clear();
    std::unique_ptr<FILE, int (*)(FILE *)> f(
        path.empty() ? nullptr : std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = std::strerror(path.empty() ? ENOENT : errno);
        return false;
    }
    // A regular file is read in one piece into a text of its size; anything
    // else (or a file that grows meanwhile) in pieces after that.
    struct stat sb;
    size_t got = 0;
    if (::fstat(::fileno(f.get()), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0 &&
        (unsigned long long)sb.st_size < text.max_size()) {
        text.resize((size_t)sb.st_size);
        got = std::fread(&text[0], 1, text.size(), f.get());
        text.resize(got);
    }
    int err = 0;
    if (!std::ferror(f.get()) && !std::feof(f.get())) {
        char buf[65536];
        while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, got);
    }
    if (std::ferror(f.get())) err = errno != 0 ? errno : EIO;
    f.reset();
    if (err != 0) {
        error = std::strerror(err);
        return false;
    }
    return true;
}

// ---- fields and lines ----

// A word of eight bytes is searched for all bytes of the set at once: a byte
// of x ^ (c * ones) is zero where x holds c, and (y - ones) & ~y & highs
// marks the lowest zero byte of y exactly (marks above it may be false), so
// the lowest mark of all the set's bytes is the first match (the byte order
// of the word is little-endian, as on every target).
size_t FirstOf(std::string_view text, std::string_view set) {
    const char *p = text.data();
    const size_t n = text.size();
    size_t i = 0;
    if (set.size() <= 8) {
        const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        uint64_t pattern[8];
        for (size_t k = 0; k < set.size(); ++k) pattern[k] = ones * (unsigned char)set[k];
        for (; i + 8 <= n; i += 8) {
            uint64_t x, marks = 0;
            std::memcpy(&x, p + i, 8);
            for (size_t k = 0; k < set.size(); ++k) {
                const uint64_t y = x ^ pattern[k];
                marks |= (y - ones) & ~y & highs;
            }
            if (marks) {
                size_t b = 0;
                while (!(marks & 0x80)) marks >>= 8, ++b;
                return i + b;
            }
        }
    }
    for (; i < n; ++i)
        if (std::memchr(set.data(), p[i], set.size())) return i;
    return n;
}

bool SplitLine(std::string_view line, Fields &fields, std::string &error) {
    fields.clear();
    size_t i = 0, n = line.size();
    if (n == 0 ||
        !std::memchr(line.data(), '"', n)) {  // no quotes: every field is a piece of the line
        const char *d = line.data();
        for (;;) {
            while (i < n && (d[i] == ' ' || d[i] == '\t')) ++i;
            if (i >= n || d[i] == '#') return true;
            size_t start = i;
            i += FirstOf(std::string_view(d + i, n - i), kFieldEnds);
            if (i < n && d[i] == '\0') {
                error = "NUL byte in the line";
                return false;
            }
            fields.Add().text = std::string_view(d + start, i - start);
        }
    }
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n || line[i] == '#') break;
        Field &f = fields.Add();
        size_t start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
            char c = line[i];
            if (c == '\0') {
                error = "NUL byte in the line";
                return false;
            }
            if (c != '"') {
                if (f.quoted) f.storage += c;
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
                if (c == '"') break;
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
                        error = std::string("unknown escape \"\\") +
                                (e == '\0' ? std::string("\\0") : std::string(1, e)) +
                                "\" in quotes (write \\\\ for a backslash)";
                        return false;
                    }
                }
                f.storage += c;
            }
        }
        if (!f.quoted) f.text = line.substr(start, i - start);
    }
    for (size_t k = 0; k < fields.size(); ++k)  // the fields no longer move
        if (fields[k].quoted) fields[k].text = fields[k].storage;
    return true;
}

bool LineReader::Next(std::string_view &line) {
    if (m_pos >= m_text.size()) return false;
    size_t end = m_text.find('\n', m_pos);
    size_t next = end == std::string_view::npos ? m_text.size() : end + 1;
    if (end == std::string_view::npos) end = m_text.size();
    if (end > m_pos && m_text[end - 1] == '\r' && end < m_text.size()) --end;  // "\r\n"
    line = m_text.substr(m_pos, end - m_pos);
    m_pos = next;
    ++m_nLine;
    return true;
}

// ---- text in messages ----

void AppendEscaped(std::string &out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        unsigned char c = (unsigned char)ch;
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        out += '\\';
        switch (c) {
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
            out += 'x';
            out += kHex[c >> 4];
            out += kHex[c & 15];
            break;
        }
    }
}

std::string Escaped(std::string_view text) {
    std::string out;
    AppendEscaped(out, text);
    return out;
}

namespace {

// text escaped and cut to kShownBytes, in quotes when quoted, its length
// said when it is cut.
std::string ShownText(std::string_view text, bool quoted) {
    std::string out;
    if (quoted) out += '"';
    size_t n = text.size();
    if (n > kShownBytes) {
        n = kShownBytes;
        // Back to the first byte of a UTF-8 character (a continuation byte is
        // 10xxxxxx), at most the three bytes a character can continue by.
        for (size_t k = 0; k < 3 && n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80; ++k) --n;
    }
    AppendEscaped(out, text.substr(0, n));
    if (quoted) out += '"';
    if (n < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace

std::string Quote(std::string_view text) {
    return ShownText(text, true);
}

std::string Shown(std::string_view text) {
    return ShownText(text, false);
}

std::string Report(std::string_view file, size_t line, std::string_view message) {
    std::string out;
    AppendEscaped(out, file);
    out += ':';
    out += std::to_string(line);
    out += ": ";
    AppendEscaped(out, message);
    return out;
}

// ---- the messages of one read ----

Messages::Messages(std::string fileName, size_t limit)
    : m_file(std::move(fileName)), m_nLimit(limit) {}

void Messages::Add(size_t line, std::string_view message) {
    Item item{line, m_nAdded++, std::string()};
    // The limit + 1 first messages in line order are kept: the heap's top is
    // the last of them, which a message before it replaces.
    if (m_items.size() > m_nLimit) {
        if (!Before(item, m_items.front())) return;
        std::pop_heap(m_items.begin(), m_items.end(), Before);
        m_items.pop_back();
    }
    AppendEscaped(item.text, message);
    m_items.push_back(std::move(item));
    std::push_heap(m_items.begin(), m_items.end(), Before);
}

void Messages::ReportTo(const std::function<void(const std::string &)> &sink) const {
    std::vector<const Item *> order;
    order.reserve(m_items.size());
    for (const Item &item : m_items) order.push_back(&item);
    std::sort(order.begin(), order.end(),
              [](const Item *a, const Item *b) { return Before(*a, *b); });
    for (size_t i = 0; i < order.size(); ++i) {
        if (i == m_nLimit) {
            sink(Report(m_file, order[i]->line, "too many errors, no more are shown"));
            break;
        }
        sink(Report(m_file, order[i]->line, order[i]->text));
    }
}

// ---- statement lines ----

bool StatementLines::Next() {
    std::string_view line;
    while (m_lines.Next(line)) {
        const size_t at = m_lines.LineNumber();
        if (m_rules.maxBytes != 0 && line.size() > m_rules.maxBytes) {
            m_messages.Add(at, "line longer than " + std::to_string(m_rules.maxBytes) + " bytes");
            continue;
        }
        // Such a NUL byte refuses the line before its fields are looked at.
        if (m_rules.nulAnywhere && line.find('\0') != std::string_view::npos) {
            m_messages.Add(at, "NUL byte in the line");
            continue;
        }
        if (!SplitLine(line, m_fields, m_error)) {
            m_messages.Add(at, m_error);
            continue;
        }
        if (!m_fields.empty()) return true;
    }
    return false;
}

// ---- tables of statements ----

std::string FormWord(const char *form, size_t k) {
    std::string_view f(form != nullptr ? form : "");
    size_t pos = 0;
    for (size_t i = 0; i < k && pos != std::string_view::npos; ++i) {
        pos = f.find(' ', pos);
        if (pos != std::string_view::npos) ++pos;
    }
    if (pos == std::string_view::npos) return std::string();
    std::string_view word = f.substr(pos, f.find(' ', pos) - pos);
    if (word.size() >= 2 && word.front() == '[' && word.back() == ']')
        word = word.substr(1, word.size() - 2);
    return std::string(word);
}

bool FitsForm(const Line &line, Messages &messages, bool nameIt) {
    switch (line.Count()) {
    case FieldCount::kFits: return true;
    case FieldCount::kMissing:
        messages.Add(line.number, std::string("missing field ") +
                                      (nameIt ? FormWord(line.form.text, line.fields.size()) + " "
                                              : std::string()) +
                                      "in \"" + line.form.text + "\"");
        return false;
    case FieldCount::kExtra:
        messages.Add(line.number, "unexpected field " +
                                      Quote(line.fields[line.form.maxFields].text) + " after \"" +
                                      line.form.text + "\"");
        return false;
    }
    return false;
}

}  // namespace hosttext
