// The fast paths of the toolkit's sorts and text order against plain ones:
// kbUtlStrCmp against a byte-by-byte walk of its rule (texts at every
// alignment, long shared prefixes, texts that end at an unreadable page);
// sorted arrays on one, two and every thread against a plain stable sort;
// whole netlists written on one thread against two and every thread, on
// random boards, long shared prefixes and one huge net; a large design read
// from its file (whose text the reader gives back as it goes) against the
// same text read in memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../kolib/strings_test_util.h"
#include "NetlistWriter.h"
#include "support/files.h"
#include "support/valgrind.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"
#include "toolkit/toolkit.h"

namespace {

// Boards a tenth as large under valgrind, where threads run one at a time
// and every step is slow: the sorts then stay on one thread, which memcheck
// checks; the threaded sorts are checked by the thread sanitizer.
int Scaled(int components) {
    return support::UnderValgrind() ? std::max(1, components / 10) : components;
}
bool Full() {
    return !support::UnderValgrind();
}

bool Digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The toolkit's natural order by its rule, walked byte by byte: runs of
// digits compare by value (leading zeros aside), other bytes as unsigned
// numbers, a text that ends first comes first; texts equal that way are
// ordered by their bytes.
int Natural(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char x = a[i], y = b[j];
        if (Digit(x) && Digit(y)) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            size_t si = i, sj = j;
            while (i < a.size() && Digit(a[i])) ++i;
            while (j < b.size() && Digit(b[j])) ++j;
            if (i - si != j - sj) return i - si < j - sj ? -1 : 1;
            int c = a.compare(si, i - si, b, sj, j - sj);
            if (c != 0) return c < 0 ? -1 : 1;
            continue;
        }
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int Sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// A random text: digits (zeros often), letters, bytes above 127.
std::string RandomText(std::mt19937 &rng, size_t maxLen) {
    static const char kBytes[] = "0000123456789aZz_.\x80\xff";
    std::uniform_int_distribution<size_t> len(0, maxLen), pick(0, sizeof kBytes - 2);
    std::string s(len(rng), ' ');
    for (char &c : s) c = kBytes[pick(rng)];
    return s;
}

// Pairs of texts that share a prefix of 0 to 300 bytes, then differ (or not)
// in a few random bytes.
std::vector<std::pair<std::string, std::string>> TextPairs(unsigned seed, int count) {
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::uniform_int_distribution<int> shape(0, 3);
    for (int k = 0; k < count; k++) {
        std::string prefix = RandomText(rng, shape(rng) == 0 ? 300 : 20);
        std::string a = prefix + RandomText(rng, 4), b = prefix + RandomText(rng, 4);
        if (shape(rng) == 0) b = a;  // equal texts at different addresses
        pairs.emplace_back(a, b);
    }
    return pairs;
}

TEST(NaturalOrder, AgreesWithTheByteWalkAtEveryAlignment) {
    std::vector<char> bufA(400 + 16), bufB(400 + 16);
    int checked = 0;
    for (const auto &[a, b] : TextPairs(7, 3000)) {
        for (size_t offA = 0; offA < 8; offA += 3)
            for (size_t offB = 0; offB < 8; offB++) {
                memcpy(bufA.data() + offA, a.c_str(), a.size() + 1);
                memcpy(bufB.data() + offB, b.c_str(), b.size() + 1);
                const char *pa = bufA.data() + offA, *pb = bufB.data() + offB;
                ASSERT_EQ(Sign(kbUtlStrCmp(pa, pb)), Natural(a, b))
                    << "\"" << a << "\" vs \"" << b << "\"";
                ASSERT_EQ(Sign(kbUtlStrCmp(pb, pa)), Natural(b, a));
                checked++;
            }
    }
    EXPECT_GT(checked, 0);
    // Null comes before every text; two nulls are equal.
    EXPECT_LT(kbUtlStrCmp(nullptr, ""), 0);
    EXPECT_GT(kbUtlStrCmp("", nullptr), 0);
    EXPECT_EQ(kbUtlStrCmp(nullptr, nullptr), 0);
}

// Texts whose terminating byte is the last readable byte before a page that
// cannot be read: the compare must not read past the end of either.
TEST(NaturalOrder, TextsEndingAtAnUnreadablePage) {
    PagesBeforeAGuard pagesA, pagesB;
    ASSERT_TRUE(pagesA.ok() && pagesB.ok());
    char *endA = pagesA.end(), *endB = pagesB.end();  // first unreadable bytes
    for (const auto &[a, b] : TextPairs(11, 2000)) {
        char *pa = endA - a.size() - 1, *pb = endB - b.size() - 1;
        memcpy(pa, a.c_str(), a.size() + 1);
        memcpy(pb, b.c_str(), b.size() + 1);
        ASSERT_EQ(Sign(kbUtlStrCmp(pa, pb)), Natural(a, b)) << "\"" << a << "\" vs \"" << b << "\"";
        ASSERT_EQ(Sign(kbUtlStrCmp(pb, pa)), Natural(b, a));
    }
}

// Sets PCBN_THREADS for the scope (null: unset), then puts it back.
class Threads {
public:
    explicit Threads(const char *value) {
        const char *old = getenv("PCBN_THREADS");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        if (value) setenv("PCBN_THREADS", value, 1);
        else unsetenv("PCBN_THREADS");
    }
    ~Threads() {
        if (m_had) setenv("PCBN_THREADS", m_old.c_str(), 1);
        else unsetenv("PCBN_THREADS");
    }

private:
    bool m_had = false;
    std::string m_old;
};

// The thread settings compared: one, two, every processor (unset), and more
// threads than processors.
const char *const kThreadSettings[] = {"1", "2", nullptr, "64"};

// A board built in memory: components of random pin counts, pins on nets
// picked at random (one net taking `huge` of every 100 pins), names from the
// patterns given. The view owns it.
struct RandomBoard {
    ToolkitView view;
    kbObj board = nullptr;
    std::vector<kbObj> pins;  // in board order
};

void BuildRandom(RandomBoard &r, unsigned seed, int components, const std::string &prefix,
                 int huge) {
    std::mt19937 rng(seed);
    tlk::BoardBuilder b(r.view, "RAND");
    r.board = b.Board();
    std::uniform_int_distribution<int> pinCount(0, 12), percent(0, 99), dev(0, 40), group(0, 6);
    const int nets = std::max(1, components * 3);
    std::uniform_int_distribution<int> net(0, nets - 1);
    std::vector<kbObj> netObjs;
    for (int j = 0; j < nets; j++) {
        std::string name =
            prefix + "N" + std::to_string(j % 7 == 0 ? j : j * 13) + (j % 5 == 0 ? "a" : "");
        if (j % 11 == 0) name = prefix + "0" + std::to_string(j);  // leading zeros
        netObjs.push_back(b.Net(name.c_str()));
    }
    kbObj hugeNet = b.Net((prefix + "HUGE").c_str());
    for (int i = 0; i < components; i++) {
        const std::string name =
            prefix + (i % 3 ? "U" : "R") + std::to_string(i * 7 % (components + 1));
        const std::string d = "D" + std::to_string(dev(rng));
        const std::string g = "G" + std::to_string(group(rng));
        kbObj c =
            b.Component(name.c_str(), i % 17 ? d.c_str() : nullptr, i % 13 ? g.c_str() : nullptr);
        const int n = pinCount(rng);
        for (int p = 0; p < n; p++) {
            kbObj on = percent(rng) < huge     ? hugeNet
                       : i % 29 == 0 && p == 0 ? nullptr
                                               : netObjs[net(rng)];
            // Pin names repeat within a component now and then: ties of all keys.
            r.pins.push_back(b.Pin(c, std::to_string(p % 9 + 1).c_str(), on));
        }
    }
}

// The sorted array of kind with the comparison, as a vector.
std::vector<kbObj> Sorted(kbObj board, int (*cmp)(const void *, const void *), int kind) {
    kbObj *array = nullptr;
    int word = 0, count = 0;
    EXPECT_EQ(kbUtlGetSortedObjArray(board, &array, &word, &count, cmp, kind), 1);
    std::vector<kbObj> out(array, array + count);
    kbUtlFreeArray(array);
    return out;
}

// Pins by net alone: long runs of equal keys, whose order must stay that of
// the board.
int ByNetOnly(const void *a, const void *b) {
    return kbUtlStrCmp(kpbGetName(kpbGet(*static_cast<const kbObj *>(a), KB_KIND_NET)),
                       kpbGetName(kpbGet(*static_cast<const kbObj *>(b), KB_KIND_NET)));
}

// A pure comparison that is no order at all: the answer is a hash of the two
// handles. A sort must still give back every handle once.
int Arbitrary(const void *a, const void *b) {
    uintptr_t x = reinterpret_cast<uintptr_t>(*static_cast<const kbObj *>(a));
    uintptr_t y = reinterpret_cast<uintptr_t>(*static_cast<const kbObj *>(b));
    uint64_t h = (x * 0x9e3779b97f4a7c15ull) ^ (y * 0xc2b2ae3d27d4eb4full);
    h ^= h >> 29;
    return static_cast<int>(h % 3) - 1;
}

// A random board of BuildRandom for the tables below.
struct RandomCase {
    const char *what;
    unsigned seed;
    int components;
    std::string prefix;  // shared by every name
    int huge;            // of the pins, the percentage on one net
};

TEST(SortedArrays, EveryThreadCountGivesThePlainStableOrder) {
    const RandomCase cases[] = {
        {"random names", 1, 30000, "", 0},
        {"200-byte shared prefix", 2, 12000, std::string(200, 'x'), 0},
        {"one net holds most pins", 3, 20000, "", 80},
    };
    for (const RandomCase &c : cases) {
        SCOPED_TRACE(c.what);
        RandomBoard r;
        BuildRandom(r, c.seed, Scaled(c.components), c.prefix, c.huge);
        if (Full()) {
            ASSERT_GT(r.pins.size(), 40000u) << "too few pins for two threads";
        }
        for (auto cmp : {&ComparePins, &ByNetOnly}) {
            std::vector<kbObj> expect = r.pins;
            std::stable_sort(expect.begin(), expect.end(),
                             [cmp](kbObj x, kbObj y) { return cmp(&x, &y) < 0; });
            for (const char *t : kThreadSettings) {
                Threads threads(t);
                EXPECT_EQ(Sorted(r.board, cmp, KB_KIND_PIN), expect)
                    << "PCBN_THREADS=" << (t ? t : "(unset)");
            }
        }
        // Any answer of the comparison: each handle once.
        std::vector<kbObj> all = r.pins;
        std::sort(all.begin(), all.end());
        for (const char *t : kThreadSettings) {
            Threads threads(t);
            std::vector<kbObj> got = Sorted(r.board, &Arbitrary, KB_KIND_PIN);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, all) << "PCBN_THREADS=" << (t ? t : "(unset)");
        }
    }
}

// The whole netlist written on each thread setting: the bytes of one thread.
TEST(Netlist, EveryThreadCountWritesTheSameBytes) {
    const RandomCase cases[] = {
        {"random names", 4, 40000, "", 0},
        {"200-byte shared prefix", 5, 10000, std::string(199, 'p') + "/", 0},
        {"one huge net", 6, 20000, "", 90},
        {"small board, below the threaded size", 7, 40, "", 10},
    };
    for (const RandomCase &c : cases) {
        SCOPED_TRACE(c.what);
        RandomBoard r;
        BuildRandom(r, c.seed, Scaled(c.components), c.prefix, c.huge);
        kbCfgInfoST *cfg = r.view.GetCfgID();
        tlk::CfgSetFlag(cfg, 73, 1);
        tlk::CfgSetFlag(cfg, 74, 1);
        std::string plain;
        for (const char *t : kThreadSettings) {
            support::TempDir dir("toolkit_sort");
            ASSERT_FALSE(dir.Path().empty());
            tlk::CfgSetOutputDir(cfg, dir.Path().c_str());
            Threads threads(t);
            ASSERT_EQ(WriteNetlist(cfg, r.board), 1);
            std::string bytes;
            for (const char *f : {"/parts.lst", "/nets.lst", "/devices.lst"})
                bytes += dir.Read(f + 1) + "|";
            if (plain.empty()) {
                plain = bytes;
                EXPECT_GT(plain.size(), static_cast<size_t>(Scaled(c.components)) * 4);
            } else {
                EXPECT_TRUE(bytes == plain) << "PCBN_THREADS=" << (t ? t : "(unset)") << " differs";
            }
        }
    }
}

// Lists that fill the writer's blocks many times over, with an entry longer
// than a block among them: every byte comes out once, in order. Lines do
// not wrap (a width no line reaches), so the expected text follows from the
// order alone: components C1 .. C3000 in natural order, net A before the
// long name.
TEST(Netlist, ListsLongerThanAWriteBlockComeOutWhole) {
    const int components = 3000;
    ToolkitView view;
    tlk::BoardBuilder b(view, "BLOCKS");
    const std::string longName = "B" + std::string(40000, 'x');
    kbObj a = b.Net("A"), longNet = b.Net(longName.c_str());
    for (int i = components; i >= 1; i--) {  // built backwards: the sort puts them in order
        kbObj c = b.Component(("C" + std::to_string(i)).c_str(), nullptr, nullptr);
        b.Pin(c, "1", a);
        if (i == 1) b.Pin(c, "2", longNet);
    }
    kbCfgInfoST *cfg = view.GetCfgID();
    tlk::CfgSetFlag(cfg, 73, 0);
    tlk::CfgSetWidth(cfg, 1 << 30);
    support::TempDir dir("toolkit_sort");
    ASSERT_FALSE(dir.Path().empty());
    tlk::CfgSetOutputDir(cfg, dir.Path().c_str());
    ASSERT_EQ(WriteNetlist(cfg, b.Board()), 1);

    std::string parts = ";;", nets = "A;";
    for (int i = 1; i <= components; i++) {
        parts += (i > 1 ? ",C" : "C") + std::to_string(i);
        nets += (i > 1 ? ",C" : "C") + std::to_string(i) + "^1";
    }
    parts += "\n";
    nets += "\n\n" + longName + ";C1^2\n";
    ASSERT_GT(nets.size(), 2u * 16384);
    EXPECT_TRUE(dir.Read("parts.lst") == parts) << "the part list differs";
    EXPECT_TRUE(dir.Read("nets.lst") == nets) << "the net list differs";
}

// A design of several megabytes: functions that name a symbol defined only
// at the end, quoted names, pins that a function names before their line.
std::string LargeDesign(bool withError) {
    std::string t = "design BIG\nsymbol S\n  pindef A\n  pindef B\n";
    const int components =
        Full() ? 60000 : 20000;  // past a megabyte either way: text is given back in megabytes
    for (int i = 0; i < components; i++) {
        const std::string n = std::to_string(i);
        t += "component U" + n + " D" + std::to_string(i % 9) + " G" + std::to_string(i % 4) + "\n";
        t += "  function " + std::string(i % 7 ? "S" : "LATE") + " 1 2\n";
        t += "  pin 1 N" + std::to_string(i * 7 % 50000) + "\n";
        t += "  pin 2 \"Q " + std::to_string(i % 1000) + "\" signal\n";
        t += "  pin 3 N" + std::to_string(i % 3) + " nc\n";
        if (withError && i == components - 1000)
            t += "  pin 3 N1\n";  // a duplicate pin, far into the file
    }
    return t + "symbol LATE\n  pindef X\n  pindef Y\n";
}

// The netlist of the view's board, all three files.
std::string NetlistOf(ToolkitView &view, const std::string &dir) {
    kbCfgInfoST *cfg = view.GetCfgID();
    tlk::CfgSetFlag(cfg, 73, 1);
    tlk::CfgSetFlag(cfg, 74, 1);
    tlk::CfgSetOutputDir(cfg, dir.c_str());
    if (WriteNetlist(cfg, view.GetBoardID()) != 1) return "<failed>";
    std::string bytes;
    for (const char *f : {"/parts.lst", "/nets.lst", "/devices.lst"})
        bytes += support::Slurp(dir + f) + "|";
    return bytes;
}

std::vector<std::string> &Reports() {
    static std::vector<std::string> reports;
    return reports;
}
void Collect(const char *message) {
    Reports().push_back(message);
}

TEST(DesignFile, ReadFromItsFileAsFromItsText) {
    for (bool withError : {false, true}) {
        SCOPED_TRACE(withError ? "with an error near the end" : "good");
        tlk::ResetProcessState();
        support::TempDir dir("toolkit_sort");
        const std::string text = LargeDesign(withError);
        ASSERT_GT(text.size(), Full() ? 4u << 20 : 3u << 19);
        const std::string path = dir / "BIG.design";
        ASSERT_TRUE(support::Spit(path, text));

        ToolkitView fromText;
        fromText.m_pConsoleMsgFunc = reinterpret_cast<void *>(&Collect);
        ASSERT_TRUE(fromText.Init("BIG", dir.Path().c_str(), nullptr));
        ASSERT_TRUE(fromText.CreateBoard("BIG"));
        Reports().clear();
        const int readText = tlk::ReadDesignText(&fromText, text.c_str(), path.c_str());
        const std::vector<std::string> textReports = Reports();

        ToolkitView fromFile;
        fromFile.m_pConsoleMsgFunc = reinterpret_cast<void *>(&Collect);
        ASSERT_TRUE(fromFile.Init("BIG", dir.Path().c_str(), nullptr));
        ASSERT_TRUE(fromFile.CreateBoard("BIG"));
        SSession session(dir.Path().c_str());
        Darvel2ToolkitConverter conv;
        Reports().clear();
        const int readFile = conv.Darvel2ToolkitNew(&fromFile, nullptr, &session);
        EXPECT_EQ(Reports(), textReports);
        EXPECT_EQ(readFile, readText);
        if (withError) {
            EXPECT_EQ(readFile, 0);
            ASSERT_EQ(textReports.size(), 1u);
            EXPECT_NE(textReports[0].find("duplicate pin \"3\""), std::string::npos)
                << textReports[0];
            continue;
        }
        ASSERT_EQ(readFile, 1);
        support::TempDir out1("toolkit_sort"), out2("toolkit_sort");
        const std::string a = NetlistOf(fromText, out1.Path()),
                          b = NetlistOf(fromFile, out2.Path());
        EXPECT_GT(a.size(), text.size() / 4);
        EXPECT_TRUE(a == b) << "the netlists differ";
        // The symbol named before it was defined is every seventh function's.
        EXPECT_NE(support::Slurp(out2.Path() + "/devices.lst").find("X"), std::string::npos);
    }
}

}  // namespace
