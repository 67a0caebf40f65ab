// The constraint file reader: rule sets of constraint lines and net
// assignments. A file with any bad line is refused as a whole.

#include "cms/cms.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hosttext/lines.h"

namespace {

using hosttext::Quote;

struct PendingAssign {
    size_t line;
    std::string net, ruleSet;
};

} // namespace

bool CmsReadConstraintText(const char *text, size_t length, const char *fileName,
                           CCmsConstraints &out, CStringList &messages)
{
    const std::string file = fileName != nullptr ? fileName : "";
    hosttext::Messages errors(file, CMS_MAX_MESSAGES);
    CCmsConstraints result;
    std::unordered_map<std::string, size_t> ruleSetLine;               // name -> defining line
    std::unordered_map<std::string, size_t> constraintLine;            // of the current rule set
    std::unordered_map<std::string, size_t> netLine;                   // net -> assigning line
    std::vector<PendingAssign> assigns;
    CCmsConsSetInst *current = nullptr;   // the rule set that constraint lines go to
    bool inRuleSet = false;               // a ruleset line opened a block (even a refused one)

    hosttext::LineReader lines(std::string_view(text != nullptr ? text : "", text != nullptr ? length : 0));
    std::string_view line;
    hosttext::Fields fields;
    std::string error;
    while (lines.Next(line)) {
        const size_t at = lines.LineNumber();
        if (line.size() > CMS_MAX_LINE) {
            errors.Add(at, "line longer than " + std::to_string(CMS_MAX_LINE) + " bytes");
            continue;
        }
        // Any NUL byte refuses the line, one in a comment too, before its fields
        // are looked at.
        if (line.find('\0') != std::string_view::npos) {
            errors.Add(at, "NUL byte in the line");
            continue;
        }
        if (!hosttext::SplitLine(line, fields, error)) {
            errors.Add(at, error);
            continue;
        }
        if (fields.empty())
            continue;
        const hosttext::Field &word = fields[0];
        if (!word.quoted && word.text == "ruleset") {
            inRuleSet = true;
            current = nullptr;
            constraintLine.clear();
            if (fields.size() < 2) {
                errors.Add(at, "missing rule set name after ruleset");
                continue;
            }
            if (fields.size() > 2) {
                errors.Add(at, "unexpected field " + Quote(fields[2].text) + " after the rule set name");
                continue;
            }
            const std::string name(fields[1].text);
            if (name.empty()) {
                errors.Add(at, "empty rule set name");
                continue;
            }
            auto seen = ruleSetLine.emplace(name, at);
            if (!seen.second) {
                errors.Add(at, "rule set " + Quote(name) + " defined twice (first at line " +
                                   std::to_string(seen.first->second) + ")");
                continue;
            }
            current = result.AddRuleSet(name.c_str());
        } else if (!word.quoted && word.text == "assign") {
            inRuleSet = false;
            current = nullptr;
            constraintLine.clear();
            if (fields.size() < 3) {
                errors.Add(at, fields.size() < 2 ? "missing net name after assign"
                                                 : "missing rule set name after the net name");
                continue;
            }
            if (fields.size() > 3) {
                errors.Add(at, "unexpected field " + Quote(fields[3].text) + " after the rule set name");
                continue;
            }
            if (fields[1].text.empty() || fields[2].text.empty()) {
                errors.Add(at, fields[1].text.empty() ? "empty net name" : "empty rule set name");
                continue;
            }
            auto seen = netLine.emplace(std::string(fields[1].text), at);
            if (!seen.second) {
                errors.Add(at, "net " + Quote(fields[1].text) + " assigned twice (first at line " +
                                   std::to_string(seen.first->second) + ")");
                continue;
            }
            // Rule sets may be defined after the assignment: resolved at the end.
            assigns.push_back({at, std::string(fields[1].text), std::string(fields[2].text)});
        } else {
            const std::string name(word.text);
            if (!inRuleSet) {
                errors.Add(at, "constraint " + Quote(name) +
                                   " outside a rule set (a rule set's constraints follow its ruleset line)");
                continue;
            }
            if (name.empty()) {
                errors.Add(at, "empty constraint name");
                continue;
            }
            if (fields.size() < 2) {
                errors.Add(at, "missing value of constraint " + Quote(name));
                continue;
            }
            if (fields.size() > 2) {
                errors.Add(at, "unexpected field " + Quote(fields[2].text) + " after the value of constraint " +
                                   Quote(name) + " (quote a value with blanks)");
                continue;
            }
            auto seen = constraintLine.emplace(name, at);
            if (!seen.second) {
                errors.Add(at, "constraint " + Quote(name) + " given twice in one rule set (first at line " +
                                   std::to_string(seen.first->second) + ")");
                continue;
            }
            if (current != nullptr)
                current->AddConsInst(name.c_str(), std::string(fields[1].text).c_str());
        }
    }
    for (const PendingAssign &a : assigns) {
        if (ruleSetLine.count(a.ruleSet) == 0)
            errors.Add(a.line, "net " + Quote(a.net) + " assigned to the undefined rule set " + Quote(a.ruleSet));
        else if (errors.Empty())
            result.Assign(a.net.c_str(), a.ruleSet.c_str());
    }
    if (!errors.Empty()) {
        errors.ReportTo([&messages](const std::string &line) { messages.AddTail(line.c_str()); });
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
