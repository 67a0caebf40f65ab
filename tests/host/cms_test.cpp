// Tests of the constraint library stand-in: the walk over a rule set, the
// builders, and the constraint file reader with its errors.

#include "cms/cms.h"

#include <gtest/gtest.h>

#include "support/alloc_failure.h"
#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

// ---- running out of memory on demand ----
//
// The program's operator new (which the stand-in libraries call too) is the
// support layer's counting one, which fails on request.

namespace {

// Runs call with its first, second, ... allocation failing until it gets
// through. After every failure nothing may be left allocated, and check()
// is run to see that the call's target is as it was.
template <typename Call, typename Check> void failEachAllocation(Call call, Check check) {
    // The index k counts the allocations allowed to succeed before the failing one, so a call that
    // needs three allocations fails for k = 0, 1 and 2 and gets through at k = 3. The same call
    // object runs again in each round, so it must be repeatable after a failure. The upper bound
    // only keeps a call that never succeeds from looping forever.
    for (long k = 0; k < 100000; ++k) {
        const long live = support::LiveNewBlocks();
        bool done = false;
        {
            // The failure request lives only in this inner block, so it has ended before the
            // expectations and check() below run; these may allocate memory themselves. The
            // request counts from 1, hence k + 1.
            support::AllocFailure fail(support::kOperatorNew, {k + 1});
            try {
                call();
                done = true;
            } catch (const std::bad_alloc &) {}
        }
        // Success ends the loop without comparing block counts, because a call that got through
        // may rightly keep what it built in its target.
        if (done) {
            EXPECT_GT(k, 0) << "the call allocates nothing";
            return;
        }
        EXPECT_EQ(support::LiveNewBlocks(), live)
            << "blocks leaked when allocation " << k << " failed";
        check();
    }
    ADD_FAILURE() << "the call never got through";
}

// Copies the messages into a vector, so that a test can compare the whole list, order included, in
// one expectation. GetNext returns the element at pos and then moves pos on, so pos becomes null
// after the last element has been read.
std::vector<std::string> lines(const CStringList &list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        out.push_back(static_cast<const char *>(list.GetNext(pos)));
    return out;
}

// The names visited by a loop that tests the position, not the instance.
std::vector<std::string> walkByPosition(const CCmsConsSetInst &set) {
    std::vector<std::string> names;
    POSITION pos = nullptr;
    CCmsConsInst *inst = set.GetFirstConsInst(pos);
    // Only the position ends this loop. A null instance under a non-null position breaks the
    // walk's contract: it is recorded as a failure, and the break then avoids the dereference,
    // since EXPECT_NE does not stop the function.
    while (pos != nullptr) {
        EXPECT_NE(inst, nullptr);
        if (inst == nullptr) break;
        names.push_back(static_cast<const char *>(inst->GetName()));
        inst = set.GetNextConsInst(pos);
    }
    return names;
}

// ---- the walk ----

TEST(CmsWalk, PositionLoopVisitsEveryInstanceInOrder) {
    // The sizes cover the edges of the walk: no instance, one that is both first and last, a pair,
    // and a longer run.
    const std::vector<std::vector<std::string>> sets = {
        {}, {"WIDTH"}, {"WIDTH", "GAP"}, {"A", "B", "C", "D", "E"}};
    for (const auto &names : sets) {
        CCmsConsSetInst set("R");
        for (const std::string &n : names) ASSERT_NE(set.AddConsInst(n.c_str(), "1"), nullptr);
        EXPECT_EQ(set.GetConsInstsCount(), static_cast<int>(names.size()));
        EXPECT_EQ(walkByPosition(set), names);
    }
}

TEST(CmsWalk, EmptySetGivesNullPositionAtOnce) {
    CCmsConsSetInst set;
    // The set's own address serves as a non-null value that is no position of this set. It is
    // never dereferenced; GetFirstConsInst must set it to null even though there is nothing to
    // yield.
    POSITION pos = reinterpret_cast<POSITION>(&set);  // any stale value is overwritten
    EXPECT_EQ(set.GetFirstConsInst(pos), nullptr);
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(set.GetNextConsInst(pos), nullptr);  // a null position stays null
    EXPECT_EQ(pos, nullptr);
}

// Unlike the position of a CStringList, which is already past the element GetNext returned, this
// position stays on the yielded instance. With A and B it is non-null after each of them and
// becomes null only with the call that returns no instance. A loop that tests the position
// therefore still handles the last instance.
TEST(CmsWalk, PositionNamesTheInstanceJustYielded) {
    CCmsConsSetInst set;
    CCmsConsInst *a = set.AddConsInst("A", "1");
    CCmsConsInst *b = set.AddConsInst("B", "2");
    POSITION pos = nullptr;
    EXPECT_EQ(set.GetFirstConsInst(pos), a);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(set.GetNextConsInst(pos), b);
    ASSERT_NE(pos, nullptr);  // still on the last instance
    EXPECT_EQ(set.GetNextConsInst(pos), nullptr);
    EXPECT_EQ(pos, nullptr);
}

TEST(CmsWalk, JournalCountsQueries) {
    CCmsConsSetInst set;
    set.AddConsInst("A", "1");
    set.AddConsInst("B", "2");
    // Starts the counts from zero, so that they cover only the queries made below and not the
    // building of the set.
    set.ResetCalls();
    walkByPosition(set);
    set.GetConsInstsCount();
    set.GetConsInst("B");
    const CCmsConsSetInst::Calls &c = set.GetCalls();
    EXPECT_EQ(c.first, 1);
    // Two instances need two calls of GetNextConsInst: GetFirstConsInst yields A, the first next
    // call yields B, and the second yields null and ends the walk.
    EXPECT_EQ(c.next, 2);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.byName, 1);
    set.ResetCalls();
    EXPECT_EQ(set.GetCalls().next, 0);
}

// ---- the rule set builder ----

TEST(CmsRuleSet, LookupByExactName) {
    CCmsConsSetInst set("FAST");
    EXPECT_STREQ(set.GetName(), "FAST");
    CCmsConsInst *w = set.AddConsInst("Width", "0.2mm");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->GetName(), "Width");
    ASSERT_NE(w->GetValue(), nullptr);
    EXPECT_STREQ(w->GetValue()->GetText(), "0.2mm");
    EXPECT_EQ(set.GetConsInst("Width"), w);
    // Names are matched whole and by case: neither another spelling in capitals nor a prefix finds
    // the instance, and a null name finds nothing.
    EXPECT_EQ(set.GetConsInst("WIDTH"), nullptr);
    EXPECT_EQ(set.GetConsInst("Widt"), nullptr);
    EXPECT_EQ(set.GetConsInst(nullptr), nullptr);
    EXPECT_STREQ(CCmsConsSetInst().GetName(), "");
}

// AddConsInst reports a refusal by returning null: for a name already present, an empty or null
// name, or a null value object. The instance added first must keep its address and its value "5"
// through all of these.
TEST(CmsRuleSet, RefusedInstancesChangeNothing) {
    CCmsConsSetInst set;
    CCmsConsInst *first = set.AddConsInst("GAP", "5");
    EXPECT_EQ(set.AddConsInst("GAP", "6"), nullptr);
    EXPECT_EQ(set.AddConsInst("", "6"), nullptr);
    EXPECT_EQ(set.AddConsInst(nullptr, "6"), nullptr);
    // The cast picks the overload that takes a value object; a bare nullptr would fit the text
    // overload as well. The two differ on null: a null object is refused, while a null text is
    // accepted further down.
    EXPECT_EQ(set.AddConsInst("NOVALUE", static_cast<CCmsValue *>(nullptr)), nullptr);
    EXPECT_EQ(set.GetConsInstsCount(), 1);
    EXPECT_EQ(set.GetConsInst("GAP"), first);
    EXPECT_STREQ(first->GetValue()->GetText(), "5");
    // A null value text is the empty text.
    CCmsConsInst *empty = set.AddConsInst("EMPTY", static_cast<const char *>(nullptr));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty->GetValue()->GetText(), "");
}

// Number of CountedValue objects that exist now. The constructor and destructor below keep it, so
// a test can see when a rule set frees a value it was given.
int g_valuesAlive = 0;
class CountedValue : public CCmsValue {
public:
    explicit CountedValue(const char *text) : CCmsValue(text) { ++g_valuesAlive; }
    // Overrides the base class's destructor, so the count also drops when the object is deleted
    // through a CCmsValue pointer.
    ~CountedValue() override { --g_valuesAlive; }
};

// AddConsInst takes ownership of the value object whether it accepts the instance or not, so the
// caller must not delete it after a null return. The count goes from 1 to 2 and back to 1 around
// the refused call, then to 0 when the set goes out of scope.
TEST(CmsRuleSet, OwnsValueObjects) {
    {
        CCmsConsSetInst set;
        ASSERT_NE(set.AddConsInst("A", new CountedValue("1")), nullptr);
        EXPECT_EQ(set.AddConsInst("A", new CountedValue("2")), nullptr);  // refused: freed at once
        EXPECT_EQ(g_valuesAlive, 1);
    }
    EXPECT_EQ(g_valuesAlive, 0);
}

// ---- the constraint set builder ----

TEST(CmsConstraints, RuleSetsAndAssignments) {
    CCmsConstraints c;
    CCmsConsSetInst *fast = c.AddRuleSet("FAST");
    CCmsConsSetInst *slow = c.AddRuleSet("SLOW");
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(c.AddRuleSet("FAST"), nullptr);
    EXPECT_EQ(c.AddRuleSet(""), nullptr);
    EXPECT_EQ(c.AddRuleSet(nullptr), nullptr);
    EXPECT_EQ(c.GetRuleSetCount(), 2);
    EXPECT_EQ(c.GetRuleSetAt(0), fast);
    EXPECT_EQ(c.GetRuleSetAt(1), slow);
    // An index out of range, whether equal to the count or negative, gives null; the assignment
    // getters below keep to the same rule.
    EXPECT_EQ(c.GetRuleSetAt(2), nullptr);
    EXPECT_EQ(c.GetRuleSetAt(-1), nullptr);
    EXPECT_EQ(c.GetRuleSet("SLOW"), slow);
    EXPECT_EQ(c.GetRuleSet("slow"), nullptr);

    EXPECT_TRUE(c.Assign("CLK", "FAST"));
    EXPECT_TRUE(c.Assign("D0", "SLOW"));
    // A net has at most one rule set: a second Assign returns false and leaves the first in force,
    // as the lookup of CLK below confirms.
    EXPECT_FALSE(c.Assign("CLK", "SLOW"));  // assigned already
    // Assign needs a rule set that exists already. The text reader is more lenient and accepts an
    // assign line that comes before the ruleset line it refers to.
    EXPECT_FALSE(c.Assign("D1", "NONE"));
    EXPECT_FALSE(c.Assign("", "FAST"));
    EXPECT_FALSE(c.Assign(nullptr, "FAST"));
    ASSERT_EQ(c.GetAssignmentCount(), 2);
    EXPECT_STREQ(c.GetAssignedNet(0), "CLK");
    EXPECT_EQ(c.GetAssignedRuleSet(0), fast);
    EXPECT_STREQ(c.GetAssignedNet(1), "D0");
    EXPECT_EQ(c.GetAssignedNet(2), nullptr);
    EXPECT_EQ(c.GetAssignedRuleSet(-1), nullptr);
    EXPECT_EQ(c.GetRuleSetOfNet("CLK"), fast);
    EXPECT_EQ(c.GetRuleSetOfNet("D1"), nullptr);

    CCmsConstraints other;
    // Swap exchanges the contents without copying the rule sets: the pointer fast, obtained from
    // c, is afterwards the one found in other, and c holds the empty content other had.
    other.Swap(c);
    EXPECT_EQ(c.GetRuleSetCount(), 0);
    EXPECT_EQ(other.GetRuleSet("FAST"), fast);
    other.Clear();
    EXPECT_EQ(other.GetRuleSetCount(), 0);
    EXPECT_EQ(other.GetAssignmentCount(), 0);
    EXPECT_NE(other.AddRuleSet("FAST"), nullptr);  // the names are free again
}

// ---- the reader ----

bool readText(const std::string &text, CCmsConstraints &out, std::vector<std::string> &messages) {
    // The list is new for each call, so messages ends up with this read's messages alone, whatever
    // it held before. The name rules.cns is only the label that the messages start with; no file
    // is opened.
    CStringList list;
    bool ok = CmsReadConstraintText(text.data(), text.size(), "rules.cns", out, list);
    messages = lines(list);
    return ok;
}

// Lists a rule set's constraints as pairs of name and value text in walk order, so that comparing
// the result checks order and completeness as well as the values.
std::vector<std::pair<std::string, std::string>> contents(const CCmsConsSetInst *set) {
    std::vector<std::pair<std::string, std::string>> out;
    POSITION pos = nullptr;
    for (CCmsConsInst *i = set->GetFirstConsInst(pos); pos != nullptr;
         i = set->GetNextConsInst(pos))
        out.emplace_back(static_cast<const char *>(i->GetName()),
                         static_cast<const char *>(i->GetValue()->GetText()));
    return out;
}

TEST(CmsReader, ReadsRuleSetsAndAssignments) {
    const std::string text =
        "# constraints of the demo board\n"
        "assign CLK FAST          # a rule set may be defined later\n"
        "ruleset FAST\n"
        "  MAXLEN 100mm\n"
        "\tWIDTH \"0.2 mm\"  # quoted: blanks kept\n"
        "  \"assign\" yes          # a quoted keyword is a constraint name\n"
        "  NOTE \"a \\\"b\\\" \\\\ c\"\r\n"
        "  EMPTY \"\"\n"
        "\n"
        "ruleset NONE\n"
        "ruleset SLOW\n"
        "  MAXLEN 500mm\n"
        "assign D0 SLOW\n"
        "assign \"N 1\" FAST\n";
    CCmsConstraints c;
    std::vector<std::string> messages;
    ASSERT_TRUE(readText(text, c, messages));
    EXPECT_TRUE(messages.empty());

    ASSERT_EQ(c.GetRuleSetCount(), 3);
    EXPECT_STREQ(c.GetRuleSetAt(0)->GetName(), "FAST");
    EXPECT_STREQ(c.GetRuleSetAt(1)->GetName(), "NONE");
    EXPECT_STREQ(c.GetRuleSetAt(2)->GetName(), "SLOW");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(contents(c.GetRuleSet("FAST")), (Pairs{{"MAXLEN", "100mm"},
                                                     {"WIDTH", "0.2 mm"},
                                                     {"assign", "yes"},
                                                     {"NOTE", "a \"b\" \\ c"},
                                                     {"EMPTY", ""}}));
    // A ruleset line directly followed by another one defines a rule set without constraints,
    // which is no error.
    EXPECT_EQ(c.GetRuleSet("NONE")->GetConsInstsCount(), 0);
    EXPECT_EQ(contents(c.GetRuleSet("SLOW")), (Pairs{{"MAXLEN", "500mm"}}));

    // Assignments keep the order of their lines, CLK, D0 and then "N 1". The first of them
    // precedes the definition of FAST and is still bound to it.
    ASSERT_EQ(c.GetAssignmentCount(), 3);
    EXPECT_STREQ(c.GetAssignedNet(0), "CLK");
    EXPECT_EQ(c.GetAssignedRuleSet(0), c.GetRuleSet("FAST"));
    EXPECT_STREQ(c.GetAssignedNet(1), "D0");
    EXPECT_EQ(c.GetRuleSetOfNet("N 1"), c.GetRuleSet("FAST"));
}

TEST(CmsReader, EmptyTextIsNoConstraints) {
    for (const std::string text : {"", "\n\n", "# only a comment\n", "   \t  "}) {
        CCmsConstraints c;
        // Gives the target some earlier content, so that the test can tell a successful read of
        // nothing, which empties the target, from a read that left it alone.
        c.AddRuleSet("OLD");
        std::vector<std::string> messages;
        ASSERT_TRUE(readText(text, c, messages)) << text;
        EXPECT_EQ(c.GetRuleSetCount(), 0);  // replaced by the text's content
    }
}

// Each text has one fault, and the reader must answer with exactly one message, so a fault must
// not set off further ones. Lines count from 1, and for duplicates the message also gives the line
// of the first definition. In the case that ends in \" the escaped quote belongs to the value and
// does not close it.
TEST(CmsReader, BadLines) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"MAXLEN 5\n",
         "rules.cns:1: constraint \"MAXLEN\" outside a rule set "
         "(a rule set's constraints follow its ruleset line)"},
        {"ruleset A\nassign N A\nMAXLEN 5\n",
         "rules.cns:3: constraint \"MAXLEN\" outside a rule set "
         "(a rule set's constraints follow its ruleset line)"},
        {"ruleset\n", "rules.cns:1: missing rule set name after ruleset"},
        {"ruleset A B\n", "rules.cns:1: unexpected field \"B\" after the rule set name"},
        {"ruleset \"\"\n", "rules.cns:1: empty rule set name"},
        {"ruleset A\nruleset A\n", "rules.cns:2: rule set \"A\" defined twice (first at line 1)"},
        {"ruleset A\n  W\n", "rules.cns:2: missing value of constraint \"W\""},
        {"ruleset A\n  W 1 2\n",
         "rules.cns:2: unexpected field \"2\" after the value of constraint \"W\" (quote a value "
         "with blanks)"},
        {"ruleset A\n  \"\" 1\n", "rules.cns:2: empty constraint name"},
        {"ruleset A\n  W 1\n  W 1\n",
         "rules.cns:3: constraint \"W\" given twice in one rule set (first at line 2)"},
        {"assign\n", "rules.cns:1: missing net name after assign"},
        {"assign N\n", "rules.cns:1: missing rule set name after the net name"},
        {"ruleset A\nassign N A B\n",
         "rules.cns:2: unexpected field \"B\" after the rule set name"},
        {"ruleset A\nassign \"\" A\n", "rules.cns:2: empty net name"},
        {"assign N \"\"\n", "rules.cns:1: empty rule set name"},
        {"ruleset A\nassign N A\nassign N A\n",
         "rules.cns:3: net \"N\" assigned twice (first at line 2)"},
        {"ruleset A\nassign N B\n",
         "rules.cns:2: net \"N\" assigned to the undefined rule set \"B\""},
        {"ruleset A\n  W \"1\n", "rules.cns:2: unterminated quote"},
        {"ruleset A\n  W \"1\\\"\n", "rules.cns:2: unterminated quote"},
        {"ruleset A\n  W \"\\q\"\n",
         "rules.cns:2: unknown escape \"\\q\" in quotes (write \\\\ for a backslash)"},
    };
    for (const Case &c : cases) {
        CCmsConstraints out;
        std::vector<std::string> messages;
        EXPECT_FALSE(readText(c.text, out, messages)) << c.text;
        EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.text;
    }
}

TEST(CmsReader, QuoteEndsAtTheLineBreak) {
    CCmsConstraints out;
    std::vector<std::string> messages;
    EXPECT_FALSE(readText("ruleset A\n  \"W\nX\" 1\n", out, messages));
    EXPECT_EQ(messages, (std::vector<std::string>{"rules.cns:2: unterminated quote",
                                                  "rules.cns:3: unterminated quote"}));
}

TEST(CmsReader, NulByteAndOverlongLine) {
    CCmsConstraints out;
    std::vector<std::string> messages;
    // The explicit length is needed because a constructor from a C string would stop at the NUL.
    // The 17 bytes are 10 for the first line with its break, 5 for the constraint up to the 1, the
    // NUL and the x; the final line break is left out.
    EXPECT_FALSE(readText(std::string("ruleset A\n  W 1\0x\n", 17), out, messages));
    EXPECT_EQ(messages, std::vector<std::string>{"rules.cns:2: NUL byte in the line"});

    std::string longLine = "ruleset A\n  W " + std::string(CMS_MAX_LINE, '9') + "\n  G 1\n";
    EXPECT_FALSE(readText(longLine, out, messages));
    EXPECT_EQ(messages, std::vector<std::string>{"rules.cns:2: line longer than 65536 bytes"});
    // A line of exactly the limit is read.
    std::string atLimit =
        "ruleset A\n" + std::string("W ") + std::string(CMS_MAX_LINE - 2, '9') + "\n";
    EXPECT_TRUE(readText(atLimit, out, messages));
    EXPECT_EQ(out.GetRuleSet("A")->GetConsInst("W")->GetValue()->GetText().GetLength(),
              CMS_MAX_LINE - 2);
}

TEST(CmsReader, FailureKeepsOldContentAndReportsEveryErrorInLineOrder) {
    CCmsConstraints c;
    c.AddRuleSet("OLD")->AddConsInst("W", "1");
    const std::string text =
        "assign N MISSING\n"  // reported at line 1, found at the end
        "ruleset A\n"
        "  W 1\n"
        "ruleset A\n"
        "  X\n";
    CStringList list;
    // The reader appends to the caller's list, so a message already there must stay in front and
    // take no part in the ordering by line.
    list.AddTail("earlier message");
    ASSERT_FALSE(CmsReadConstraintText(text.data(), text.size(), "rules.cns", c, list));
    EXPECT_EQ(lines(list),
              (std::vector<std::string>{
                  "earlier message",
                  "rules.cns:1: net \"N\" assigned to the undefined rule set \"MISSING\"",
                  "rules.cns:4: rule set \"A\" defined twice (first at line 2)",
                  "rules.cns:5: missing value of constraint \"X\""}));
    // A failed read leaves the target as it was: neither the valid constraint of A nor A itself
    // may show up in it.
    EXPECT_EQ(c.GetRuleSetCount(), 1);
    ASSERT_NE(c.GetRuleSet("OLD"), nullptr);
    EXPECT_EQ(c.GetRuleSet("OLD")->GetConsInstsCount(), 1);
    EXPECT_EQ(c.GetAssignmentCount(), 0);
}

TEST(CmsReader, TooManyErrorsAreSummedUp) {
    std::string text;
    // Every line is a constraint outside a rule set and gives one message, so the text has five
    // more errors than the reader shows.
    for (int i = 0; i < CMS_MAX_MESSAGES + 5; ++i) text += "W 1\n";
    CCmsConstraints out;
    std::vector<std::string> messages;
    ASSERT_FALSE(readText(text, out, messages));
    ASSERT_EQ(messages.size(), static_cast<size_t>(CMS_MAX_MESSAGES + 1));
    // A search by rfind from position 0 can match only at the start, so a result of 0 means that
    // the message begins with this text.
    EXPECT_EQ(messages[0].rfind("rules.cns:1: constraint \"W\" outside", 0), 0u);
    EXPECT_EQ(messages[CMS_MAX_MESSAGES - 1].rfind("rules.cns:50: ", 0), 0u);
    EXPECT_EQ(messages[CMS_MAX_MESSAGES], "rules.cns:51: too many errors, no more are shown");
}

TEST(CmsOutOfMemory, BuildersAndReaderLeakNothingAndKeepTheOldContent) {
    // The set is local to the call, so unwinding must free all of it and there is no target to
    // check afterwards. The value object passed for GAP exists before AddConsInst runs; if an
    // allocation inside fails, the set must free that object too, or the block count shows a leak.
    failEachAllocation(
        [] {
            CCmsConsSetInst set("FAST");
            set.AddConsInst("WIDTH", "0.2mm");
            set.AddConsInst("GAP", new CCmsValue("5"));
        },
        [] {});

    const std::string text =
        "assign CLK FAST\n"
        "ruleset FAST\n"
        "  WIDTH 0.2mm\n"
        "  \"LONG CONSTRAINT NAME\" \"a value longer than a short string\"\n"
        "ruleset SLOW\n"
        "assign D0 SLOW\n";
    // The target and the message list live outside the call, so every failed round works on the
    // same objects. Each must therefore leave them exactly as they are here for the next round to
    // start from the same state.
    CCmsConstraints c;
    c.AddRuleSet("OLD")->AddConsInst("W", "1");
    CStringList messages;
    failEachAllocation(
        [&] { CmsReadConstraintText(text.data(), text.size(), "rules.cns", c, messages); },
        [&] {
            EXPECT_EQ(c.GetRuleSetCount(), 1);
            EXPECT_NE(c.GetRuleSet("OLD"), nullptr);
            EXPECT_EQ(c.GetAssignmentCount(), 0);
            EXPECT_TRUE(messages.IsEmpty());
        });
    // The last round got through, so the new content has replaced the old one.
    EXPECT_EQ(c.GetRuleSetOfNet("D0"), c.GetRuleSet("SLOW"));
    EXPECT_EQ(c.GetRuleSet("OLD"), nullptr);
}

// ---- reading files ----

class CmsReaderFile : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // temporary directory.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    // Returns the full path of the file it wrote. A failed write is recorded but does not stop the
    // test, as EXPECT_TRUE goes on.
    std::string write(const char *name, const std::string &text) {
        EXPECT_TRUE(tmp_.Write(name, text)) << name;
        return tmp_.File(name);
    }
    // Must be declared before dir_: members are initialised in the order of their declaration, and
    // dir_ takes its path from this object.
    support::TempDir tmp_;
    const std::string dir_ = tmp_.Path();
};

TEST_F(CmsReaderFile, ReadsAFile) {
    std::string path = write("demo.cns", "ruleset FAST\n  MAXLEN 100\nassign CLK FAST\n");
    CCmsConstraints c;
    CStringList messages;
    ASSERT_TRUE(CmsReadConstraintFile(path.c_str(), c, messages));
    EXPECT_TRUE(messages.IsEmpty());
    EXPECT_EQ(c.GetRuleSetOfNet("CLK"), c.GetRuleSet("FAST"));
    EXPECT_STREQ(c.GetRuleSet("FAST")->GetConsInst("MAXLEN")->GetValue()->GetText(), "100");
}

TEST_F(CmsReaderFile, BadLineNamesTheFile) {
    std::string path = write("bad.cns", "ruleset A\n  W\n");
    CCmsConstraints c;
    CStringList messages;
    ASSERT_FALSE(CmsReadConstraintFile(path.c_str(), c, messages));
    // The path is used in the message just as it was passed in, where the reader of a text uses
    // the label given by its caller.
    EXPECT_EQ(lines(messages),
              std::vector<std::string>{path + ":2: missing value of constraint \"W\""});
}

TEST_F(CmsReaderFile, OutOfMemoryClosesTheFile) {
    std::string path = write("demo.cns", "ruleset FAST\n  MAXLEN 100\nassign CLK FAST\n");
    CCmsConstraints c;
    CStringList messages;
    // Taken before the first read, so that a descriptor left open by any failed round makes the
    // count differ from it.
    const int open = support::OpenDescriptors();
    failEachAllocation([&] { CmsReadConstraintFile(path.c_str(), c, messages); },
                       [&] { EXPECT_EQ(support::OpenDescriptors(), open); });
    EXPECT_EQ(support::OpenDescriptors(), open);
    EXPECT_NE(c.GetRuleSetOfNet("CLK"), nullptr);
}

// True in the Windows build: picks the column of a table with one per
// platform.
#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST_F(CmsReaderFile, UnreadableFile) {
    // The system's reason: Windows refuses to open a directory as a file
    // (EACCES) where POSIX opens it and fails the read (EISDIR).
    struct Case {
        std::string path;
        // Start of the message; the platform's reason is appended to it. The line number is 0
        // because the failure belongs to the file and not to one of its lines.
        std::string message;
        std::string posixReason, windowsReason;
    } cases[] = {
        {dir_ + "/missing.cns", dir_ + "/missing.cns:0: cannot read the file: ",
         "No such file or directory", "No such file or directory"},
        {dir_, dir_ + ":0: cannot read the file: ", "Is a directory", "Permission denied"},
        {"", ":0: cannot read the file: ", "No such file or directory",
         "No such file or directory"},
    };
    for (const Case &k : cases) {
        CCmsConstraints c;
        c.AddRuleSet("OLD");
        CStringList messages;
        EXPECT_FALSE(CmsReadConstraintFile(k.path.c_str(), c, messages));
        EXPECT_EQ(lines(messages), std::vector<std::string>{
                                       k.message + (kWindows ? k.windowsReason : k.posixReason)});
        // A file that cannot be read keeps the old content, just as a text with errors does.
        EXPECT_NE(c.GetRuleSet("OLD"), nullptr);
    }
    CCmsConstraints c;
    CStringList messages;
    // A null path is an error with one message, not a crash; its wording is not checked here.
    EXPECT_FALSE(CmsReadConstraintFile(nullptr, c, messages));
    EXPECT_EQ(messages.GetCount(), 1);
}

}  // namespace
