// The ranks of a board's names against the texts they stand for:
// kbUtlStrCmp on ranked names, on pointers into them, on names of two boards
// and on names made after the ranking against the same texts compared
// byte by byte; whole netlists written with ranks and threads against the
// plain path (one thread, every text compared by its bytes), on random
// boards, long shared prefixes and one huge net; the components of sorted
// pins asked in any order.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetlistWriter.h"
#include "support/files.h"
#include "support/valgrind.h"
#include "toolkit/builder.h"
#include "toolkit/toolkit.h"

namespace {

// Boards and loops a tenth as large under valgrind, where every step is slow.
int Scaled(int n) {
    return support::UnderValgrind() ? n / 10 : n;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

// Sets an environment variable for the scope (null: unset), then puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : m_name(name) {
        const char *old = getenv(name);
        m_had = old != nullptr;
        if (m_had) m_old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(m_had ? m_old.c_str() : nullptr); }

private:
    void Set(const char *value) {
        if (value) setenv(m_name.c_str(), value, 1);
        else unsetenv(m_name.c_str());
    }
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// Names that the natural order has to tell apart: digit runs of other
// lengths and with leading zeros (U01 and U1 differ only by their bytes),
// digits against letters and the end of a text, a long shared prefix.
std::string RandomName(std::mt19937 &rng, const std::string &prefix) {
    static const char *const kParts[] = {"U",
                                         "u",
                                         "R",
                                         "N",
                                         "0",
                                         "00",
                                         "1",
                                         "01",
                                         "9",
                                         "10",
                                         "099",
                                         "-",
                                         "_",
                                         "A",
                                         "a",
                                         "~",
                                         "12345678901234567890"};
    std::uniform_int_distribution<int> count(1, 4), part(0, 16);
    std::string s = prefix;
    for (int k = count(rng); k > 0; k--) s += kParts[part(rng)];
    return s;
}

// Ranks the names of the board, as every sort does first.
void RankNames(kbObj board) {
    kbObj *array = nullptr;
    int word = 0, count = 0;
    ASSERT_EQ(
        kbUtlGetSortedObjArray(board, &array, &word, &count, &CompareComponents, KB_KIND_COMPONENT),
        1);
    kbUtlFreeArray(array);
}

// The order kbUtlStrCmp gives the names at a and b (ranked or not) must be
// that of their texts copied out of the board, which are compared by their
// bytes.
void ExpectTextOrder(const char *a, const char *b) {
    const std::string ca = a, cb = b;
    ASSERT_EQ(Sign(kbUtlStrCmp(a, b)), Sign(kbUtlStrCmp(ca.c_str(), cb.c_str())))
        << "\"" << ca << "\" vs \"" << cb << "\"";
    ASSERT_EQ(Sign(kbUtlStrCmp(a, cb.c_str())), Sign(kbUtlStrCmp(ca.c_str(), cb.c_str())));
}

TEST(NameRanks, RankedNamesCompareAsTheirTexts) {
    struct Case {
        const char *what;
        std::string prefix;
    } cases[] = {{"short names", ""}, {"200-byte shared prefix", std::string(200, 'x') + "/"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(11);
        ToolkitView view;
        tlk::BoardBuilder b(view, "NAMES");
        std::vector<const char *> names;
        for (int i = 0; i < Scaled(3000); i++) {
            names.push_back(kpbGetName(b.Net(RandomName(rng, c.prefix).c_str())));
            const std::string dev = RandomName(rng, "");
            kbObj comp = b.Component(RandomName(rng, c.prefix).c_str(), dev.c_str(), nullptr);
            names.push_back(kpbGetName(comp));
            names.push_back(kpbGetDevType(comp));
        }
        // A name too long for the chunks of names: compared by its text.
        names.push_back(kpbGetName(b.Net((c.prefix + std::string(300000, 'N') + "7").c_str())));
        RankNames(b.Board());
        std::uniform_int_distribution<size_t> pick(0, names.size() - 1);
        for (int k = 0; k < Scaled(200000); k++)
            ExpectTextOrder(names[pick(rng)], names[pick(rng)]);
        for (size_t i = 0; i < names.size(); i++) ExpectTextOrder(names[i], names[i]);
        // Pointers into names (some 4 bytes past a multiple of 8, where a
        // name would start) are texts like any other.
        for (int k = 0; k < Scaled(20000); k++) {
            const char *a = names[pick(rng)], *b2 = names[pick(rng)];
            const size_t la = strlen(a), lb = strlen(b2);
            ExpectTextOrder(a + std::uniform_int_distribution<size_t>(0, la)(rng),
                            b2 + std::uniform_int_distribution<size_t>(0, lb)(rng));
        }
    }
}

TEST(NameRanks, NamesOfTwoBoardsCompareByTheirTexts) {
    // Each board ranks its own names: B is first on one board, A on the
    // other, so ranks taken across the boards would call them equal.
    ToolkitView v1, v2;
    tlk::BoardBuilder b1(v1, "ONE"), b2(v2, "TWO");
    const char *nameB = kpbGetName(b1.Net("B"));
    b1.Net("C");
    const char *nameA = kpbGetName(b2.Net("A"));
    b2.Net("D");
    RankNames(b1.Board());
    RankNames(b2.Board());
    EXPECT_GT(kbUtlStrCmp(nameB, nameA), 0);
    EXPECT_LT(kbUtlStrCmp(nameA, nameB), 0);
}

TEST(NameRanks, NamesMadeAfterTheRankingCompareByTheirTexts) {
    ToolkitView view;
    tlk::BoardBuilder b(view, "LATE");
    const char *n1 = kpbGetName(b.Net("N1"));
    const char *n3 = kpbGetName(b.Net("N3"));
    RankNames(b.Board());
    ASSERT_LT(kbUtlStrCmp(n1, n3), 0);
    const char *n2 = kpbGetName(b.Net("N2"));  // no rank of its own yet
    EXPECT_GT(kbUtlStrCmp(n2, n1), 0);
    EXPECT_LT(kbUtlStrCmp(n2, n3), 0);
    EXPECT_LT(kbUtlStrCmp(n1, n2), 0);
    RankNames(b.Board());  // ranked again with it
    EXPECT_GT(kbUtlStrCmp(n2, n1), 0);
    EXPECT_LT(kbUtlStrCmp(n2, n3), 0);
    EXPECT_EQ(kbUtlStrCmp(n2, n2), 0);
}

// The components of sorted pins asked in order (which is read ahead), in
// reverse, with gaps, and after the array is released (when nothing of it
// may be read any more: the address sanitizer checks that).
TEST(SortedPins, ComponentsAskedInAnyOrderAreThePinsOwn) {
    ToolkitView view;
    tlk::BoardBuilder b(view, "WALK");
    std::vector<std::pair<kbObj, kbObj>> owner;  // pin, component
    for (int i = 0; i < 400; i++) {
        kbObj c = b.Component(("U" + std::to_string(i)).c_str(), "D", nullptr);
        kbObj n = b.Net(("N" + std::to_string(i * 7919 % 400)).c_str());
        for (int p = 1; p <= 3; p++) owner.emplace_back(b.Pin(c, std::to_string(p).c_str(), n), c);
    }
    auto componentOf = [&owner](kbObj pin) {
        for (auto &o : owner)
            if (o.first == pin) return o.second;
        return kbObj(nullptr);
    };
    kbObj *array = nullptr;
    int word = 0, count = 0;
    ASSERT_EQ(kbUtlGetSortedObjArray(b.Board(), &array, &word, &count, &ComparePins, KB_KIND_PIN),
              1);
    ASSERT_EQ(count, 1200);
    const std::vector<kbObj> pins(array, array + count);
    auto expectOwn = [&](int i) {
        ASSERT_EQ(kbUtlFGet(pins[i], KB_KIND_COMPONENT), componentOf(pins[i])) << "pin " << i;
    };
    for (int i = count - 1; i >= 0; i--) expectOwn(i);
    for (int i = 0; i < count; i += 1 + i % 9) expectOwn(i);
    for (int i = 0; i < count / 2; i++) expectOwn(i);  // the walk stands in the middle
    kbUtlFreeArray(array);
    for (int i = count / 2; i < count; i++) expectOwn(i);
}

// A random board: components of random pin counts on random nets (one net
// taking `huge` of every 100 pins), names of RandomName with the prefix.
void BuildRandom(tlk::BoardBuilder &b, unsigned seed, int components, const std::string &prefix,
                 int huge) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pins(0, 12), percent(0, 99), dev(0, 30), group(0, 5);
    std::vector<kbObj> nets;
    for (int j = 0; j < components * 2; j++) nets.push_back(b.Net(RandomName(rng, prefix).c_str()));
    std::uniform_int_distribution<size_t> net(0, nets.size() - 1);
    kbObj hugeNet = b.Net((prefix + "HUGE").c_str());
    for (int i = 0; i < components; i++) {
        const std::string name = RandomName(rng, prefix) + "#" + std::to_string(i);  // unique
        const std::string d = "D" + std::to_string(dev(rng)), g = "G" + std::to_string(group(rng));
        kbObj c =
            b.Component(name.c_str(), i % 11 ? d.c_str() : nullptr, i % 7 ? g.c_str() : nullptr);
        for (int p = pins(rng); p > 0; p--) {
            kbObj on = percent(rng) < huge ? hugeNet : nets[net(rng)];
            b.Pin(c, std::to_string(p % 9 + 1).c_str(), on);
        }
    }
}

TEST(NameRanks, NetlistsWithRanksAndThreadsAreThePlainBytes) {
    struct Case {
        const char *what;
        unsigned seed;
        int components;
        std::string prefix;
        int huge;
    } cases[] = {
        {"random names", 21, 30000, "", 0},
        {"200-byte shared prefix", 22, 8000, std::string(199, 'p') + "/", 0},
        {"one huge net", 23, 20000, "", 90},
    };
    struct Setting {
        const char *ranks, *threads;
    } settings[] = {{"0", "1"}, {nullptr, "1"}, {nullptr, nullptr}, {nullptr, "2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ToolkitView view;
        tlk::BoardBuilder b(view, "RAND");
        BuildRandom(b, c.seed, Scaled(c.components), c.prefix, c.huge);
        kbCfgInfoST *cfg = view.GetCfgID();
        tlk::CfgSetFlag(cfg, 73, 1);
        tlk::CfgSetFlag(cfg, 74, 1);
        std::string plain;
        for (const Setting &s : settings) {
            support::TempDir dir("toolkit_names");
            ASSERT_FALSE(dir.Path().empty());
            tlk::CfgSetOutputDir(cfg, dir.Path().c_str());
            ScopedEnv ranks("PCBN_NAME_RANKS", s.ranks), threads("PCBN_THREADS", s.threads);
            ASSERT_EQ(WriteNetlist(cfg, b.Board()), 1);
            std::string bytes;
            for (const char *f : {"parts.lst", "nets.lst", "devices.lst"})
                bytes += dir.Read(f) + "|";
            if (plain.empty()) {  // the first setting is the plain one
                plain = bytes;
                EXPECT_GT(plain.size(), static_cast<size_t>(Scaled(c.components)) * 10);
            } else {
                EXPECT_TRUE(bytes == plain)
                    << "PCBN_NAME_RANKS=" << (s.ranks ? s.ranks : "(unset)")
                    << " PCBN_THREADS=" << (s.threads ? s.threads : "(unset)") << " differs";
            }
        }
    }
}

}  // namespace
