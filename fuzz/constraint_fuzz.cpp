// Fuzz target of the constraint file reader: reads the input as a constraint
// text, checks the all-or-nothing promise and the messages, and writes what was
// read back as a constraint text that must read to the same content.
//
// Input: the constraint text as it is (NUL bytes included).
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cms/cms.h"
#include "fuzz_util.h"

namespace {

// Serves both as the name handed to the reader and as the prefix CheckMessages looks for, so the
// two can't drift apart.
const char kFileName[] = "fuzz.cns";

// The content of a reading, as plain data that can be compared.
struct RuleSet {
    std::string name;
    // Name and value text in walk order. Comparing vectors is sensitive to order, so a reading
    // that only reorders constraints counts as different.
    std::vector<std::pair<std::string, std::string>> constraints;
};
struct Content {
    std::vector<RuleSet> ruleSets;
    std::vector<std::pair<std::string, std::string>> assignments;
    bool operator==(const Content &o) const {
        if (ruleSets.size() != o.ruleSets.size() || assignments != o.assignments) return false;
        // The sizes were compared first, so i is a valid index into both vectors.
        for (size_t i = 0; i < ruleSets.size(); ++i)
            if (ruleSets[i].name != o.ruleSets[i].name ||
                ruleSets[i].constraints != o.ruleSets[i].constraints)
                return false;
        return true;
    }
};

// Copies by length rather than up to the first NUL, because the input may hold NUL bytes and two
// names differing only after one must stay different.
std::string Text(const CString &s) {
    return std::string(s, (size_t)s.GetLength());
}

// Snapshots the constraints into plain data and, on the way, checks that lookups by name or net
// give the same objects as access by index or walk.
Content Take(const CCmsConstraints &c) {
    Content out;
    for (int i = 0; i < c.GetRuleSetCount(); ++i) {
        CCmsConsSetInst *set = c.GetRuleSetAt(i);
        FUZZ_CHECK(set != nullptr, "a rule set inside the count is null");
        FUZZ_CHECK(c.GetRuleSet(set->GetName()) == set, "a rule set is not found by its name");
        RuleSet rs;
        rs.name = Text(set->GetName());
        POSITION pos = nullptr;
        CCmsConsInst *inst = set->GetFirstConsInst(pos);
        // Here pos stays non-null while inst is a valid item, the last one included, and turns
        // null only when the walk has run out. The message list in CheckMessages differs: there
        // pos already points past the item just returned.
        while (pos != nullptr) {
            FUZZ_CHECK(inst != nullptr, "the walk yielded null at a position");
            FUZZ_CHECK(set->GetConsInst(inst->GetName()) == inst,
                       "an instance is not found by its name");
            rs.constraints.emplace_back(Text(inst->GetName()), Text(inst->GetValue()->GetText()));
            inst = set->GetNextConsInst(pos);
        }
        FUZZ_CHECK((int)rs.constraints.size() == set->GetConsInstsCount(),
                   "the walk and the count differ");
        out.ruleSets.push_back(std::move(rs));
    }
    for (int i = 0; i < c.GetAssignmentCount(); ++i) {
        const char *net = c.GetAssignedNet(i);
        CCmsConsSetInst *set = c.GetAssignedRuleSet(i);
        FUZZ_CHECK(net != nullptr && set != nullptr, "an assignment inside the count is null");
        FUZZ_CHECK(c.GetRuleSet(set->GetName()) == set,
                   "an assignment to a rule set not in the file");
        // The lookup by net must agree with every indexed assignment, so one net listed with two
        // different rule sets would fail here.
        FUZZ_CHECK(c.GetRuleSetOfNet(net) == set, "a net's rule set differs from its assignment");
        out.assignments.emplace_back(net, Text(set->GetName()));
    }
    return out;
}

// A field in double quotes with the reader's escapes.
std::string Quote(const std::string &s) {
    std::string q = "\"";
    for (char c : s) {
        switch (c) {
        case '\\': q += "\\\\"; break;
        case '"': q += "\\\""; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        case '\t': q += "\\t"; break;
        // Other bytes, NUL included, go out raw; they survive because the text is later passed on
        // with its length.
        default: q += c;
        }
    }
    return q + "\"";
}

// Puts the rule sets first, so each one stands in the text before the assignments that name it.
std::string Write(const Content &c) {
    std::string text = "# written back\n";
    for (const RuleSet &rs : c.ruleSets) {
        text += "ruleset " + Quote(rs.name) + "\n";
        for (const auto &kv : rs.constraints)
            text += "  " + Quote(kv.first) + "\t" + Quote(kv.second) + "\n";
    }
    for (const auto &a : c.assignments)
        text += "assign " + Quote(a.first) + " " + Quote(a.second) + "\n";
    return text;
}

// Every message reads "fuzz.cns:LINE: message", in line order; past the limit
// one summary line follows.
void CheckMessages(const CStringList &messages, int before, size_t lines) {
    // The first `before` messages were in the list before the reading and are skipped; only later
    // ones are checked.
    int count = messages.GetCount();
    FUZZ_CHECK(count > before, "a failed reading gave no message");
    FUZZ_CHECK(count - before <= CMS_MAX_MESSAGES + 1, "more messages than the limit");
    POSITION pos = messages.GetHeadPosition();
    for (int i = 0; i < before; ++i) messages.GetNext(pos);
    long last = 0;
    for (int i = 0; pos != nullptr; ++i) {
        std::string m = Text(messages.GetNext(pos));
        // i counts new messages from 0, so this index is the first one past the limit. GetNext has
        // already advanced pos, so null means the summary is last.
        if (i == CMS_MAX_MESSAGES) {
            FUZZ_CHECK(pos == nullptr, "messages after the summary line");
            break;
        }
        size_t n = strlen(kFileName);
        // The size test must precede m[n], which would otherwise not be known to hold a message
        // character.
        FUZZ_CHECK(m.compare(0, n, kFileName) == 0 && m.size() > n && m[n] == ':',
                   "a message without the file name", m.c_str());
        char *end = nullptr;
        long line = strtol(m.c_str() + n + 1, &end, 10);
        // For "fuzz.cns:12: bad", n is 8, parsing starts at index 9 and end is left at ": bad". An
        // unmoved end means no digits; the tests run left to right, so a short message stops at
        // its terminating NUL.
        FUZZ_CHECK(end != m.c_str() + n + 1 && end[0] == ':' && end[1] == ' ' && end[2] != '\0',
                   "a message without its line", m.c_str());
        // Line numbers start at 1, and one line past the counted ones is accepted: a text with two
        // newlines counts 3 lines, so 4 still passes.
        FUZZ_CHECK(line >= 1 && (size_t)line <= lines + 1,
                   "a message names a line outside the text", m.c_str());
        FUZZ_CHECK(line >= last, "messages out of line order", m.c_str());
        FUZZ_CHECK(m.find('\n') == std::string::npos, "a message of more than one line", m.c_str());
        last = line;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';

    // A reading that fails must leave what out held.
    CCmsConstraints out;
    // One rule set, one constraint and one assignment give Take something of each sort to compare
    // after a failed reading.
    CCmsConsSetInst *marker = out.AddRuleSet("marker");
    marker->AddConsInst("WIDTH", "10");
    out.Assign("NET0", "marker");
    Content before = Take(out);

    CStringList messages;
    messages.AddTail("kept");
    bool ok = CmsReadConstraintText(text, size, kFileName, out, messages);
    if (!ok) {
        FUZZ_CHECK(Take(out) == before, "a failed reading changed its output");
        CheckMessages(messages, 1, lines);
        return 0;
    }
    FUZZ_CHECK(messages.GetCount() == 1, "a successful reading gave messages");
    Content read = Take(out);
    for (const RuleSet &rs : read.ruleSets) {
        FUZZ_CHECK(!rs.name.empty(), "a rule set without name");
        for (const auto &kv : rs.constraints)
            FUZZ_CHECK(!kv.first.empty(), "a constraint without name");
    }

    // What was read, written back, reads as the same content.
    std::string again = Write(read);
    CCmsConstraints second;
    CStringList secondMessages;
    // Reads into an empty object, so whatever it holds comes from the written text alone.
    bool ok2 = CmsReadConstraintText(again.data(), again.size(), kFileName, second, secondMessages);
    if (!ok2) {
        // The first message becomes the failure detail; the position is null when the list is
        // empty, so GetNext is called only if there is one.
        POSITION pos = secondMessages.GetHeadPosition();
        std::string first = pos ? Text(secondMessages.GetNext(pos)) : std::string("(no message)");
        fuzz::Fail("ok2", "the content written back does not read", first.c_str());
    }
    FUZZ_CHECK(Take(second) == read, "the content written back reads differently");
    return 0;
}
