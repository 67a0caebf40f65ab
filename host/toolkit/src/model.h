// The board object model behind the handles of toolkit.h, and the toolkit's
// process-wide state. Internal to the toolkit library.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cms/cms.h"
#include "index.h"
#include "names.h"
#include "toolkit/toolkit.h"

// The board itself is an object too (a kind of its own, outside the kinds the
// netlister names).
enum { KB_KIND_BOARD = 1 };

// Every object starts with its kind and name; the kind says which of the
// structures below it is. bits holds small fields of some kinds (a pin's
// flags), so that the header has no padding.
struct kbObjST {
    explicit kbObjST(int k) : kind(k) {}
    int32_t kind;
    uint32_t bits = 0;
    const char *name = nullptr;  // null: no name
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
// released together with the board. An object that the sorts read is placed
// within one cache line when it fits in one, so that a query of it reads one
// line.
class Arena {
public:
    static constexpr size_t kLine = 64;
    // Aligned for any object of the board; oneLine: within one cache line
    // when it fits in one (for objects that the sorts read).
    void *Alloc(size_t bytes, bool oneLine = false);
    const char *Dup(OptText text);
    template <class T> T *New(bool oneLine = false) {
        static_assert(std::is_trivially_destructible<T>::value,
                      "board objects are never destroyed one by one");
        return new (Alloc(sizeof(T), oneLine)) T();
    }
    size_t Bytes() const { return m_nBytes; }

private:
    char *Chunk(size_t bytes);
    std::vector<std::unique_ptr<char, BlockFree>> m_chunks;
    char *m_pFree = nullptr;
    size_t m_nLeft = 0;
    size_t m_nBytes = 0;
    size_t m_nChunk = 256 * 1024;  // the size of the next chunk: it grows with the board
};

// The objects of one list followed by a null entry, so that the iteration
// state of kbUtlGetFirstObj/kbUtlGetNextObj is one pointer into the list. The
// entries live in the board's arena; a list must not change while it is walked.
class ObjList {
public:
    void Add(Arena &arena, kbObj o);
    // Add for a list that owns its block (a board's lists of all its nets,
    // components, ...): a longer block replaces the old one, which is freed,
    // so that a long list leaves no shorter copies behind. Such a list is
    // given back with FreeOwned.
    void AddOwned(kbObj o);
    void FreeOwned();
    // The list becomes exactly items[0..n) (a reader that knows a list whole
    // gives it in one block, without room to grow).
    void Assign(Arena &arena, const kbObj *items, size_t n);
    kbObj *Begin() { return m_pItems ? m_pItems : &s_end; }
    size_t Size() const { return m_nSize; }
    kbObj At(size_t i) const { return m_pItems[i]; }

private:
    static kbObj s_end;
    kbObj *m_pItems = nullptr;
    uint32_t m_nSize = 0;
    uint32_t m_nCap = 0;  // entries the block holds, the null one included
};

struct Attr {
    const char *name;
    const char *value;
};

// The attributes of a component or pin definition.
struct Attrs {
    Attr *items = nullptr;  // in the arena
    uint32_t size = 0, cap = 0;
    const char *Value(const char *attrName) const;
    const char *Value(std::string_view attrName) const;
};

struct Component;
struct Symbol;

struct Grouping : kbObjST {
    Grouping() : kbObjST(KB_KIND_GROUPING) {}
};

// A net with its name in the same block: comparing pins by net name reads
// the pin's line and the net's line. Its bits are its rule set: 0 none, else
// the number of the rule set's name in ProcessState::ruleSets, plus 1.
struct Net : kbObjST {
    Net() : kbObjST(KB_KIND_NET) {}
};

// A pin is half a cache line: the sort of a million pins reads each pin with
// one line. Its flags are two 16-bit values in bits; a pin whose flags do not
// fit there (only the builder makes one) is a WidePin and says so in bits.
struct Pin : kbObjST {
    Pin() : kbObjST(KB_KIND_PIN) {}
    Component *component = nullptr;
    Net *net = nullptr;

    static const uint32_t kWide = 0x80008000u;
    static bool Fits(int signal, int notCon) {
        return signal > INT16_MIN && signal <= INT16_MAX && notCon > INT16_MIN &&
               notCon <= INT16_MAX;
    }
    int Signal() const;
    int NotCon() const;
};
static_assert(sizeof(void *) != 8 || sizeof(Pin) == 32, "a pin is half a cache line");

struct WidePin : Pin {
    int signal = 0;
    int notCon = 0;
};

inline int Pin::Signal() const {
    return bits == kWide ? static_cast<const WidePin *>(this)->signal
                         : (int)(int16_t)(bits & 0xffffu);
}
inline int Pin::NotCon() const {
    return bits == kWide ? static_cast<const WidePin *>(this)->notCon : (int)(int16_t)(bits >> 16);
}

struct PinDef : kbObjST {
    PinDef() : kbObjST(KB_KIND_PINDEF) {}
    Symbol *symbol = nullptr;
    Attrs attrs;
};

struct Symbol : kbObjST {  // its name is its tag
    Symbol() : kbObjST(KB_KIND_SYMBOL) {}
    ObjList pinDefs;
};

struct Function : kbObjST {
    Function() : kbObjST(KB_KIND_FUNCTION) {}
    Component *component = nullptr;
    kbObj symbol[2] = {nullptr, nullptr};  // the symbol as a list of one (or none)
    ObjList pins;
};

// What the sorts of components and pins do not read.
struct ComponentLists {
    ObjList pins;
    ObjList functions;
    Attrs attrs;
};

// A component keeps what its comparisons read (kind, name, device type,
// grouping) in one line with its name's text; the rest is in its lists.
struct Component : kbObjST {
    Component() : kbObjST(KB_KIND_COMPONENT) {}
    const char *devType = nullptr;
    Grouping *grouping = nullptr;
    ComponentLists *lists = nullptr;
};

// A board owns all its objects; their addresses stay fixed for its life.
struct Board : kbObjST {
    Board() : kbObjST(KB_KIND_BOARD) {}
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Arena arena;
    Arena pinArena;   // the pins apart, two to a line
    NameArena names;  // nets, components, groupings and shared texts, with their names' ranks
    ObjList nets, groupings, components, symbols;  // owning their blocks
    size_t pinCount = 0;                           // the pins of the listed components
    NameIndex<Net *> netByName;                    // of the named nets, unless dropped
    bool netIndexDropped = false;
    NameIndex<Grouping *> groupingByName;
    NameIndex<const char *> texts;  // shared copies of repeated texts (pin names, device types)

    // The net of that name; null: none.
    Net *FindNet(std::string_view netName);
    // Gives back the memory of the index of nets by name (a board read whole
    // seldom needs it again); the next lookup makes it anew.
    void DropNetIndex();
    // The net or grouping of that name, made on first use.
    Net *NetNamed(std::string_view netName) {
        return NetNamed(netName, NameIndex<Net *>::HashOf(netName));
    }
    Net *NetNamed(std::string_view netName, uint64_t hash);  // hash: NameIndex's of netName
    Grouping *GroupingNamed(std::string_view groupingName);
    Net *NewNet(OptText netName);
    Symbol *NewSymbol(OptText tag, bool listed = true);
    PinDef *NewPinDef(Symbol *symbol, OptText pinDefName);
    Component *NewComponent(OptText componentName, OptText devType, Grouping *grouping,
                            bool listed = true);
    // listed false: the caller gives the component its pin list (ObjList::Assign).
    Pin *NewPin(Component *component, OptText pinName, Net *net, int signal, int notCon,
                bool listed = true);
    Function *NewFunction(Component *component, Symbol *symbol, bool listed = true);
    void AddFunctionPin(Function *function, Pin *pin);
    void SetAttr(Attrs &attrs, OptText attrName, OptText value);  // value absent: removed
    // One copy of each text, shared by every object that names it.
    const char *SharedText(OptText text);

private:
    void MakeNetIndex();
};

// A new object of the board followed by its name (null: none), in one block
// of the names' arena, within one line when it fits.
template <class T> T *NewNamed(NameArena &names, OptText text) {
    static_assert(std::is_trivially_destructible<T>::value,
                  "board objects are never destroyed one by one");
    const char *copy;
    T *object = new (names.Block(sizeof(T), text.data, text.size, &copy)) T();
    object->name = copy;
    return object;
}

// The attributes of a component or pin definition; null for other objects.
Attrs *AttrsOf(kbObj object);

// Reading ahead of a caller that walks the last sorted array (model.cpp).
void StartWalk(const Board *board, kbObj *array, size_t n, int kind);
void WalkTo(kbObj object);
void ForgetWalk();
void ForgetWalkOf(const kbObj *array);

// The owner kind of the attributes an object carries (17 for pin definitions).
int AttrOwnerKind(int objectKind);

// ---- process-wide state ----

struct StagedFile {
    std::string target;  // absolute
    std::string temp;    // absolute, in the target's directory
    std::string root;    // the output directory (before the directory mode)
    std::string shown;   // the target as the user gave its directory
    std::string shownRoot;
};

struct OpenFault {
    std::string part1, part2;  // empty with any*: matches every part
    bool anyPart1, anyPart2;
    std::string redirect;  // empty: the open fails
};

struct ProcessState {
    bool dirModeOn = false;
    std::string dirMode;
    std::string outputOverride;
    std::string baseDir;
    bool staged = false;
    std::vector<StagedFile> stagedFiles;
    std::vector<std::string> madeDirs;  // made for staged files, in order
    std::vector<std::string> opened;
    // Files opened since the directory mode began: a second "w" open of one
    // of them appends (devices of one type in two groupings share a file).
    std::vector<std::pair<std::string, std::string>> dirModeFiles;  // target, where written
    TlkConsoleMsgFunc defaultConsole = nullptr;
    std::string defaultErrorFile;
    std::vector<OpenFault> openFaults;
    std::set<int> failSortedKinds;
    int openCount = 0;
    // Attribute registry: (owner kind, name) of each id, for the process's life.
    std::vector<std::pair<int, std::string>> attrNames;
    // The names of the rule sets constraints assigned to nets, each once, for
    // the process's life (a few): ruleSets[k] is the name numbered k + 1.
    std::map<std::string, uint32_t> ruleSetNumbers;
    std::vector<const char *> ruleSets;
};

ProcessState &State();

// ---- journal ----
void Journal(std::string entry);
// "name(arg,arg,...)" with null texts shown as "(null)".
std::string Call(const char *name, std::initializer_list<const char *> args);

// ---- progress (control.h) ----
void Progress(const char *what, long long count, const char *unit);

// ---- reports ----
// Through the view's channel (its error file and console callback; the default
// channel when it has neither); view null: the default channel.
void Report(ToolkitView *view, const std::string &message);
// Through a channel taken from a view earlier (both empty: the default one).
void ReportTo(TlkConsoleMsgFunc console, const std::string &errorFile, const std::string &message);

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
    std::unordered_map<int, std::string> texts;  // text tokens that have a value
    int width = 80;                              // token 22
    int flag73 = 1;
    int flag74 = 1;
    int table17 = 0;
    std::string outputDir;  // empty: the design path
    std::string designPath;
    ToolkitView *view = nullptr;  // whose channel reports the configuration's errors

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
    CCmsConstraints constraints;  // what the last good LoadCns read
    bool backAnno = true;
};

namespace tlk {
// The text of a file in memory of its own, whose pages a reader gives back
// as it passes them, so that a large file and what is read from it are not
// both whole in memory.
class FileText {
public:
    FileText() = default;
    FileText(const FileText &) = delete;
    FileText &operator=(const FileText &) = delete;
    ~FileText();
    // As ReadWholeFile (the same path resolution and reasons in error).
    bool Load(const std::string &path, std::string &error);
    std::string_view Text() const { return m_text; }
    // The text before upTo is no longer read: its whole pages go back to the
    // system (in steps of a megabyte or more).
    void ReleaseBefore(const char *upTo);
    // Whether ReleaseBefore(upTo) would give back anything.
    bool Due(const char *upTo) const {
        return m_map && upTo >= m_released && upTo <= m_map + m_mapSize &&
               (size_t)(upTo - m_released) >= kStep + kPage;
    }
    static constexpr size_t kPage = 4096, kStep = 1024 * 1024;

private:
    char *m_map = nullptr;  // null: the text is in m_copy
    size_t m_mapSize = 0;
    char *m_released = nullptr;  // the pages before it are given back
    std::string m_copy;
    std::string_view m_text;
};

// Reads the design text into a new board. Null: the errors were reported
// through the view's channel. fileName is the name used in the messages.
// source (when given) holds text, and the reader gives back what it has
// passed.
std::unique_ptr<Board> ReadDesign(ToolkitView *view, std::string_view text,
                                  const std::string &fileName, FileText *source = nullptr);
// Reads configuration text into cfg (changed only when the text is good).
bool ReadConfig(ToolkitView *view, kbCfgInfoST &cfg, std::string_view text,
                const std::string &fileName);
// Applies the constraint assignments to the nets of the board that exist.
void ApplyConstraints(Board &board, const CCmsConstraints &constraints);
}  // namespace tlk
