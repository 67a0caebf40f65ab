// Fuzz target of the design file readers of the toolkit (native designs and
// KiCad netlists): reads the input as a design into a new board, then checks what a read board
// promises (names an output can carry, unique component and pin names, pins that know their
// component) and that a failed reading reported its errors and built nothing.
// The board's names also feed the toolkit's text order, which must be a
// consistent total order.
//
// Input: the design text. It is written to a design file in a session
// directory and read from there, as a host's run would; a text without NUL
// bytes is also read by the reader of texts, which must agree. What was read
// is written back as a design (names quoted) that must read the same.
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

bool HasSeparator(const char *s) {
    return s && strpbrk(s, kSeparators) != nullptr;
}

void CheckName(const char *what, const char *name) {
    if (HasSeparator(name)) {
        std::string detail = std::string(what) + " " + name;
        fuzz::Fail("!HasSeparator(name)", "the reader let a separator into a name", detail.c_str());
    }
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

// The toolkit reads text whose first byte other than white space is '(' as a
// KiCad netlist.
bool IsSExpression(const std::string &text) {
    size_t at = text.find_first_not_of(" \t\r\n");
    return at != std::string::npos && text[at] == '(';
}

// kbUtlStrCmp is a total order whose only equal texts are equal bytes.
void CheckOrder(const char *a, const char *b) {
    int ab = kbUtlStrCmp(a, b), ba = kbUtlStrCmp(b, a);
    FUZZ_CHECK(Sign(ab) == -Sign(ba), "kbUtlStrCmp is not antisymmetric", a);
    bool same = (a == nullptr && b == nullptr) || (a && b && strcmp(a, b) == 0);
    FUZZ_CHECK((ab == 0) == same, "kbUtlStrCmp gives 0 for different texts, or not for equal ones",
               a);
    FUZZ_CHECK((kbUtlStrEqual(a, b) != 0) == same, "kbUtlStrEqual is not plain equality", a);
}

int ByName(const void *x, const void *y) {
    return kbUtlStrCmp(kpbGetName(*static_cast<const kbObj *>(x)),
                       kpbGetName(*static_cast<const kbObj *>(y)));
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
        for (kbObj pin = kbUtlGetFirstObj(comp, KB_KIND_PIN, &it); pin;
             pin = kbUtlGetNextObj(&it)) {
            ++pinTotal;
            const char *pinName = kpbGetName(pin);
            FUZZ_CHECK(pinName != nullptr, "a read pin without name");
            CheckName("pin", pinName);
            FUZZ_CHECK(pinNames.insert(pinName).second, "two pins of one name in a component",
                       pinName);
            FUZZ_CHECK(kbUtlFGet(pin, KB_KIND_COMPONENT) == comp,
                       "a pin does not know its component");
            CheckName("net", kpbGetName(kpbGet(pin, KB_KIND_NET)));
            int s = kpbIsSignal(pin), nc = kpbIsNotCon(pin);
            FUZZ_CHECK((s == 0 || s == 1) && (nc == 0 || nc == 1),
                       "a read pin's signal or nc mark");
        }
        kbIter fit = nullptr;
        for (kbObj fn = kbUtlGetFirstObj(comp, KB_KIND_FUNCTION, &fit); fn;
             fn = kbUtlGetNextObj(&fit)) {
            kbIter sit = nullptr;
            kbObj symbol = kbUtlGetFirstObj(fn, KB_KIND_SYMBOL, &sit);
            if (symbol) {
                CheckName("symbol", kbObjObtSymTag(symbol));
                kbIter dit = nullptr;
                for (kbObj def = kbUtlGetFirstObj(symbol, KB_KIND_PINDEF, &dit); def;
                     def = kbUtlGetNextObj(&dit))
                    CheckName("pin definition", kpbGetName(def));
            }
            kbIter pit = nullptr;
            for (kbObj pin = kbUtlGetFirstObj(fn, KB_KIND_PIN, &pit); pin;
                 pin = kbUtlGetNextObj(&pit))
                FUZZ_CHECK(kbUtlFGet(pin, KB_KIND_COMPONENT) == comp,
                           "a function names a pin of another component");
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

// What a read board holds, as plain data (attributes are not visible here).
struct BoardText {
    std::string text;  // one line per object, in the board's order
    bool operator==(const BoardText &o) const { return text == o.text; }
};

std::string Opt(const char *s) {
    return s ? fuzz::QuoteField(s) : std::string("-");
}

// The board written as a design: what it holds, in its own order (components
// sorted by name), every name quoted. Reading it gives the same text again.
std::string WriteBoard(kbObj board) {
    std::string out = "design " + Opt(kpbGetName(board)) + "\n";
    std::string symbols, comps;
    std::set<kbObj> seen;
    kbObj *array = nullptr;
    int word = 0, count = 0;
    if (!kbUtlGetSortedObjArray(board, &array, &word, &count, ByName, KB_KIND_COMPONENT))
        return out;
    for (int i = 0; i < count; ++i) {
        kbObj comp = array[i];
        comps += "component " + Opt(kpbGetName(comp)) + " " + Opt(kpbGetDevType(comp)) + " " +
                 Opt(kpbGetName(kpbGet(comp, KB_KIND_GROUPING))) + "\n";
        kbIter it = nullptr;
        for (kbObj pin = kbUtlGetFirstObj(comp, KB_KIND_PIN, &it); pin;
             pin = kbUtlGetNextObj(&it)) {
            comps +=
                "  pin " + Opt(kpbGetName(pin)) + " " + Opt(kpbGetName(kpbGet(pin, KB_KIND_NET)));
            if (kpbIsSignal(pin)) comps += " signal";
            if (kpbIsNotCon(pin)) comps += " nc";
            comps += "\n";
        }
        kbIter fit = nullptr;
        for (kbObj fn = kbUtlGetFirstObj(comp, KB_KIND_FUNCTION, &fit); fn;
             fn = kbUtlGetNextObj(&fit)) {
            kbIter sit = nullptr;
            kbObj symbol = kbUtlGetFirstObj(fn, KB_KIND_SYMBOL, &sit);
            comps += "  function " + Opt(symbol ? kbObjObtSymTag(symbol) : nullptr);
            kbIter pit = nullptr;
            for (kbObj pin = kbUtlGetFirstObj(fn, KB_KIND_PIN, &pit); pin;
                 pin = kbUtlGetNextObj(&pit))
                comps += " " + Opt(kpbGetName(pin));
            comps += "\n";
            if (symbol && seen.insert(symbol).second) {
                symbols += "symbol " + Opt(kbObjObtSymTag(symbol)) + "\n";
                kbIter dit = nullptr;
                for (kbObj def = kbUtlGetFirstObj(symbol, KB_KIND_PINDEF, &dit); def;
                     def = kbUtlGetNextObj(&dit))
                    symbols += "  pindef " + Opt(kpbGetName(def)) + "\n";
            }
        }
    }
    kbUtlFreeArray(array);
    return out + symbols + comps;
}

// Reads text into a new view; the text is a copy that is freed as soon as the
// reader returns, so that a board keeping pointers into it is caught.
struct Reading {
    int ok = 0;
    std::string board;  // WriteBoard of the result
    std::vector<std::string> messages;
};

Reading ReadText(const std::string &text) {
    Reading r;
    fuzz::Messages().clear();
    ToolkitView view;
    view.m_pConsoleMsgFunc = reinterpret_cast<void *>(fuzz::CollectMessage);
    FUZZ_CHECK(view.Init(kDesign, fuzz::ScratchDir().c_str(), nullptr),
               "a view does not initialise");
    FUZZ_CHECK(view.CreateBoard(kDesign), "no board");
    kbObj before = view.GetBoardID();
    fuzz::Messages().clear();
    char *copy = new char[text.size() + 1];
    memcpy(copy, text.c_str(), text.size() + 1);
    r.ok = tlk::ReadDesignText(&view, copy, kTextName);
    delete[] copy;
    if (r.ok) {
        r.board = WriteBoard(view.GetBoardID());
    } else {
        // Nothing changed: the empty board stays.
        FUZZ_CHECK(view.GetBoardID() == before, "a failed reading replaced the board");
        FUZZ_CHECK(ComponentCount(before) == 0, "a failed reading left components on the board");
    }
    r.messages = fuzz::Messages();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    bool hasNul = text.find('\0') != std::string::npos;
    fuzz::ResetToolkit();
    const std::string &dir = fuzz::ScratchDir();

    ToolkitView view;
    view.m_pConsoleMsgFunc = reinterpret_cast<void *>(fuzz::CollectMessage);
    FUZZ_CHECK(view.Init(kDesign, dir.c_str(), nullptr), "a view does not initialise");
    FUZZ_CHECK(view.CreateBoard(kDesign), "no board");
    fuzz::Messages().clear();

    // The text reader sees the text up to a NUL byte; the file reader (of a
    // design in a session, as a host's run reads it) sees every byte.
    std::string file = dir + "/" + kDesign + ".design";
    fuzz::WriteFile(file, text);
    SSession session(dir.c_str());
    CTlkCmsInt cms;
    Darvel2ToolkitConverter converter;
    int ok = converter.Darvel2ToolkitNew(&view, &cms, &session);
    kbObj board = view.GetBoardID();
    if (!ok) {
        fuzz::CheckMessages(file, fuzz::CountLines(text));
        if (board)
            FUZZ_CHECK(ComponentCount(board) == 0, "a failed reading left components on the board");
    } else {
        FUZZ_CHECK(board != nullptr, "a successful reading without board");
        CheckBoard(board);
    }
    std::string fromFile = ok ? WriteBoard(board) : std::string();

    if (!hasNul) {
        // The same text through the reader of texts: the same result, with the
        // same messages but for the file name.
        size_t prefix = file.size();
        std::vector<std::string> fileMessages = fuzz::Messages();
        Reading t = ReadText(text);
        FUZZ_CHECK(t.ok == ok, "the text and the file reader disagree", text.c_str());
        FUZZ_CHECK(t.board == fromFile, "the text and the file reader read different boards",
                   text.c_str());
        FUZZ_CHECK(t.messages.size() == fileMessages.size(),
                   "the text and the file reader report differently");
        for (size_t i = 0; i < t.messages.size(); ++i)
            FUZZ_CHECK(
                t.messages[i].compare(0, strlen(kTextName), kTextName) == 0 &&
                    t.messages[i].substr(strlen(kTextName)) == fileMessages[i].substr(prefix),
                "the text and the file reader report differently", t.messages[i].c_str());
        if (!ok) {
            fuzz::Messages() = t.messages;
            fuzz::CheckMessages(kTextName, fuzz::CountLines(text));
        }
    }
    // A KiCad netlist may hold what the native format cannot say (pin
    // definitions without name): only native designs are written back.
    if (!ok || IsSExpression(text)) return 0;

    // What was read, written back, reads as the same board.
    Reading again = ReadText(fromFile);
    if (!again.ok) {
        std::string detail = fromFile + (again.messages.empty() ? "" : again.messages[0]);
        fuzz::Fail("again.ok", "the board written back does not read", detail.c_str());
    }
    FUZZ_CHECK(again.board == fromFile, "the board written back reads differently",
               fromFile.c_str());
    return 0;
}
