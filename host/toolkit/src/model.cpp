// The board object model: construction, the per-object queries, iteration,
// sorted arrays and attribute ids.
#include "model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tlk {

// ---- memory ----

void *Arena::Alloc(size_t bytes) {
    static const size_t kChunk = 256 * 1024, kAlign = alignof(std::max_align_t);
    size_t pad = (kAlign - (reinterpret_cast<uintptr_t>(m_pFree) & (kAlign - 1))) & (kAlign - 1);
    if (bytes > kChunk / 4) {   // a chunk of its own; the free tail stays
        m_chunks.emplace_back(new char[bytes + kAlign]);
        char *p = m_chunks.back().get();
        return p + ((kAlign - (reinterpret_cast<uintptr_t>(p) & (kAlign - 1))) & (kAlign - 1));
    }
    if (!m_pFree || pad + bytes > m_nLeft) {
        m_chunks.emplace_back(new char[kChunk]);
        m_pFree = m_chunks.back().get();
        m_nLeft = kChunk;
        pad = (kAlign - (reinterpret_cast<uintptr_t>(m_pFree) & (kAlign - 1))) & (kAlign - 1);
    }
    char *p = m_pFree + pad;
    m_pFree = p + bytes;
    m_nLeft -= pad + bytes;
    return p;
}

const char *Arena::Dup(OptText text) {
    if (!text.data)
        return nullptr;
    char *p;
    if (text.size + 1 <= m_nLeft) {   // texts need no alignment
        p = m_pFree;
        m_pFree += text.size + 1;
        m_nLeft -= text.size + 1;
    } else {
        p = static_cast<char *>(Alloc(text.size + 1));
    }
    std::memcpy(p, text.data, text.size);
    p[text.size] = '\0';
    return p;
}

kbObj ObjList::s_end = nullptr;

void ObjList::Add(Arena &arena, kbObj o) {
    if (m_nSize + 1 >= m_nCap) {
        size_t cap = m_nCap ? m_nCap * 2 : 4;
        kbObj *items = static_cast<kbObj *>(arena.Alloc(cap * sizeof(kbObj)));
        if (m_nSize)
            std::memcpy(items, m_pItems, m_nSize * sizeof(kbObj));
        m_pItems = items;
        m_nCap = cap;
    }
    m_pItems[m_nSize++] = o;
    m_pItems[m_nSize] = nullptr;
}

const char *AttrObj::AttrValue(const char *attrName) const {
    for (size_t i = 0; i < nAttrs; ++i)
        if (std::strcmp(attrs[i].name, attrName) == 0)
            return attrs[i].value;
    return nullptr;
}

int AttrOwnerKind(int objectKind) {
    return objectKind == KB_KIND_PINDEF ? KB_KIND_PINDEF_ATTR_OWNER : objectKind;
}

// ---- construction ----

Net *Board::NewNet(OptText netName) {
    Net *n = netArena.New<Net>();
    n->name = netArena.Dup(netName);
    nets.Add(arena, n);
    return n;
}

Net *Board::NetNamed(std::string_view netName) {
    if (Net **found = netByName.Find(netName))
        return *found;
    Net *n = NewNet(netName);
    netByName.Add(std::string_view(n->name, netName.size()), n);
    return n;
}

Grouping *Board::GroupingNamed(std::string_view groupingName) {
    if (Grouping **found = groupingByName.Find(groupingName))
        return *found;
    Grouping *g = arena.New<Grouping>();
    g->name = arena.Dup(groupingName);
    groupings.Add(arena, g);
    groupingByName.Add(std::string_view(g->name, groupingName.size()), g);
    return g;
}

Symbol *Board::NewSymbol(OptText tag, bool listed) {
    Symbol *s = arena.New<Symbol>();
    s->name = arena.Dup(tag);
    if (listed)
        symbols.Add(arena, s);
    return s;
}

PinDef *Board::NewPinDef(Symbol *symbol, OptText pinDefName) {
    PinDef *d = arena.New<PinDef>();
    d->name = arena.Dup(pinDefName);
    d->symbol = symbol;
    symbol->pinDefs.Add(arena, d);
    return d;
}

Component *Board::NewComponent(OptText componentName, OptText devType, Grouping *grouping, bool listed) {
    Component *c = arena.New<Component>();
    c->name = arena.Dup(componentName);
    c->devType = arena.Dup(devType);
    c->grouping = grouping;
    if (listed)
        components.Add(arena, c);
    return c;
}

Pin *Board::NewPin(Component *component, OptText pinName, Net *net, int signal, int notCon) {
    Pin *p = arena.New<Pin>();
    p->name = arena.Dup(pinName);
    p->component = component;
    p->net = net;
    p->signal = signal;
    p->notCon = notCon;
    component->pins.Add(arena, p);
    ++pinCount;
    return p;
}

Function *Board::NewFunction(Component *component, Symbol *symbol) {
    Function *f = arena.New<Function>();
    f->component = component;
    f->symbol[0] = symbol;
    component->functions.Add(arena, f);
    return f;
}

void Board::AddFunctionPin(Function *function, Pin *pin) { function->pins.Add(arena, pin); }

void Board::SetAttr(AttrObj *object, OptText attrName, OptText value) {
    std::string_view name(attrName.data, attrName.size);
    for (size_t i = 0; i < object->nAttrs; ++i) {
        if (name != object->attrs[i].name)
            continue;
        if (value.data) {
            object->attrs[i].value = arena.Dup(value);
        } else {
            std::memmove(object->attrs + i, object->attrs + i + 1, (object->nAttrs - i - 1) * sizeof(Attr));
            --object->nAttrs;
        }
        return;
    }
    if (!value.data)
        return;
    if (object->nAttrs == object->capAttrs) {
        size_t cap = object->capAttrs ? object->capAttrs * 2 : 2;
        Attr *a = static_cast<Attr *>(arena.Alloc(cap * sizeof(Attr)));
        if (object->nAttrs)
            std::memcpy(a, object->attrs, object->nAttrs * sizeof(Attr));
        object->attrs = a;
        object->capAttrs = cap;
    }
    object->attrs[object->nAttrs++] = Attr{arena.Dup(attrName), arena.Dup(value)};
}

// ---- process-wide state ----

ProcessState &State() {
    static ProcessState *state = new ProcessState;   // never destroyed: used until exit
    return *state;
}

std::string SysPath(const char *path) {
    std::string p = path ? path : "";
    for (char &c : p)
        if (c == '\\')
            c = '/';
    return p;
}

std::string SysPath(const std::string &path) { return SysPath(path.c_str()); }

std::string ResolvePath(const std::string &path) {
    std::string p = SysPath(path);
    const std::string &base = State().baseDir;
    if (base.empty() || (!p.empty() && p[0] == '/'))
        return p;
    std::string b = SysPath(base);
    if (p.empty())
        return b;
    return b.back() == '/' ? b + p : b + "/" + p;
}

}  // namespace tlk

using namespace tlk;

namespace {

// The list of kind below object, as kbUtlGetFirstObj walks it; null: none.
kbObj *ListOf(kbObj object, int kind) {
    switch (object->kind) {
    case KB_KIND_BOARD: {
        Board *b = static_cast<Board *>(object);
        switch (kind) {
        case KB_KIND_NET: return b->nets.Begin();
        case KB_KIND_COMPONENT: return b->components.Begin();
        case KB_KIND_SYMBOL: return b->symbols.Begin();
        case KB_KIND_GROUPING: return b->groupings.Begin();
        default: return nullptr;
        }
    }
    case KB_KIND_COMPONENT: {
        Component *c = static_cast<Component *>(object);
        if (kind == KB_KIND_PIN)
            return c->pins.Begin();
        return kind == KB_KIND_FUNCTION ? c->functions.Begin() : nullptr;
    }
    case KB_KIND_FUNCTION: {
        Function *f = static_cast<Function *>(object);
        if (kind == KB_KIND_PIN)
            return f->pins.Begin();
        return kind == KB_KIND_SYMBOL ? f->symbol : nullptr;
    }
    case KB_KIND_SYMBOL:
        return kind == KB_KIND_PINDEF ? static_cast<Symbol *>(object)->pinDefs.Begin() : nullptr;
    default:
        return nullptr;
    }
}

kbObj g_endOfList = nullptr;   // where the iteration of an empty walk stands

const size_t kAhead = 8;

// A sort that keeps equal elements in their order and stays within the array
// whatever the comparison answers: bottom-up merging through one buffer.
void MergeSort(kbObj *a, size_t n, int (*cmp)(const void *, const void *), kbObj *tmp) {
    kbObj *src = a, *dst = tmp;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = lo + width < n ? lo + width : n;
            size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, k = lo;
            // The objects the next comparisons read are fetched ahead: the
            // sort's time goes to waiting for objects, not to comparing.
            for (size_t d = 0; d < kAhead; ++d) {
                if (i + d < mid)
                    __builtin_prefetch(src[i + d]);
                if (j + d < hi)
                    __builtin_prefetch(src[j + d]);
            }
            while (i < mid && j < hi) {
                if (cmp(&src[j], &src[i]) < 0) {
                    if (j + kAhead < hi)
                        __builtin_prefetch(src[j + kAhead]);
                    dst[k++] = src[j++];
                } else {
                    if (i + kAhead < mid)
                        __builtin_prefetch(src[i + kAhead]);
                    dst[k++] = src[i++];
                }
            }
            while (i < mid)
                dst[k++] = src[i++];
            while (j < hi)
                dst[k++] = src[j++];
        }
        kbObj *t = src;
        src = dst;
        dst = t;
    }
    if (src != a)
        std::memcpy(a, src, n * sizeof(kbObj));
}

}  // namespace

// ---- objects ----

kbObj kbUtlGetFirstObj(kbObj object, int kind, kbIter *iter) {
    kbObj *list = object ? ListOf(object, kind) : nullptr;
    if (!list)
        list = &g_endOfList;
    kbObj first = *list;
    if (iter)
        *iter = first ? list + 1 : list;
    return first;
}

kbObj kbUtlGetNextObj(kbIter *iter) {
    if (!iter || !*iter)
        return nullptr;
    kbObj *at = static_cast<kbObj *>(*iter);
    kbObj next = *at;
    if (next)
        *iter = at + 1;
    return next;
}

kbObj kbUtlFGet(kbObj object, int kind) {
    if (!object)
        return nullptr;
    switch (object->kind) {
    case KB_KIND_PIN:
        if (kind == KB_KIND_COMPONENT)
            return static_cast<Pin *>(object)->component;
        return kind == KB_KIND_NET ? static_cast<Pin *>(object)->net : nullptr;
    case KB_KIND_FUNCTION:
        return kind == KB_KIND_COMPONENT ? static_cast<Function *>(object)->component : nullptr;
    case KB_KIND_PINDEF:
        return kind == KB_KIND_SYMBOL ? static_cast<PinDef *>(object)->symbol : nullptr;
    default:
        return nullptr;
    }
}

kbObj kpbGet(kbObj object, int kind) {
    if (!object)
        return nullptr;
    if (object->kind == KB_KIND_COMPONENT && kind == KB_KIND_GROUPING)
        return static_cast<Component *>(object)->grouping;
    if (object->kind == KB_KIND_PIN && kind == KB_KIND_NET)
        return static_cast<Pin *>(object)->net;
    return nullptr;
}

const char *kpbGetName(kbObj object) { return object ? object->name : nullptr; }

const char *kpbGetDevType(kbObj component) {
    if (!component || component->kind != KB_KIND_COMPONENT)
        return nullptr;
    return static_cast<Component *>(component)->devType;
}

const char *kbObjObtSymTag(kbObj symbol) {
    if (!symbol || symbol->kind != KB_KIND_SYMBOL)
        return nullptr;
    return symbol->name;
}

int kpbIsSignal(kbObj pin) {
    if (!pin || pin->kind != KB_KIND_PIN)
        return 0;
    return static_cast<Pin *>(pin)->signal;
}

int kpbIsNotCon(kbObj pin) {
    if (!pin || pin->kind != KB_KIND_PIN)
        return 0;
    return static_cast<Pin *>(pin)->notCon;
}

// ---- sorted arrays ----

int kbUtlGetSortedObjArray(kbObj board, kbObj **array, int *word, int *count,
                           int (*cmp)(const void *, const void *), int kind) {
    Journal(Call("kbUtlGetSortedObjArray", {std::to_string(kind).c_str()}));
    if (array)
        *array = nullptr;
    if (count)
        *count = 0;
    if (word)
        *word = 0;
    if (!board || board->kind != KB_KIND_BOARD || !array || !count || !cmp)
        return 0;
    if (State().failSortedKinds.count(kind))
        return 0;
    Board *b = static_cast<Board *>(board);
    ObjList *list = nullptr;
    switch (kind) {
    case KB_KIND_NET: list = &b->nets; break;
    case KB_KIND_COMPONENT: list = &b->components; break;
    case KB_KIND_PIN: break;   // the pins of every component, in component order
    case KB_KIND_SYMBOL: list = &b->symbols; break;
    default: return 0;
    }
    size_t n = list ? list->Size() : b->pinCount;
    if (n > (size_t)0x7fffffff)
        return 0;
    // The array is never empty, so that a board without objects still gets
    // an array to release.
    kbObj *out = static_cast<kbObj *>(std::malloc((n + 1) * sizeof(kbObj)));
    kbObj *tmp = n > 1 ? static_cast<kbObj *>(std::malloc(n * sizeof(kbObj))) : nullptr;
    if (!out || (n > 1 && !tmp)) {
        std::free(out);
        std::free(tmp);
        return 0;
    }
    if (list) {
        if (n)
            std::memcpy(out, list->Begin(), n * sizeof(kbObj));
    } else {
        size_t k = 0;
        for (size_t c = 0; c < b->components.Size(); ++c) {
            Component *comp = static_cast<Component *>(b->components.At(c));
            for (size_t i = 0; i < comp->pins.Size() && k < n; ++i)
                out[k++] = comp->pins.At(i);
        }
        n = k;
    }
    out[n] = nullptr;
    if (n > 1)
        MergeSort(out, n, cmp, tmp);
    std::free(tmp);
    *array = out;
    *count = (int)n;
    if (word)
        *word = (int)n;
    return 1;
}

void kbUtlFreeArray(kbObj *array) {
    Journal(Call("kbUtlFreeArray", {}));
    std::free(array);
}

// ---- attributes ----
// An attribute id is made in three steps, each of which a caller must take:
// kpbConvertObjType gives an object-type code, kbCfgGetGeneralId turns it into
// a general id of category 10, kbAlsConvertOldToNew into the id that
// kbUtlGetAttrVal takes. Codes of the wrong step are refused (0), so a caller
// that skips one gets no attribute.

namespace {
const int kObjTypeBase = 1000;
const int kGeneralBase = 21000;
}

int kpbConvertObjType(int kind, const char *name) {
    if (!name || !*name)
        return 0;
    auto &names = State().attrNames;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].first == kind && names[i].second == name)
            return kObjTypeBase + (int)i;
    if (names.size() >= 10000)
        return 0;
    names.emplace_back(kind, name);
    return kObjTypeBase + (int)names.size() - 1;
}

int kbCfgGetGeneralId(kbCfgInfoST *cfg, int category, int objType) {
    int n = (int)State().attrNames.size();
    if (!cfg || category != 10 || objType < kObjTypeBase || objType >= kObjTypeBase + n)
        return 0;
    return objType - kObjTypeBase + kGeneralBase;
}

int kbAlsConvertOldToNew(int id) {
    int n = (int)State().attrNames.size();
    if (id < kGeneralBase || id >= kGeneralBase + n)
        return 0;
    return id - kGeneralBase + 1;
}

const char *kbUtlGetAttrVal(kbObj object, int attrId) {
    if (!object || (object->kind != KB_KIND_COMPONENT && object->kind != KB_KIND_PINDEF))
        return nullptr;
    const auto &names = State().attrNames;
    if (attrId < 1 || attrId > (int)names.size())
        return nullptr;
    const auto &entry = names[attrId - 1];
    if (entry.first != AttrOwnerKind(object->kind))
        return nullptr;
    return static_cast<AttrObj *>(object)->AttrValue(entry.second.c_str());
}

// ---- natural text order ----
// Runs of digits compare by value (leading zeros aside, of any length), other
// bytes as unsigned numbers, a text that ends first comes first; texts equal
// that way are ordered by their bytes, so that only equal texts give 0.

int kbUtlStrCmp(const char *a, const char *b) {
    if (!a || !b)
        return a ? 1 : b ? -1 : 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    while (*p && *q) {
        if (digit(*p) && digit(*q)) {
            while (*p == '0')
                ++p;
            while (*q == '0')
                ++q;
            const unsigned char *ps = p, *qs = q;
            while (digit(*p))
                ++p;
            while (digit(*q))
                ++q;
            size_t lp = (size_t)(p - ps), lq = (size_t)(q - qs);
            if (lp != lq)
                return lp < lq ? -1 : 1;
            for (size_t i = 0; i < lp; ++i)
                if (ps[i] != qs[i])
                    return ps[i] < qs[i] ? -1 : 1;
            continue;
        }
        if (*p != *q)
            return *p < *q ? -1 : 1;
        ++p;
        ++q;
    }
    if (*p || *q)
        return *p ? 1 : -1;
    int c = std::strcmp(a, b);   // equal in the natural order: by bytes
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int kbUtlStrEqual(const char *a, const char *b) {
    if (!a || !b)
        return !a && !b;
    return std::strcmp(a, b) == 0;
}
