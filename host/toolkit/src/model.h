// The board object model behind the handles of toolkit.h, and the toolkit's
// process-wide state. Internal to the toolkit library.
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cms/cms.h"
#include "toolkit/toolkit.h"

// The board itself is an object too (a kind of its own, outside the kinds the
// netlister names).
enum { KB_KIND_BOARD = 1 };

// Every object starts with its kind and name; the kind says which of the
// structures below it is.
struct kbObjST {
    explicit kbObjST(int k) : kind(k) {}
    int kind;
    const char *name = nullptr;   // null: no name
};

namespace tlk {

// The objects of one list followed by a null entry, so that the iteration
// state of kbUtlGetFirstObj/kbUtlGetNextObj is one pointer into the list. A
// list must not change while it is walked.
class ObjList {
public:
    ObjList() : m_items(1, nullptr) {}
    void Add(kbObj o) {
        m_items.back() = o;
        m_items.push_back(nullptr);
    }
    kbObj *Begin() { return m_items.data(); }
    size_t Size() const { return m_items.size() - 1; }
    kbObj At(size_t i) const { return m_items[i]; }

private:
    std::vector<kbObj> m_items;
};

// Copies of the board's texts, kept in large chunks for the board's life.
class Arena {
public:
    const char *Dup(std::string_view text);
    const char *Dup(const char *text) { return text ? Dup(std::string_view(text)) : nullptr; }

private:
    std::vector<std::unique_ptr<char[]>> m_chunks;
    char *m_pFree = nullptr;
    size_t m_nLeft = 0;
};

struct Attr {
    const char *name;
    const char *value;
};

struct AttrObj : kbObjST {
    using kbObjST::kbObjST;
    std::vector<Attr> attrs;
    const char *AttrValue(const char *attrName) const;
};

struct Component;
struct Symbol;

struct Grouping : kbObjST {
    Grouping() : kbObjST(KB_KIND_GROUPING) {}
};

struct Net : kbObjST {
    Net() : kbObjST(KB_KIND_NET) {}
    ObjList pins;
    const char *ruleSet = nullptr;   // assigned by the constraints; null: none
};

struct Pin : kbObjST {
    Pin() : kbObjST(KB_KIND_PIN) {}
    Component *component = nullptr;
    Net *net = nullptr;
    int signal = 0;
    int notCon = 0;
};

struct PinDef : AttrObj {
    PinDef() : AttrObj(KB_KIND_PINDEF) {}
    Symbol *symbol = nullptr;
};

struct Symbol : kbObjST {          // its name is its tag
    Symbol() : kbObjST(KB_KIND_SYMBOL) {}
    ObjList pinDefs;
};

struct Function : kbObjST {
    Function() : kbObjST(KB_KIND_FUNCTION) {}
    Component *component = nullptr;
    kbObj symbol[2] = {nullptr, nullptr};   // the symbol as a list of one (or none)
    ObjList pins;
};

struct Component : AttrObj {
    Component() : AttrObj(KB_KIND_COMPONENT) {}
    const char *devType = nullptr;
    Grouping *grouping = nullptr;
    ObjList pins;
    ObjList functions;
};

// A board owns all its objects; their addresses stay fixed for its life.
struct Board : kbObjST {
    Board() : kbObjST(KB_KIND_BOARD) {}
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Arena arena;
    std::deque<Net> netStore;
    std::deque<Grouping> groupingStore;
    std::deque<Component> componentStore;
    std::deque<Pin> pinStore;
    std::deque<Function> functionStore;
    std::deque<Symbol> symbolStore;
    std::deque<PinDef> pinDefStore;
    ObjList nets, groupings, components, pins, symbols;
    std::unordered_map<std::string_view, Net *> netByName;
    std::unordered_map<std::string_view, Grouping *> groupingByName;

    // The net or grouping of that name, made on first use.
    Net *NetNamed(std::string_view netName);
    Grouping *GroupingNamed(std::string_view groupingName);
    Net *NewNet(const char *netName);   // null: a net without name
    Symbol *NewSymbol(const char *tag);
    PinDef *NewPinDef(Symbol *symbol, const char *pinDefName);
    Component *NewComponent(const char *componentName, const char *devType, Grouping *grouping);
    Pin *NewPin(Component *component, const char *pinName, Net *net, int signal, int notCon);
    Function *NewFunction(Component *component, Symbol *symbol);
    void AddFunctionPin(Function *function, Pin *pin);
    void SetAttr(AttrObj *object, const char *attrName, const char *value);
};

// The owner kind of the attributes an object carries (17 for pin definitions).
int AttrOwnerKind(int objectKind);

// ---- process-wide state ----

struct StagedFile {
    std::string target;
    std::string temp;
};

struct OpenFault {
    std::string part1, part2;   // empty with any*: matches every part
    bool anyPart1, anyPart2;
    std::string redirect;       // empty: the open fails
};

struct ProcessState {
    bool dirModeOn = false;
    std::string dirMode;
    std::string outputOverride;
    std::string baseDir;
    bool staged = false;
    std::vector<StagedFile> stagedFiles;
    std::vector<std::string> madeDirs;   // made for staged files, in order
    std::vector<std::string> opened;
    // Files opened since the directory mode began: a second "w" open of one
    // of them appends (devices of one type in two groupings share a file).
    std::vector<std::pair<std::string, std::string>> dirModeFiles;   // target, where written
    TlkConsoleMsgFunc defaultConsole = nullptr;
    std::string defaultErrorFile;
    std::vector<OpenFault> openFaults;
    std::set<int> failSortedKinds;
    int openCount = 0;
    // Attribute registry: (owner kind, name) of each id, for the process's life.
    std::vector<std::pair<int, std::string>> attrNames;
};

ProcessState &State();

// ---- journal ----
void Journal(std::string entry);
// "name(arg,arg,...)" with null texts shown as "(null)".
std::string Call(const char *name, std::initializer_list<const char *> args);

// ---- reports ----
// Through the view's channel (its error file and console callback; the default
// channel when it has neither); view null: the default channel.
void Report(ToolkitView *view, const std::string &message);

// ---- paths ----
// A path for the system: backslashes become slashes.
std::string SysPath(const char *path);
std::string SysPath(const std::string &path);
// SysPath of a path, and a relative one joined to the base directory when one
// is set (control.h).
std::string ResolvePath(const std::string &path);

}  // namespace tlk

// The board configuration of a view.
struct kbCfgInfoST {
    std::unordered_map<int, std::string> texts;   // text tokens that have a value
    int width = 80;                                 // token 22
    int flag73 = 1;
    int flag74 = 1;
    int table17 = 0;
    std::string outputDir;    // empty: the design path
    std::string designPath;
    ToolkitView *view = nullptr;   // whose channel reports the configuration's errors

    void SetDefaults();
};

// The toolkit's own state of a view.
struct ToolkitView::Impl {
    bool initialised = false;
    std::string designName;
    CString designPath;
    std::unique_ptr<kbCfgInfoST> cfg;
    std::unique_ptr<tlk::Board> board;
    std::string errorFile;
    int backAnnoMode = 1;
};

struct CTlkCmsInt::Impl {
    CCmsConstraints constraints;   // what the last good LoadCns read
    bool backAnno = true;
};

namespace tlk {
// Reads the design text into a new board. Null: the errors were reported
// through the view's channel. fileName is the name used in the messages.
std::unique_ptr<Board> ReadDesign(ToolkitView *view, std::string_view text, const std::string &fileName);
// Reads configuration text into cfg (changed only when the text is good).
bool ReadConfig(ToolkitView *view, kbCfgInfoST &cfg, std::string_view text, const std::string &fileName);
// Applies the constraint assignments to the nets of the board that exist.
void ApplyConstraints(Board &board, const CCmsConstraints &constraints);
}  // namespace tlk
