// The constraint file reader: rule sets of constraint lines and net
// assignments. A file with any bad line is refused as a whole.

#include "cms/cms.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Field {
    std::string text;
    bool quoted = false;
};

// Splits a line into fields (see the header for the rules). False: error says why.
bool splitLine(std::string_view line, std::vector<Field> &fields, std::string &error)
{
    fields.clear();
    size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n || line[i] == '#')
            return true;
        fields.emplace_back();
        Field &f = fields.back();
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
            char c = line[i++];
            if (c != '"') {
                f.text += c;
                continue;
            }
            f.quoted = true;
            for (;;) {
                if (i >= n) {
                    error = "unterminated quote";
                    return false;
                }
                c = line[i++];
                if (c == '"')
                    break;
                if (c == '\\') {
                    if (i >= n) {
                        error = "unterminated quote";
                        return false;
                    }
                    switch (char e = line[i++]) {
                    case '\\': c = '\\'; break;
                    case '"': c = '"'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;
                    default:
                        error = std::string("unknown escape \"\\") + e +
                                "\" in quotes (write \\\\ for a backslash)";
                        return false;
                    }
                }
                f.text += c;
            }
        }
    }
}

// A name for a message: in double quotes, line breaks shown as \r and \n.
std::string quote(const std::string &text)
{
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

class Messages {
public:
    void add(int line, std::string text) { m_items.emplace_back(line, std::move(text)); }
    bool empty() const { return m_items.empty(); }
    void reportTo(const std::string &file, CStringList &out)
    {
        std::stable_sort(m_items.begin(), m_items.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        size_t shown = 0;
        for (const auto &item : m_items) {
            std::string prefix = file + ":" + std::to_string(item.first) + ": ";
            if (shown == CMS_MAX_MESSAGES) {
                out.AddTail((prefix + "too many errors, no more are shown").c_str());
                break;
            }
            out.AddTail((prefix + item.second).c_str());
            ++shown;
        }
    }

private:
    std::vector<std::pair<int, std::string>> m_items;
};

// The lines of a text; a line break is "\n" or "\r\n".
class Lines {
public:
    explicit Lines(std::string_view text) : m_text(text) {}
    bool next(std::string_view &line)
    {
        if (m_pos >= m_text.size())
            return false;
        size_t end = m_text.find('\n', m_pos);
        size_t after = end == std::string_view::npos ? m_text.size() : end + 1;
        if (end == std::string_view::npos)
            end = m_text.size();
        else if (end > m_pos && m_text[end - 1] == '\r')
            --end;
        line = m_text.substr(m_pos, end - m_pos);
        m_pos = after;
        ++m_nLine;
        return true;
    }
    int number() const { return m_nLine; }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    int m_nLine = 0;
};

struct PendingAssign {
    int line;
    std::string net, ruleSet;
};

} // namespace

bool CmsReadConstraintText(const char *text, size_t length, const char *fileName,
                           CCmsConstraints &out, CStringList &messages)
{
    const std::string file = fileName != nullptr ? fileName : "";
    Messages errors;
    CCmsConstraints result;
    std::unordered_map<std::string, int> ruleSetLine;                  // name -> defining line
    std::unordered_map<std::string, int> constraintLine;               // of the current rule set
    std::unordered_map<std::string, int> netLine;                      // net -> assigning line
    std::vector<PendingAssign> assigns;
    CCmsConsSetInst *current = nullptr;   // the rule set that constraint lines go to
    bool inRuleSet = false;               // a ruleset line opened a block (even a refused one)

    Lines lines(std::string_view(text != nullptr ? text : "", text != nullptr ? length : 0));
    std::string_view line;
    std::vector<Field> fields;
    std::string error;
    while (lines.next(line)) {
        const int at = lines.number();
        if (line.size() > CMS_MAX_LINE) {
            errors.add(at, "line longer than " + std::to_string(CMS_MAX_LINE) + " bytes");
            continue;
        }
        if (line.find('\0') != std::string_view::npos) {
            errors.add(at, "NUL byte in the line");
            continue;
        }
        if (!splitLine(line, fields, error)) {
            errors.add(at, error);
            continue;
        }
        if (fields.empty())
            continue;
        const Field &word = fields[0];
        if (!word.quoted && word.text == "ruleset") {
            inRuleSet = true;
            current = nullptr;
            constraintLine.clear();
            if (fields.size() < 2) {
                errors.add(at, "missing rule set name after ruleset");
                continue;
            }
            if (fields.size() > 2) {
                errors.add(at, "unexpected field " + quote(fields[2].text) + " after the rule set name");
                continue;
            }
            const std::string &name = fields[1].text;
            if (name.empty()) {
                errors.add(at, "empty rule set name");
                continue;
            }
            auto seen = ruleSetLine.emplace(name, at);
            if (!seen.second) {
                errors.add(at, "rule set " + quote(name) + " defined twice (first at line " +
                                   std::to_string(seen.first->second) + ")");
                continue;
            }
            current = result.AddRuleSet(name.c_str());
        } else if (!word.quoted && word.text == "assign") {
            inRuleSet = false;
            current = nullptr;
            constraintLine.clear();
            if (fields.size() < 3) {
                errors.add(at, fields.size() < 2 ? "missing net name after assign"
                                                 : "missing rule set name after the net name");
                continue;
            }
            if (fields.size() > 3) {
                errors.add(at, "unexpected field " + quote(fields[3].text) + " after the rule set name");
                continue;
            }
            if (fields[1].text.empty() || fields[2].text.empty()) {
                errors.add(at, fields[1].text.empty() ? "empty net name" : "empty rule set name");
                continue;
            }
            auto seen = netLine.emplace(fields[1].text, at);
            if (!seen.second) {
                errors.add(at, "net " + quote(fields[1].text) + " assigned twice (first at line " +
                                   std::to_string(seen.first->second) + ")");
                continue;
            }
            // Rule sets may be defined after the assignment: resolved at the end.
            assigns.push_back({at, fields[1].text, fields[2].text});
        } else {
            const std::string &name = word.text;
            if (!inRuleSet) {
                errors.add(at, "constraint " + quote(name) +
                                   " outside a rule set (a rule set's constraints follow its ruleset line)");
                continue;
            }
            if (name.empty()) {
                errors.add(at, "empty constraint name");
                continue;
            }
            if (fields.size() < 2) {
                errors.add(at, "missing value of constraint " + quote(name));
                continue;
            }
            if (fields.size() > 2) {
                errors.add(at, "unexpected field " + quote(fields[2].text) + " after the value of constraint " +
                                   quote(name) + " (quote a value with blanks)");
                continue;
            }
            auto seen = constraintLine.emplace(name, at);
            if (!seen.second) {
                errors.add(at, "constraint " + quote(name) + " given twice in one rule set (first at line " +
                                   std::to_string(seen.first->second) + ")");
                continue;
            }
            if (current != nullptr)
                current->AddConsInst(name.c_str(), fields[1].text.c_str());
        }
    }
    for (const PendingAssign &a : assigns) {
        if (ruleSetLine.count(a.ruleSet) == 0)
            errors.add(a.line, "net " + quote(a.net) + " assigned to the undefined rule set " + quote(a.ruleSet));
        else if (errors.empty())
            result.Assign(a.net.c_str(), a.ruleSet.c_str());
    }
    if (!errors.empty()) {
        errors.reportTo(file, messages);
        return false;
    }
    out.Swap(result);
    return true;
}

bool CmsReadConstraintFile(const char *path, CCmsConstraints &out, CStringList &messages)
{
    const std::string name = path != nullptr ? path : "";
    std::string text;
    // Closed on every way out, a failed allocation of the text included.
    std::unique_ptr<FILE, int (*)(FILE *)> f(
        path != nullptr && *path != '\0' ? std::fopen(path, "rb") : nullptr, std::fclose);
    int err = path != nullptr && *path != '\0' ? errno : ENOENT;
    bool bad = f == nullptr;
    if (f != nullptr) {
        char buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0)
            text.append(buf, got);
        if (std::ferror(f.get())) {
            bad = true;
            err = errno != 0 ? errno : EIO;
        }
        f.reset();
    }
    if (bad) {
        messages.AddTail((name + ":0: cannot read the file: " + std::strerror(err)).c_str());
        return false;
    }
    return CmsReadConstraintText(text.data(), text.size(), name.c_str(), out, messages);
}
