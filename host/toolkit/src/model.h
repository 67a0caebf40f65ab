// The board object model behind the handles of toolkit.h, and the toolkit's
// process-wide state. Internal to the toolkit library.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cms/cms.h"
#include "index.h"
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

// A text that may be absent (data null), as the board's constructors take it.
struct OptText {
    const char *data = nullptr;
    size_t size = 0;
    OptText() = default;
    OptText(const char *text) : data(text), size(text ? std::strlen(text) : 0) {}
    OptText(std::string_view text) : data(text.data() ? text.data() : ""), size(text.size()) {}
};

// The board's memory: its objects, their texts and lists, in large chunks
// released together with the board. Objects are placed in the order they are
// made, each followed by its name, so that what one query reads lies close
// together.
class Arena {
public:
    void *Alloc(size_t bytes);   // aligned for any object of the board
    const char *Dup(OptText text);
    template <class T>
    T *New() {
        static_assert(std::is_trivially_destructible<T>::value, "board objects are never destroyed one by one");
        return new (Alloc(sizeof(T))) T();
    }

private:
    std::vector<std::unique_ptr<char[]>> m_chunks;
    char *m_pFree = nullptr;
    size_t m_nLeft = 0;
};

// The objects of one list followed by a null entry, so that the iteration
// state of kbUtlGetFirstObj/kbUtlGetNextObj is one pointer into the list. The
// entries live in the board's arena; a list must not change while it is walked.
class ObjList {
public:
    void Add(Arena &arena, kbObj o);
    kbObj *Begin() { return m_pItems ? m_pItems : &s_end; }
    size_t Size() const { return m_nSize; }
    kbObj At(size_t i) const { return m_pItems[i]; }

private:
    static kbObj s_end;
    kbObj *m_pItems = nullptr;
    size_t m_nSize = 0;
    size_t m_nCap = 0;   // entries the block holds, the null one included
};

struct Attr {
    const char *name;
    const char *value;
};

struct AttrObj : kbObjST {
    using kbObjST::kbObjST;
    Attr *attrs = nullptr;   // in the arena
    size_t nAttrs = 0, capAttrs = 0;
    const char *AttrValue(const char *attrName) const;
};

struct Component;
struct Symbol;

struct Grouping : kbObjST {
    Grouping() : kbObjST(KB_KIND_GROUPING) {}
};

struct Net : kbObjST {
    Net() : kbObjST(KB_KIND_NET) {}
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
    Arena netArena;   // the nets apart: every comparison of pins reads them
    ObjList nets, groupings, components, symbols;
    size_t pinCount = 0;   // the pins of the listed components
    NameIndex<Net *> netByName;
    NameIndex<Grouping *> groupingByName;

    // The net or grouping of that name, made on first use.
    Net *NetNamed(std::string_view netName);
    Grouping *GroupingNamed(std::string_view groupingName);
    Net *NewNet(OptText netName);
    Symbol *NewSymbol(OptText tag, bool listed = true);
    PinDef *NewPinDef(Symbol *symbol, OptText pinDefName);
    Component *NewComponent(OptText componentName, OptText devType, Grouping *grouping, bool listed = true);
    Pin *NewPin(Component *component, OptText pinName, Net *net, int signal, int notCon);
    Function *NewFunction(Component *component, Symbol *symbol);
    void AddFunctionPin(Function *function, Pin *pin);
    void SetAttr(AttrObj *object, OptText attrName, OptText value);   // value absent: removed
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
