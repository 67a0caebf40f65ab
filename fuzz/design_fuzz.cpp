// Fuzz target of the design file reader of the toolkit: reads the input as a
// design into a new board, then checks what a read board promises (names an
// output can carry, unique component and pin names, pins that know their
// component) and that a failed reading reported its errors and built nothing.
// The board's names also feed the toolkit's text order, which must be a
// consistent total order.
//
// Input: the design text. A text without NUL bytes goes through the reader of
// texts; one with NUL bytes is written to a design file in a session
// directory and read from there, as a host's run would.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "toolkit/builder.h"
#include "toolkit_fuzz.h"

namespace {

const char kDesign[] = "FUZZ";
const char kTextName[] = "fuzz.design";
const char kSeparators[] = ";,^\r\n";

bool HasSeparator(const char *s) { return s && strpbrk(s, kSeparators) != nullptr; }

void CheckName(const char *what, const char *name) {
    if (HasSeparator(name)) {
        std::string detail = std::string(what) + " " + name;
        fuzz::Fail("!HasSeparator(name)", "the reader let a separator into a name", detail.c_str());
    }
}

int Sign(int v) { return (v > 0) - (v < 0); }

// kbUtlStrCmp is a total order whose only equal texts are equal bytes.
void CheckOrder(const char *a, const char *b) {
    int ab = kbUtlStrCmp(a, b), ba = kbUtlStrCmp(b, a);
    FUZZ_CHECK(Sign(ab) == -Sign(ba), "kbUtlStrCmp is not antisymmetric", a);
    bool same = (a == nullptr && b == nullptr) || (a && b && strcmp(a, b) == 0);
    FUZZ_CHECK((ab == 0) == same, "kbUtlStrCmp gives 0 for different texts, or not for equal ones", a);
    FUZZ_CHECK((kbUtlStrEqual(a, b) != 0) == same, "kbUtlStrEqual is not plain equality", a);
}

int ByName(const void *x, const void *y) {
    return kbUtlStrCmp(kpbGetName(*static_cast<const kbObj *>(x)), kpbGetName(*static_cast<const kbObj *>(y)));
}

int ComponentCount(kbObj board) {
    kbObj *array = nullptr;
    int word = 0, count = -1;
    FUZZ_CHECK(kbUtlGetSortedObjArray(board, &array, &word, &count, ByName, KB_KIND_COMPONENT),
               "the components of a board cannot be sorted");
    kbUtlFreeArray(array);
    return count;
}

void CheckBoard(kbObj board) {
    CheckName("board", kpbGetName(board));
    kbObj *comps = nullptr;
    int word = 0, count = 0;
    FUZZ_CHECK(kbUtlGetSortedObjArray(board, &comps, &word, &count, ByName, KB_KIND_COMPONENT),
               "the components of a read board cannot be sorted");
    std::set<std::string> names;
    int pinTotal = 0;
    for (int i = 0; i < count; ++i) {
        kbObj comp = comps[i];
        const char *name = kpbGetName(comp);
        FUZZ_CHECK(name != nullptr, "a read component without name");
        CheckName("component", name);
        CheckName("device type", kpbGetDevType(comp));
        CheckName("grouping", kpbGetName(kpbGet(comp, KB_KIND_GROUPING)));
        FUZZ_CHECK(names.insert(name).second, "two components of one name", name);
        // Sorted by the text order: every pair stands in order.
        for (int j = std::max(0, i - 32); j < i; ++j) {
            const char *before = kpbGetName(comps[j]);
            FUZZ_CHECK(kbUtlStrCmp(before, name) <= 0, "the text order is not transitive", name);
            CheckOrder(before, name);
        }

        std::set<std::string> pinNames;
        kbIter it = nullptr;
        for (kbObj pin = kbUtlGetFirstObj(comp, KB_KIND_PIN, &it); pin; pin = kbUtlGetNextObj(&it)) {
            ++pinTotal;
            const char *pinName = kpbGetName(pin);
            FUZZ_CHECK(pinName != nullptr, "a read pin without name");
            CheckName("pin", pinName);
            FUZZ_CHECK(pinNames.insert(pinName).second, "two pins of one name in a component", pinName);
            FUZZ_CHECK(kbUtlFGet(pin, KB_KIND_COMPONENT) == comp, "a pin does not know its component");
            CheckName("net", kpbGetName(kpbGet(pin, KB_KIND_NET)));
            int s = kpbIsSignal(pin), nc = kpbIsNotCon(pin);
            FUZZ_CHECK((s == 0 || s == 1) && (nc == 0 || nc == 1), "a read pin's signal or nc mark");
        }
        kbIter fit = nullptr;
        for (kbObj fn = kbUtlGetFirstObj(comp, KB_KIND_FUNCTION, &fit); fn; fn = kbUtlGetNextObj(&fit)) {
            kbIter sit = nullptr;
            kbObj symbol = kbUtlGetFirstObj(fn, KB_KIND_SYMBOL, &sit);
            if (symbol) {
                CheckName("symbol", kbObjObtSymTag(symbol));
                kbIter dit = nullptr;
                for (kbObj def = kbUtlGetFirstObj(symbol, KB_KIND_PINDEF, &dit); def; def = kbUtlGetNextObj(&dit))
                    CheckName("pin definition", kpbGetName(def));
            }
            kbIter pit = nullptr;
            for (kbObj pin = kbUtlGetFirstObj(fn, KB_KIND_PIN, &pit); pin; pin = kbUtlGetNextObj(&pit))
                FUZZ_CHECK(kbUtlFGet(pin, KB_KIND_COMPONENT) == comp, "a function names a pin of another component");
        }
    }
    kbUtlFreeArray(comps);

    kbObj *pins = nullptr;
    int pinCount = 0;
    FUZZ_CHECK(kbUtlGetSortedObjArray(board, &pins, &word, &pinCount, ByName, KB_KIND_PIN),
               "the pins of a read board cannot be sorted");
    FUZZ_CHECK(pinCount == pinTotal, "the board's pins and its components' pins differ");
    kbUtlFreeArray(pins);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    bool viaFile = text.find('\0') != std::string::npos;
    fuzz::ResetToolkit();

    ToolkitView view;
    view.m_pConsoleMsgFunc = reinterpret_cast<void *>(fuzz::CollectMessage);
    const std::string &dir = fuzz::ScratchDir();
    FUZZ_CHECK(view.Init(kDesign, dir.c_str(), nullptr), "a view does not initialise");
    FUZZ_CHECK(view.CreateBoard(kDesign), "no board");
    kbObj before = view.GetBoardID();
    fuzz::Messages().clear();

    std::string file = kTextName;
    int ok;
    if (viaFile) {
        file = dir + "/" + kDesign + ".design";
        fuzz::WriteFile(file, text);
        SSession session(dir.c_str());
        CTlkCmsInt cms;
        Darvel2ToolkitConverter converter;
        ok = converter.Darvel2ToolkitNew(&view, &cms, &session);
    } else {
        ok = tlk::ReadDesignText(&view, text.c_str(), kTextName);
    }
    kbObj board = view.GetBoardID();
    if (!ok) {
        fuzz::CheckMessages(file, fuzz::CountLines(text));
        // Nothing was built: the empty board stays (or, after a file, none).
        if (board) {
            if (!viaFile) FUZZ_CHECK(board == before, "a failed reading replaced the board");
            FUZZ_CHECK(ComponentCount(board) == 0, "a failed reading left components on the board");
        }
        return 0;
    }
    FUZZ_CHECK(board != nullptr, "a successful reading without board");
    CheckBoard(board);
    return 0;
}
