// The toolkit's natural text order, sorted object arrays, iteration and
// attribute ids.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#include "toolkit_test_util.h"

using namespace tlktest;

namespace {

int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

struct OrderCase {
    const char *a;
    const char *b;
    int expected;  // sign of kbUtlStrCmp(a, b)
};

const OrderCase kOrder[] = {
    {nullptr, nullptr, 0},
    {nullptr, "", -1},
    {"", nullptr, 1},
    {nullptr, "U1", -1},
    {"", "", 0},
    {"", "a", -1},
    {"U1", "U1", 0},
    {"U1", "U2", -1},
    {"U2", "U10", -1},
    {"U10", "U9", 1},
    {"U100", "U99", 1},
    {"R7", "R007", 1},  // equal values; then by bytes: '0' < '7'
    {"U01", "U1", -1},
    {"R007", "R8", -1},  // 7 < 8 whatever the zeros
    {"0", "00", -1},
    {"N", "N0", -1},  // a text that ends first comes first
    {"U1", "U1A", -1},
    {"U1A", "U1B", -1},
    {"U2A", "U10", -1},
    {"A", "a", -1},  // bytes, not letter case
    {"a", "B", 1},
    {"U1", "U-", 1},     // a digit against another byte: bytes ('1' > '-')
    {"U1", "U:", -1},    // ('1' < ':')
    {"a\xe9", "az", 1},  // bytes are unsigned
    {"1.10", "1.9", 1},
    {"X99999999999999999999", "X100000000000000000000", -1},  // longer than any integer
    {"X123456789012345678901234567890", "X123456789012345678901234567891", -1},
    {"C2R1", "C10R1", -1},
    {"C2R10", "C2R9", 1},
};

TEST(ToolkitNaturalOrder, Table) {
    for (const OrderCase &c : kOrder) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(Sign(kbUtlStrCmp(c.a, c.b)), c.expected);
        EXPECT_EQ(Sign(kbUtlStrCmp(c.b, c.a)), -c.expected);
        EXPECT_EQ(kbUtlStrEqual(c.a, c.b) != 0, c.expected == 0);
    }
}

TEST(ToolkitNaturalOrder, EqualOnlyWhenTheTextsAre) {
    EXPECT_TRUE(kbUtlStrEqual(nullptr, nullptr));
    EXPECT_FALSE(kbUtlStrEqual(nullptr, ""));
    EXPECT_FALSE(kbUtlStrEqual("U01", "U1"));
    EXPECT_TRUE(kbUtlStrEqual("U1", "U1"));
}

TEST(ToolkitNaturalOrder, SortsAPartList) {
    std::vector<const char *> names = {"U10", "U2", "C1",    "U1",  "U01",
                                       "R10", "R9", nullptr, "U100"};
    std::sort(names.begin(), names.end(),
              [](const char *a, const char *b) { return kbUtlStrCmp(a, b) < 0; });
    std::vector<std::string> got;
    for (const char *n : names) got.push_back(n ? n : "(null)");
    EXPECT_EQ(got, (std::vector<std::string>{"(null)", "C1", "R9", "R10", "U01", "U1", "U2", "U10",
                                             "U100"}));
}

// The natural order is a total order: transitive over every triple of a
// varied sample.
TEST(ToolkitNaturalOrder, Transitive) {
    std::vector<const char *> s = {"",    "0",   "00", "01",  "1",    "10", "9",   "a",    "A",
                                   "a0",  "a00", "a1", "a01", "a-",   "a:", "a1b", "a01b", "a1c",
                                   "a10", "-",   ":",  "z",   "\xff", "1a", "01a"};
    for (const char *a : s) {
        for (const char *b : s) {
            for (const char *c : s) {
                if (kbUtlStrCmp(a, b) <= 0 && kbUtlStrCmp(b, c) <= 0) {
                    EXPECT_LE(kbUtlStrCmp(a, c), 0) << a << " " << b << " " << c;
                }
            }
        }
    }
}

// The order written out as the rule states it, step by step: both texts are
// walked; where both stand on a digit, the two runs of digits compare by
// value (leading zeros dropped, then the longer run is the greater, then
// digit by digit); elsewhere the two bytes compare as unsigned numbers; a
// text that ends first comes first; texts equal so are ordered by bytes.
int RuleOrder(const std::string &a, const std::string &b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            std::string x = a.substr(i, ei - i), y = b.substr(j, ej - j);
            x.erase(0, x.find_first_not_of('0') == std::string::npos ? x.size()
                                                                     : x.find_first_not_of('0'));
            y.erase(0, y.find_first_not_of('0') == std::string::npos ? y.size()
                                                                     : y.find_first_not_of('0'));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    return a == b ? 0 : a < b ? -1 : 1;  // std::string compares bytes as unsigned
}

// Random texts over a few letters, digits (zeros above all) and punctuation,
// most pairs sharing a prefix, so that every place of a first difference (in
// a run of digits, at its end, after it, with leading zeros) comes up.
TEST(ToolkitNaturalOrder, AgreesWithTheRuleOnRandomTexts) {
    std::mt19937 rng(20240601);
    const std::string alphabet = "000129aZ-:\xe9";
    auto text = [&](size_t max) {
        std::string t;
        for (size_t n = rng() % (max + 1); n > 0; --n) t += alphabet[rng() % alphabet.size()];
        return t;
    };
    for (int k = 0; k < 200000; ++k) {
        std::string prefix = text(4);
        std::string a = prefix + text(4), b = prefix + text(4);
        int expected = RuleOrder(a, b);
        ASSERT_EQ(Sign(kbUtlStrCmp(a.c_str(), b.c_str())), expected) << a << " vs " << b;
        ASSERT_EQ(kbUtlStrEqual(a.c_str(), b.c_str()) != 0, expected == 0) << a << " vs " << b;
    }
}

// ---- boards for the object tests ----

class ToolkitModel : public ToolkitTest {
protected:
    ToolkitView view;
};

int ByName(const void *a, const void *b) {
    return kbUtlStrCmp(kpbGetName(*static_cast<const kbObj *>(a)),
                       kpbGetName(*static_cast<const kbObj *>(b)));
}

int Never(const void *, const void *) {
    return 0;
}

std::vector<std::string> Names(kbObj *array, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(kpbGetName(array[i]) ? kpbGetName(array[i]) : "(null)");
    return out;
}

TEST_F(ToolkitModel, SortedArraysUseTheCallersComparison) {
    tlk::BoardBuilder b(view, "B");
    kbObj u10 = b.Component("U10", "AND2", nullptr);
    kbObj u2 = b.Component("U2", "AND2", nullptr);
    b.Component("U1", "AND2", nullptr);
    b.Pin(u10, "3", nullptr);
    b.Pin(u2, "12", nullptr);
    b.Pin(u2, "2", nullptr);

    kbObj *array = nullptr;
    int word = -1, count = -1;
    ASSERT_TRUE(
        kbUtlGetSortedObjArray(b.Board(), &array, &word, &count, ByName, KB_KIND_COMPONENT));
    EXPECT_EQ(Names(array, count), (std::vector<std::string>{"U1", "U2", "U10"}));
    kbUtlFreeArray(array);

    ASSERT_TRUE(kbUtlGetSortedObjArray(b.Board(), &array, &word, &count, ByName, KB_KIND_PIN));
    EXPECT_EQ(Names(array, count), (std::vector<std::string>{"2", "3", "12"}));
    kbUtlFreeArray(array);

    // Equal elements keep the board's order.
    ASSERT_TRUE(kbUtlGetSortedObjArray(b.Board(), &array, &word, &count, Never, KB_KIND_COMPONENT));
    EXPECT_EQ(Names(array, count), (std::vector<std::string>{"U10", "U2", "U1"}));
    kbUtlFreeArray(array);
    EXPECT_EQ(tlk::JournalEntries(),
              (std::vector<std::string>{"kbUtlGetSortedObjArray(3)", "kbUtlFreeArray()",
                                        "kbUtlGetSortedObjArray(5)", "kbUtlFreeArray()",
                                        "kbUtlGetSortedObjArray(3)", "kbUtlFreeArray()"}));
}

// A comparison that answers at random still yields every handle once.
unsigned g_coin = 1;
int Random(const void *, const void *) {
    g_coin = g_coin * 1103515245u + 12345u;
    return (int)((g_coin >> 16) % 3) - 1;
}

TEST_F(ToolkitModel, SortedArraySurvivesAnInconsistentComparison) {
    tlk::BoardBuilder b(view, "B");
    std::vector<kbObj> made;
    for (int i = 0; i < 1000; ++i)
        made.push_back(b.Component(std::to_string(i).c_str(), nullptr, nullptr));
    kbObj *array;
    int count;
    ASSERT_TRUE(
        kbUtlGetSortedObjArray(b.Board(), &array, nullptr, &count, Random, KB_KIND_COMPONENT));
    ASSERT_EQ(count, 1000);
    std::vector<kbObj> got(array, array + count);
    kbUtlFreeArray(array);
    std::sort(got.begin(), got.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(got, made);
}

// The toolkit's sort against std::stable_sort with the same comparison, over
// boards of several sizes (around the length of the shortest run, and large)
// and shapes: in order, reversed, reversed with ties (which a stable sort
// must not turn round), up and down, ascending runs, and random with ties.
long g_compared = 0;
int CountedByName(const void *a, const void *b) {
    ++g_compared;
    return ByName(a, b);
}

TEST_F(ToolkitModel, SortAgreesWithAStableSort) {
    std::mt19937 rng(7);
    typedef std::string (*Shape)(size_t i, size_t n, std::mt19937 & rng);
    const std::pair<const char *, Shape> shapes[] = {
        {"in order", [](size_t i, size_t, std::mt19937 &) { return "U" + std::to_string(i); }},
        {"reversed",
         [](size_t i, size_t n, std::mt19937 &) { return "U" + std::to_string(n - i); }},
        {"reversed ties",
         [](size_t i, size_t n, std::mt19937 &) { return "U" + std::to_string((n - i) / 2); }},
        {"up and down", [](size_t i, size_t n,
                           std::mt19937 &) { return "U" + std::to_string(i < n / 2 ? i : n - i); }},
        {"ascending runs",
         [](size_t i, size_t, std::mt19937 &) { return "U" + std::to_string(i % 40); }},
        {"random ties",
         [](size_t, size_t n, std::mt19937 &r) { return "U" + std::to_string(r() % (n / 3 + 1)); }},
    };
    for (size_t n : {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000, 5000}) {
        for (const auto &shape : shapes) {
            SCOPED_TRACE(std::string(shape.first) + ", " + std::to_string(n) + " components");
            tlk::BoardBuilder b(view, "B");
            std::vector<kbObj> expected;
            for (size_t i = 0; i < n; ++i)
                expected.push_back(b.Component(shape.second(i, n, rng).c_str(), nullptr, nullptr));
            std::stable_sort(expected.begin(), expected.end(),
                             [](kbObj x, kbObj y) { return ByName(&x, &y) < 0; });
            kbObj *array = nullptr;
            int count = -1;
            g_compared = 0;
            ASSERT_TRUE(kbUtlGetSortedObjArray(b.Board(), &array, nullptr, &count, CountedByName,
                                               KB_KIND_COMPONENT));
            EXPECT_EQ(std::vector<kbObj>(array, array + count), expected);
            kbUtlFreeArray(array);
            // Never more than n log n comparisons; a board in order, or
            // reversed, takes one pass.
            size_t bound = n < 2 ? 0 : n * (size_t)std::ceil(std::log2((double)n));
            EXPECT_LE((size_t)g_compared, bound);
            if (shape.first == std::string("in order") || shape.first == std::string("reversed")) {
                EXPECT_LE((size_t)g_compared, n);
            }
        }
    }
}

// Pins by net, component and pin name, as a netlist sorts them: the sort
// reads ahead through the pins' nets and components.
int ByNetComponentPin(const void *a, const void *b) {
    kbObj x = *static_cast<const kbObj *>(a), y = *static_cast<const kbObj *>(b);
    int r = kbUtlStrCmp(kpbGetName(kpbGet(x, KB_KIND_NET)), kpbGetName(kpbGet(y, KB_KIND_NET)));
    if (r == 0)
        r = kbUtlStrCmp(kpbGetName(kbUtlFGet(x, KB_KIND_COMPONENT)),
                        kpbGetName(kbUtlFGet(y, KB_KIND_COMPONENT)));
    return r ? r : kbUtlStrCmp(kpbGetName(x), kpbGetName(y));
}

TEST_F(ToolkitModel, PinSortAgreesWithAStableSort) {
    std::mt19937 rng(11);
    tlk::BoardBuilder b(view, "B");
    std::vector<kbObj> nets;
    for (int i = 0; i < 150; ++i) nets.push_back(b.Net(("N" + std::to_string(i)).c_str()));
    nets.push_back(nullptr);  // pins without net
    std::vector<kbObj> expected;
    for (int c = 0; c < 400; ++c) {
        kbObj comp = b.Component(("U" + std::to_string(rng() % 300)).c_str(), "D", nullptr);
        for (int p = 0; p < 8; ++p)
            expected.push_back(
                b.Pin(comp, std::to_string(rng() % 6).c_str(), nets[rng() % nets.size()]));
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](kbObj x, kbObj y) { return ByNetComponentPin(&x, &y) < 0; });
    kbObj *array = nullptr;
    int count = -1;
    ASSERT_TRUE(
        kbUtlGetSortedObjArray(b.Board(), &array, nullptr, &count, ByNetComponentPin, KB_KIND_PIN));
    EXPECT_EQ(std::vector<kbObj>(array, array + count), expected);
    kbUtlFreeArray(array);
}

TEST_F(ToolkitModel, SortedArrayEdges) {
    tlk::BoardBuilder b(view, "B");
    kbObj *array = nullptr;
    int count = -1;
    // A board without objects: an empty array that can be released.
    ASSERT_TRUE(kbUtlGetSortedObjArray(b.Board(), &array, nullptr, &count, ByName, KB_KIND_PIN));
    EXPECT_EQ(count, 0);
    EXPECT_NE(array, nullptr);
    kbUtlFreeArray(array);

    EXPECT_FALSE(kbUtlGetSortedObjArray(nullptr, &array, nullptr, &count, ByName, KB_KIND_PIN));
    EXPECT_FALSE(
        kbUtlGetSortedObjArray(b.Board(), &array, nullptr, &count, ByName, KB_KIND_FUNCTION));
    kbObj comp = b.Component("U1", nullptr, nullptr);
    EXPECT_FALSE(kbUtlGetSortedObjArray(comp, &array, nullptr, &count, ByName, KB_KIND_PIN));

    tlk::FailSortedArray(KB_KIND_PIN);
    EXPECT_FALSE(kbUtlGetSortedObjArray(b.Board(), &array, nullptr, &count, ByName, KB_KIND_PIN));
    EXPECT_EQ(array, nullptr);
    EXPECT_TRUE(
        kbUtlGetSortedObjArray(b.Board(), &array, nullptr, &count, ByName, KB_KIND_COMPONENT));
    kbUtlFreeArray(array);
}

std::vector<std::string> Walk(kbObj object, int kind) {
    std::vector<std::string> out;
    kbIter it = nullptr;
    for (kbObj o = kbUtlGetFirstObj(object, kind, &it); o; o = kbUtlGetNextObj(&it))
        out.push_back(kpbGetName(o) ? kpbGetName(o) : "(null)");
    EXPECT_EQ(kbUtlGetNextObj(&it), nullptr);  // the end stays the end
    return out;
}

TEST_F(ToolkitModel, IterationAndRelations) {
    tlk::BoardBuilder b(view, "B");
    kbObj sym = b.Symbol("A");
    b.PinDef(sym, "A");
    b.PinDef(sym, nullptr);
    b.PinDef(sym, "Y");
    kbObj gnd = b.Net("GND");
    kbObj u1 = b.Component("U1", "AND2", "DIP14");
    kbObj p1 = b.Pin(u1, "1", gnd);
    kbObj p2 = b.Pin(u1, "2", nullptr, 1, 0);
    kbObj p3 = b.Pin(u1, nullptr, gnd, 0, 2);
    kbObj f1 = b.Function(u1, sym, {p2, p1});
    kbObj f2 = b.Function(u1, nullptr, {});

    EXPECT_EQ(Walk(u1, KB_KIND_PIN), (std::vector<std::string>{"1", "2", "(null)"}));
    EXPECT_EQ(Walk(f1, KB_KIND_PIN), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(Walk(f1, KB_KIND_SYMBOL), (std::vector<std::string>{"A"}));
    EXPECT_EQ(Walk(f2, KB_KIND_SYMBOL), (std::vector<std::string>{}));
    EXPECT_EQ(Walk(f2, KB_KIND_PIN), (std::vector<std::string>{}));
    EXPECT_EQ(Walk(sym, KB_KIND_PINDEF), (std::vector<std::string>{"A", "(null)", "Y"}));
    EXPECT_EQ(Walk(u1, KB_KIND_PINDEF),
              (std::vector<std::string>{}));  // nothing of that kind below
    EXPECT_EQ(Walk(nullptr, KB_KIND_PIN), (std::vector<std::string>{}));
    kbIter it = nullptr;
    EXPECT_EQ(kbUtlGetFirstObj(u1, KB_KIND_FUNCTION, &it), f1);
    EXPECT_EQ(kbUtlGetNextObj(&it), f2);
    EXPECT_EQ(kbUtlGetNextObj(&it), nullptr);

    EXPECT_EQ(kbUtlFGet(p3, KB_KIND_COMPONENT), u1);
    EXPECT_EQ(kpbGet(p1, KB_KIND_NET), gnd);
    EXPECT_EQ(kpbGet(p2, KB_KIND_NET), nullptr);
    EXPECT_STREQ(kpbGetName(kpbGet(u1, KB_KIND_GROUPING)), "DIP14");
    EXPECT_STREQ(kpbGetDevType(u1), "AND2");
    EXPECT_STREQ(kbObjObtSymTag(sym), "A");
    EXPECT_EQ(kbObjObtSymTag(u1), nullptr);
    EXPECT_EQ(kpbGetName(nullptr), nullptr);
    EXPECT_EQ(kpbIsSignal(p2), 1);
    EXPECT_EQ(kpbIsNotCon(p3), 2);  // the builder gives what the test asks for
    EXPECT_EQ(kpbIsSignal(u1), 0);
    EXPECT_STREQ(kpbGetName(b.Board()), "B");

    // Components of one grouping name share its object.
    kbObj u2 = b.Component("U2", "AND2", "DIP14");
    EXPECT_EQ(kpbGet(u2, KB_KIND_GROUPING), kpbGet(u1, KB_KIND_GROUPING));
    EXPECT_EQ(kpbGet(b.Component("U3", nullptr, nullptr), KB_KIND_GROUPING), nullptr);
}

// What the builder gives a pin is what kpbIsSignal and kpbIsNotCon return,
// also where the values need more than 16 bits.
TEST_F(ToolkitModel, PinFlagsKeepTheirValues) {
    const std::pair<int, int> flags[] = {
        {0, 0},          {1, 0},      {0, 1},      {1, 1},     {2, -1},
        {32767, -32767}, {-32768, 0}, {0, -32768}, {32768, 5}, {INT_MAX, INT_MIN},
        {100000, -40000}};
    tlk::BoardBuilder b(view, "B");
    kbObj net = b.Net("N");
    kbObj comp = b.Component("U1", nullptr, nullptr);
    std::vector<kbObj> pins;
    for (const auto &f : flags) pins.push_back(b.Pin(comp, "1", net, f.first, f.second));
    for (size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kpbIsSignal(pins[i]), flags[i].first);
        EXPECT_EQ(kpbIsNotCon(pins[i]), flags[i].second);
        EXPECT_EQ(kpbGet(pins[i], KB_KIND_NET), net);
        EXPECT_EQ(kbUtlFGet(pins[i], KB_KIND_COMPONENT), comp);
        EXPECT_STREQ(kpbGetName(pins[i]), "1");
    }
}

int AttrId(kbCfgInfoST *cfg, int kind, const char *name) {
    return kbAlsConvertOldToNew(kbCfgGetGeneralId(cfg, 10, kpbConvertObjType(kind, name)));
}

TEST_F(ToolkitModel, AttributeIdsTakeAllThreeSteps) {
    tlk::BoardBuilder b(view, "B");
    kbCfgInfoST *cfg = view.GetCfgID();
    kbObj u1 = b.Component("U1", "AND2", nullptr);
    b.Attr(u1, "CLASS", "TTL");
    kbObj sym = b.Symbol("A");
    kbObj def = b.PinDef(sym, "Y");
    b.Attr(def, "PINTYPE", "OUT");

    int classId = AttrId(cfg, 3, "CLASS");
    int typeId = AttrId(cfg, 17, "PINTYPE");
    EXPECT_NE(classId, 0);
    EXPECT_NE(classId, typeId);
    EXPECT_EQ(AttrId(cfg, 3, "CLASS"), classId);  // the same id each run
    EXPECT_STREQ(kbUtlGetAttrVal(u1, classId), "TTL");
    EXPECT_STREQ(kbUtlGetAttrVal(def, typeId), "OUT");
    // An id of another owner kind finds nothing, nor does a step skipped.
    EXPECT_EQ(kbUtlGetAttrVal(def, AttrId(cfg, 3, "PINTYPE")), nullptr);
    EXPECT_EQ(kbUtlGetAttrVal(u1, typeId), nullptr);
    EXPECT_EQ(kbUtlGetAttrVal(u1, kpbConvertObjType(3, "CLASS")), nullptr);
    EXPECT_EQ(kbUtlGetAttrVal(u1, kbCfgGetGeneralId(cfg, 10, kpbConvertObjType(3, "CLASS"))),
              nullptr);
    EXPECT_EQ(kbCfgGetGeneralId(cfg, 11, kpbConvertObjType(3, "CLASS")), 0);
    EXPECT_EQ(kbUtlGetAttrVal(b.Component("U2", nullptr, nullptr), classId), nullptr);
    b.Attr(u1, "CLASS", nullptr);
    EXPECT_EQ(kbUtlGetAttrVal(u1, classId), nullptr);
}

}  // namespace
