// Tests of CMatchedSet: net names, the held rule set, and the comparison of
// rule sets by constraint names and value texts.

#include "MatchedSet.h"

#include <gtest/gtest.h>

#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Rules = std::vector<std::pair<const char *, const char *>>;

// Makes the caller the owner of the set. A CMatchedSet keeps just the pointer, so the result has
// to outlive the matched set it is stored in. The check on the rules is EXPECT rather than ASSERT
// because a fatal assertion needs a function returning void.
std::unique_ptr<CCmsConsSetInst> makeSet(const Rules &rules) {
    auto set = std::make_unique<CCmsConsSetInst>("R");
    for (const auto &r : rules) EXPECT_NE(set->AddConsInst(r.first, r.second), nullptr) << r.first;
    return set;
}

std::vector<std::string> names(const CMatchedSet &m) {
    std::vector<std::string> out;
    const CStringList &list = m.GetNetNames();
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        out.push_back(static_cast<const char *>(list.GetNext(pos)));
    return out;
}

// ---- construction, net names, the rule set ----

TEST(MatchedSet, StartsEmptyWithCObjectsRuntimeClass) {
    CMatchedSet m;
    EXPECT_TRUE(m.GetNetNames().IsEmpty());
    EXPECT_EQ(m.GetNetNames().GetBlockSize(), 10);
    EXPECT_EQ(m.GetRuleSet(), nullptr);
    // The class declares no runtime class of its own.
    EXPECT_EQ(m.GetRuntimeClass(), &CObject::classCObject);
    EXPECT_TRUE(m.IsKindOf(&CObject::classCObject));
}

TEST(MatchedSet, NetNamesAreCopiesInOrderWithDuplicates) {
    CMatchedSet m;
    char name[] = "CLK";
    m.AddNetName(name);
    name[0] = 'X';
    m.AddNetName("D0");
    m.AddNetName("CLK");
    m.AddNetName("");
    m.AddNetName(nullptr);  // the empty name, as the string list makes of null
    m.AddNetName("D1");
    EXPECT_EQ(names(m), (std::vector<std::string>{"CLK", "D0", "CLK", "", "", "D1"}));
}

TEST(MatchedSet, NetNamesGrowInBlocksOfTen) {
    CMatchedSet m;
    // N0 to N9 fill the first block exactly; the eleventh name, N10, is the one that needs a
    // second. The temporary string ends with the statement, which the list's copy allows.
    for (int i = 0; i < 10; ++i) m.AddNetName(("N" + std::to_string(i)).c_str());
    EXPECT_EQ(m.GetNetNames().GetBlockCount(), 1);
    m.AddNetName("N10");
    EXPECT_EQ(m.GetNetNames().GetBlockCount(), 2);
    EXPECT_EQ(m.GetNetNames().GetCount(), 11);
    EXPECT_EQ(names(m).back(), "N10");
}

TEST(MatchedSet, RuleSetIsStoredOnce) {
    CCmsConsSetInst a, b;
    CMatchedSet m;
    // The result is 1 when the pointer was stored and 0 when a rule set is already held. The first
    // one stays: even storing the same pointer again is refused.
    EXPECT_EQ(m.SetRuleSet(&a), 1);
    EXPECT_EQ(m.SetRuleSet(&b), 0);
    EXPECT_EQ(m.GetRuleSet(), &a);
    EXPECT_EQ(m.SetRuleSet(&a), 0);
    EXPECT_EQ(m.SetRuleSet(nullptr), 0);  // nor cleared
    EXPECT_EQ(m.GetRuleSet(), &a);
}

TEST(MatchedSet, StoringNullHoldsNone) {
    CCmsConsSetInst a;
    CMatchedSet m;
    // Whether a set is held is judged by the pointer, so storing null succeeds, leaves the place
    // free and can be repeated.
    EXPECT_EQ(m.SetRuleSet(nullptr), 1);
    EXPECT_EQ(m.GetRuleSet(), nullptr);
    EXPECT_EQ(m.SetRuleSet(nullptr), 1);
    EXPECT_EQ(m.SetRuleSet(&a), 1);  // still free for a real rule set
    EXPECT_EQ(m.GetRuleSet(), &a);
}

TEST(MatchedSet, DestructionLeavesTheRuleSetAlone) {
    auto set = makeSet({{"W", "1"}});
    // Held as a CObject so that the delete below has to find CMatchedSet's destructor through the
    // table. The net name gives that destructor something to release.
    CObject *object = new CMatchedSet;
    static_cast<CMatchedSet *>(object)->SetRuleSet(set.get());
    static_cast<CMatchedSet *>(object)->AddNetName("N1");
    delete object;  // through CObject's virtual destructor
    // The rule set is still whole (a freed one would be caught by the sanitizer run).
    ASSERT_NE(set->GetConsInst("W"), nullptr);
    EXPECT_STREQ(set->GetConsInst("W")->GetValue()->GetText(), "1");
}

// ---- CompareRuleSet ----

TEST(MatchedSetCompare, NoRuleSetOrNoOther) {
    auto set = makeSet({{"W", "1"}});
    CMatchedSet none;
    EXPECT_EQ(none.CompareRuleSet(set.get()), 0);
    // A stored null must behave like no rule set at all: the comparison gives 0 and does not
    // follow the pointer.
    none.SetRuleSet(nullptr);
    EXPECT_EQ(none.CompareRuleSet(set.get()), 0);
    CMatchedSet held;
    held.SetRuleSet(set.get());
    EXPECT_EQ(held.CompareRuleSet(nullptr), 0);
    EXPECT_EQ(held.CompareRuleSet(set.get()), 1);  // a set matches itself
}

TEST(MatchedSetCompare, Table) {
    // Each case is compared in one direction, own against other. A match needs equal counts, and
    // for every name in own an instance of that exact name in other with exactly the same text:
    // "10" against "100" gives 0, as does "top" against "Top", while {W 1, G 2} against {G 2, W 1}
    // gives 1. Two empty sets match, since nothing in them differs.
    struct Case {
        const char *what;
        Rules own, other;
        int expected;
    } cases[] = {
        {"both empty", {}, {}, 1},
        {"one equal", {{"W", "0.2"}}, {{"W", "0.2"}}, 1},
        {"one, value differs in case", {{"LAYER", "top"}}, {{"LAYER", "Top"}}, 0},
        {"one, name differs in case", {{"Width", "1"}}, {{"WIDTH", "1"}}, 0},
        {"one, name missing", {{"W", "1"}}, {{"G", "1"}}, 0},
        {"two, other order", {{"W", "1"}, {"G", "2"}}, {{"G", "2"}, {"W", "1"}}, 1},
        {"two, first value differs", {{"W", "1"}, {"G", "2"}}, {{"G", "2"}, {"W", "2"}}, 0},
        {"two, last value differs", {{"W", "1"}, {"G", "2"}}, {{"W", "1"}, {"G", "3"}}, 0},
        {"two, last name missing", {{"W", "1"}, {"G", "2"}}, {{"W", "1"}, {"H", "2"}}, 0},
        {"two, values swapped", {{"W", "1"}, {"G", "2"}}, {{"W", "2"}, {"G", "1"}}, 0},
        {"many, shuffled",
         {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}},
         {{"D", "4"}, {"A", "1"}, {"E", "5"}, {"C", "3"}, {"B", "2"}},
         1},
        {"many, last value differs in case",
         {{"A", "x"}, {"B", "y"}, {"C", "z"}, {"D", "u"}, {"E", "v"}},
         {{"E", "V"}, {"D", "u"}, {"C", "z"}, {"B", "y"}, {"A", "x"}},
         0},
        {"many, first name missing",
         {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}},
         {{"Z", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}},
         0},
        {"value is a prefix", {{"W", "10"}}, {{"W", "100"}}, 0},
        {"value longer", {{"W", "100"}}, {{"W", "10"}}, 0},
        {"trailing blank", {{"W", "1 "}}, {{"W", "1"}}, 0},
        {"empty values", {{"W", ""}}, {{"W", ""}}, 1},
        {"empty against text", {{"W", ""}}, {{"W", "0"}}, 0},
        {"other has one more", {{"W", "1"}}, {{"W", "1"}, {"G", "2"}}, 0},
        {"other has one less", {{"W", "1"}, {"G", "2"}}, {{"W", "1"}}, 0},
        {"own empty, other not", {}, {{"W", "1"}}, 0},
    };
    for (const Case &c : cases) {
        auto own = makeSet(c.own);
        auto other = makeSet(c.other);
        CMatchedSet m;
        m.SetRuleSet(own.get());
        EXPECT_EQ(m.CompareRuleSet(other.get()), c.expected) << c.what;
    }
}

TEST(MatchedSetCompare, DifferentCountsDoNotWalk) {
    auto own = makeSet({{"W", "1"}, {"G", "2"}});
    auto other = makeSet({{"W", "1"}});
    CMatchedSet m;
    m.SetRuleSet(own.get());
    // Building the sets may have been counted too; after the reset the counters show the
    // comparison alone.
    own->ResetCalls();
    other->ResetCalls();
    EXPECT_EQ(m.CompareRuleSet(other.get()), 0);
    // The counts are asked once on each side and settle the result, so no instance is fetched or
    // looked up.
    EXPECT_EQ(own->GetCalls().count, 1);
    EXPECT_EQ(other->GetCalls().count, 1);
    EXPECT_EQ(own->GetCalls().first, 0);
    EXPECT_EQ(own->GetCalls().next, 0);
    EXPECT_EQ(other->GetCalls().byName, 0);
}

TEST(MatchedSetCompare, MatchLooksUpEveryInstance) {
    auto own = makeSet({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    auto other = makeSet({{"C", "3"}, {"B", "2"}, {"A", "1"}});
    CMatchedSet m;
    m.SetRuleSet(own.get());
    own->ResetCalls();
    other->ResetCalls();
    EXPECT_EQ(m.CompareRuleSet(other.get()), 1);
    EXPECT_EQ(own->GetCalls().first, 1);
    EXPECT_EQ(own->GetCalls().next, 3);  // the last call ends the walk
    EXPECT_EQ(other->GetCalls().byName, 3);
    EXPECT_EQ(other->GetCalls().first, 0);  // the other set is only looked up
}

TEST(MatchedSetCompare, MismatchStopsTheWalk) {
    auto own = makeSet({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    auto other = makeSet({{"A", "1"}, {"B", "x"}, {"C", "3"}});
    CMatchedSet m;
    m.SetRuleSet(own.get());
    own->ResetCalls();
    other->ResetCalls();
    EXPECT_EQ(m.CompareRuleSet(other.get()), 0);
    // A matches, one step leads to B, and its text "x" against "2" ends the comparison: two
    // lookups, one step, and C is not reached.
    EXPECT_EQ(other->GetCalls().byName, 2);
    EXPECT_EQ(own->GetCalls().next, 1);
}

// A value kind that keeps a code and renders it as text on demand.
class CodedValue : public CCmsValue {
public:
    // The base class gets the stored code and the override returns the shown text, so the two ways
    // of reading a value give different answers.
    CodedValue(const char *stored, const char *shown) : CCmsValue(stored), m_shown(shown) {}
    const CString &GetText() const override { return m_shown; }

private:
    CString m_shown;
};

TEST(MatchedSetCompare, UsesTheValuesTextQuery) {
    CCmsConsSetInst own, other;
    own.AddConsInst("LAYER", new CodedValue("3", "bottom"));
    other.AddConsInst("LAYER", "bottom");
    CMatchedSet m;
    m.SetRuleSet(&own);
    // The stored code differs from the other side's text, "3" against "bottom", so this matches
    // just because the comparison asks the virtual GetText.
    EXPECT_EQ(m.CompareRuleSet(&other), 1);
}

// ---- a rule set read from a constraint file ----

class MatchedSetFromFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends SetUp, and gtest then skips the test body, so the tests can
        // rely on cns_ having been read.
        ASSERT_FALSE(dir_.Path().empty());
        path_ = dir_.File("board.cns");
        // FAST holds three rules and SLOW one. The quotes keep the blank inside a value and are no
        // part of it: WIDTH is compared as 0.2 mm below.
        const char text[] =
            "ruleset FAST\n"
            "  MAXLEN 100mm\n"
            "  WIDTH \"0.2 mm\"\n"
            "  LAYER top\n"
            "ruleset SLOW\n"
            "  MAXLEN 500mm\n"
            "assign CLK FAST\n"
            "assign D0 SLOW\n";
        ASSERT_TRUE(support::Spit(path_, text));
        CStringList messages;
        ASSERT_TRUE(CmsReadConstraintFile(path_.c_str(), cns_, messages));
    }
    support::TempDir dir_;
    std::string path_;
    CCmsConstraints cns_;
};

TEST_F(MatchedSetFromFile, ComparedWithSetsBuiltInMemory) {
    CMatchedSet m;
    // CLK is assigned to FAST, so this is that rule set. The pointer comes from cns_, which as a
    // fixture member outlasts m.
    ASSERT_EQ(m.SetRuleSet(cns_.GetRuleSetOfNet("CLK")), 1);
    m.AddNetName("CLK");

    auto same = makeSet({{"LAYER", "top"}, {"WIDTH", "0.2 mm"}, {"MAXLEN", "100mm"}});
    // The built set is named R and lists its rules in another order; neither takes part in the
    // comparison.
    EXPECT_EQ(m.CompareRuleSet(same.get()), 1);
    auto upper = makeSet({{"LAYER", "TOP"}, {"WIDTH", "0.2 mm"}, {"MAXLEN", "100mm"}});
    EXPECT_EQ(m.CompareRuleSet(upper.get()), 0);
    auto renamed = makeSet({{"LAYER", "top"}, {"WIDTH", "0.2 mm"}, {"MAXLENGTH", "100mm"}});
    EXPECT_EQ(m.CompareRuleSet(renamed.get()), 0);
    // One rule against three, so the counts already differ.
    EXPECT_EQ(m.CompareRuleSet(cns_.GetRuleSet("SLOW")), 0);

    // The other way round: a built set holding the file's rule set as other.
    CMatchedSet built;
    built.SetRuleSet(same.get());
    EXPECT_EQ(built.CompareRuleSet(cns_.GetRuleSet("FAST")), 1);
}

}  // namespace
