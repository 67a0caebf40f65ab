// The constraint file reader: rule sets of constraint lines and net
// assignments. A file with any bad line is refused as a whole.

#include "cms/cms.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hosttext/lines.h"

namespace {

using hosttext::FieldCount;
using hosttext::Line;
using hosttext::Quote;

// The reader of one constraint text: a table of its three kinds of line, the
// rule sets and assignments read so far, and its messages.
class ConstraintReader {
public:
    // Past CMS_MAX_MESSAGES errors the reader still goes through the whole text, because a later
    // error must also refuse the file.
    explicit ConstraintReader(const std::string &fileName) : m_errors(fileName, CMS_MAX_MESSAGES) {}
    // True: out holds what text gives; false: messages received the errors.
    bool Read(std::string_view text, CCmsConstraints &out, CStringList &messages);

private:
    // Copies of an assign line's fields, kept until the whole text is read. The line number is
    // kept too, so that an error found then still points at the assign line.
    struct PendingAssign {
        size_t line;
        std::string net, ruleSet;
    };

    // One entry for each kind of line. Read passes this table to Dispatch, which calls the
    // matching handler for each statement.
    static const hosttext::Statement<ConstraintReader> kStatements[];

    void RuleSetLine(const Line &l);
    void AssignLine(const Line &l);
    void ConstraintLine(const Line &l);

    hosttext::Messages m_errors;
    CCmsConstraints m_result;
    // Only names that passed the checks of RuleSetLine are entered, so it doubles as the list of
    // defined rule sets when Read resolves the assignments.
    std::unordered_map<std::string, size_t> m_ruleSetLine;     // name -> defining line
    std::unordered_map<std::string, size_t> m_constraintLine;  // of the current rule set
    std::unordered_map<std::string, size_t> m_netLine;         // net -> assigning line
    std::vector<PendingAssign> m_assigns;
    CCmsConsSetInst *m_current = nullptr;  // the rule set that constraint lines go to
    // Kept apart from m_current: after a refused ruleset line this is true while m_current is
    // null. The constraint lines below it are then still checked but stored nowhere, and they
    // don't each add an "outside a rule set" error.
    bool m_inRuleSet = false;              // a ruleset line opened a block (even a refused one)
};

// The two numbers are the least and the greatest field count, first field included: "assign N1 R1"
// has three. The handlers switch on Count() to tell too few from too many.
const hosttext::Statement<ConstraintReader> ConstraintReader::kStatements[] = {
    {{"ruleset", 2, 2, "ruleset NAME"}, &ConstraintReader::RuleSetLine},
    {{"assign", 3, 3, "assign NET RULESET"}, &ConstraintReader::AssignLine},
    {{nullptr, 2, 2, "CONSTRAINT VALUE"},
     &ConstraintReader::ConstraintLine},  // any other first field
};

void ConstraintReader::RuleSetLine(const Line &l) {
    // The block is opened before any check, so that a refused name doesn't make its constraint
    // lines look misplaced.
    m_inRuleSet = true;
    m_current = nullptr;
    // Duplicates are looked for within one rule set, so the same constraint may appear again in
    // the next.
    m_constraintLine.clear();
    switch (l.Count()) {
    case FieldCount::kMissing:
        m_errors.Add(l.number, "missing rule set name after ruleset");
        return;
    case FieldCount::kExtra:
        m_errors.Add(l.number,
                     "unexpected field " + Quote(l.fields[2].text) + " after the rule set name");
        return;
    case FieldCount::kFits: break;
    }
    const std::string name(l.fields[1].text);
    if (name.empty()) {
        m_errors.Add(l.number, "empty rule set name");
        return;
    }
    auto seen = m_ruleSetLine.emplace(name, l.number);
    if (!seen.second) {
        m_errors.Add(l.number, "rule set " + Quote(name) + " defined twice (first at line " +
                                   std::to_string(seen.first->second) + ")");
        return;
    }
    // The name is non-empty and new here, as AddRuleSet requires. The pointer stays good while
    // more sets are added, since m_result holds each set in its own allocation.
    m_current = m_result.AddRuleSet(name.c_str());
}

void ConstraintReader::AssignLine(const Line &l) {
    m_inRuleSet = false;
    m_current = nullptr;
    m_constraintLine.clear();
    switch (l.Count()) {
    case FieldCount::kMissing:
        // "assign" alone has one field and lacks the net; "assign N1" has two and lacks the rule
        // set.
        m_errors.Add(l.number, l.fields.size() < 2 ? "missing net name after assign"
                                                   : "missing rule set name after the net name");
        return;
    case FieldCount::kExtra:
        m_errors.Add(l.number,
                     "unexpected field " + Quote(l.fields[3].text) + " after the rule set name");
        return;
    case FieldCount::kFits: break;
    }
    if (l.fields[1].text.empty() || l.fields[2].text.empty()) {
        m_errors.Add(l.number, l.fields[1].text.empty() ? "empty net name" : "empty rule set name");
        return;
    }
    // The net counts as assigned even if its rule set later proves undefined, so a second line for
    // it is reported as a duplicate.
    auto seen = m_netLine.emplace(std::string(l.fields[1].text), l.number);
    if (!seen.second) {
        m_errors.Add(l.number, "net " + Quote(l.fields[1].text) +
                                   " assigned twice (first at line " +
                                   std::to_string(seen.first->second) + ")");
        return;
    }
    // Rule sets may be defined after the assignment: resolved at the end.
    m_assigns.push_back({l.number, std::string(l.fields[1].text), std::string(l.fields[2].text)});
}

void ConstraintReader::ConstraintLine(const Line &l) {
    // A view without a terminating NUL; it is copied into a std::string wherever a key or a C
    // string is needed.
    const std::string_view name = l.fields[0].text;
    if (!m_inRuleSet) {
        m_errors.Add(l.number,
                     "constraint " + Quote(name) +
                         " outside a rule set (a rule set's constraints follow its ruleset line)");
        return;
    }
    // Tested before the field count, because the messages about the count quote the name. A first
    // field written as "" gets here.
    if (name.empty()) {
        m_errors.Add(l.number, "empty constraint name");
        return;
    }
    switch (l.Count()) {
    case FieldCount::kMissing:
        m_errors.Add(l.number, "missing value of constraint " + Quote(name));
        return;
    case FieldCount::kExtra:
        m_errors.Add(l.number, "unexpected field " + Quote(l.fields[2].text) +
                                   " after the value of constraint " + Quote(name) +
                                   " (quote a value with blanks)");
        return;
    case FieldCount::kFits: break;
    }
    auto seen = m_constraintLine.emplace(std::string(name), l.number);
    if (!seen.second) {
        m_errors.Add(l.number, "constraint " + Quote(name) +
                                   " given twice in one rule set (first at line " +
                                   std::to_string(seen.first->second) + ")");
        return;
    }
    // Null after a refused ruleset line: the constraint has been checked, but there is no set to
    // put it in.
    if (m_current != nullptr)
        m_current->AddConsInst(std::string(name).c_str(), std::string(l.fields[1].text).c_str());
}

// Works in two passes: the statements first, then the assignments, whose rule sets may stand
// further down. Everything is built in m_result, so out isn't touched until no error is left. The
// members are not reset, so a reader serves for one text.
bool ConstraintReader::Read(std::string_view text, CCmsConstraints &out, CStringList &messages) {
    hosttext::LineRules rules;
    rules.maxBytes = CMS_MAX_LINE;
    rules.nulAnywhere = true;  // a NUL byte refuses the line, one in a comment too
    hosttext::StatementLines lines(text, m_errors, rules);
    while (lines.Next()) hosttext::Dispatch(*this, kStatements, lines);
    for (const PendingAssign &a : m_assigns) {
        // Every assignment is looked up even after earlier errors, so that all undefined names are
        // reported in one run.
        if (m_ruleSetLine.count(a.ruleSet) == 0)
            m_errors.Add(a.line, "net " + Quote(a.net) + " assigned to the undefined rule set " +
                                     Quote(a.ruleSet));
        else if (m_errors.Empty()) m_result.Assign(a.net.c_str(), a.ruleSet.c_str());
    }
    if (!m_errors.Empty()) {
        m_errors.ReportTo([&messages](const std::string &line) { messages.AddTail(line.c_str()); });
        return false;
    }
    // The former content of out moves into m_result and is freed with the reader.
    out.Swap(m_result);
    return true;
}

}  // namespace

bool CmsReadConstraintText(const char *text, size_t length, const char *fileName,
                           CCmsConstraints &out, CStringList &messages) {
    ConstraintReader reader(fileName != nullptr ? fileName : "");
    // With a null text the length is ignored and the text counts as empty, which gives no rule
    // sets and no assignments.
    return reader.Read(std::string_view(text != nullptr ? text : "", text != nullptr ? length : 0),
                       out, messages);
}

bool CmsReadConstraintFile(const char *path, CCmsConstraints &out, CStringList &messages) {
    const std::string name = path != nullptr ? path : "";
    std::string text, error;
    if (!hosttext::ReadWholeFile(name, text, error)) {
        messages.AddTail(hosttext::Report(name, 0, "cannot read the file: " + error).c_str());
        return false;
    }
    return CmsReadConstraintText(text.data(), text.size(), name.c_str(), out, messages);
}
