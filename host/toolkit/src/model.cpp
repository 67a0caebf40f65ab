// The board object model: construction, the per-object queries, iteration,
// sorted arrays and attribute ids.
#include "model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tlk {

// ---- texts ----

const char *Arena::Dup(std::string_view text) {
    static const size_t kChunk = 64 * 1024;
    size_t need = text.size() + 1;
    if (need > m_nLeft) {
        size_t size = need > kChunk / 4 ? need : kChunk;
        m_chunks.emplace_back(new char[size]);
        char *chunk = m_chunks.back().get();
        if (size != kChunk) {   // an own chunk for a long text; the free tail stays
            std::memcpy(chunk, text.data(), text.size());
            chunk[text.size()] = '\0';
            return chunk;
        }
        m_pFree = chunk;
        m_nLeft = size;
    }
    char *p = m_pFree;
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    m_pFree += need;
    m_nLeft -= need;
    return p;
}

const char *AttrObj::AttrValue(const char *attrName) const {
    for (const Attr &a : attrs)
        if (std::strcmp(a.name, attrName) == 0)
            return a.value;
    return nullptr;
}

int AttrOwnerKind(int objectKind) {
    return objectKind == KB_KIND_PINDEF ? KB_KIND_PINDEF_ATTR_OWNER : objectKind;
}

// ---- construction ----

Net *Board::NewNet(const char *netName) {
    netStore.emplace_back();
    Net *n = &netStore.back();
    n->name = arena.Dup(netName);
    nets.Add(n);
    return n;
}

Net *Board::NetNamed(std::string_view netName) {
    auto it = netByName.find(netName);
    if (it != netByName.end())
        return it->second;
    netStore.emplace_back();
    Net *n = &netStore.back();
    n->name = arena.Dup(netName);
    nets.Add(n);
    netByName.emplace(std::string_view(n->name, netName.size()), n);
    return n;
}

Grouping *Board::GroupingNamed(std::string_view groupingName) {
    auto it = groupingByName.find(groupingName);
    if (it != groupingByName.end())
        return it->second;
    groupingStore.emplace_back();
    Grouping *g = &groupingStore.back();
    g->name = arena.Dup(groupingName);
    groupings.Add(g);
    groupingByName.emplace(std::string_view(g->name, groupingName.size()), g);
    return g;
}

Symbol *Board::NewSymbol(const char *tag) {
    symbolStore.emplace_back();
    Symbol *s = &symbolStore.back();
    s->name = arena.Dup(tag);
    symbols.Add(s);
    return s;
}

PinDef *Board::NewPinDef(Symbol *symbol, const char *pinDefName) {
    pinDefStore.emplace_back();
    PinDef *d = &pinDefStore.back();
    d->name = arena.Dup(pinDefName);
    d->symbol = symbol;
    symbol->pinDefs.Add(d);
    return d;
}

Component *Board::NewComponent(const char *componentName, const char *devType, Grouping *grouping) {
    componentStore.emplace_back();
    Component *c = &componentStore.back();
    c->name = arena.Dup(componentName);
    c->devType = arena.Dup(devType);
    c->grouping = grouping;
    components.Add(c);
    return c;
}

Pin *Board::NewPin(Component *component, const char *pinName, Net *net, int signal, int notCon) {
    pinStore.emplace_back();
    Pin *p = &pinStore.back();
    p->name = arena.Dup(pinName);
    p->component = component;
    p->net = net;
    p->signal = signal;
    p->notCon = notCon;
    component->pins.Add(p);
    pins.Add(p);
    if (net)
        net->pins.Add(p);
    return p;
}

Function *Board::NewFunction(Component *component, Symbol *symbol) {
    functionStore.emplace_back();
    Function *f = &functionStore.back();
    f->component = component;
    f->symbol[0] = symbol;
    component->functions.Add(f);
    return f;
}

void Board::AddFunctionPin(Function *function, Pin *pin) {
    function->pins.Add(pin);
}

void Board::SetAttr(AttrObj *object, const char *attrName, const char *value) {
    for (auto it = object->attrs.begin(); it != object->attrs.end(); ++it) {
        if (std::strcmp(it->name, attrName) == 0) {
            if (value)
                it->value = arena.Dup(value);
            else
                object->attrs.erase(it);
            return;
        }
    }
    if (value)
        object->attrs.push_back(Attr{arena.Dup(attrName), arena.Dup(value)});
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
        case KB_KIND_PIN: return b->pins.Begin();
        case KB_KIND_SYMBOL: return b->symbols.Begin();
        case KB_KIND_GROUPING: return b->groupings.Begin();
        default: return nullptr;
        }
    }
    case KB_KIND_NET:
        return kind == KB_KIND_PIN ? static_cast<Net *>(object)->pins.Begin() : nullptr;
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

// A sort that keeps equal elements in their order and stays within the array
// whatever the comparison answers: bottom-up merging through one buffer.
void MergeSort(kbObj *a, size_t n, int (*cmp)(const void *, const void *), kbObj *tmp) {
    kbObj *src = a, *dst = tmp;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = lo + width < n ? lo + width : n;
            size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                dst[k++] = cmp(&src[j], &src[i]) < 0 ? src[j++] : src[i++];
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
    ObjList *list;
    switch (kind) {
    case KB_KIND_NET: list = &b->nets; break;
    case KB_KIND_COMPONENT: list = &b->components; break;
    case KB_KIND_PIN: list = &b->pins; break;
    case KB_KIND_SYMBOL: list = &b->symbols; break;
    default: return 0;
    }
    size_t n = list->Size();
    if (n > (size_t)0x7fffffff || n > SIZE_MAX / sizeof(kbObj) / 2 - 1)
        return 0;
    // One block: the array (never empty, so that a board without objects still
    // gets an array to release), and the merge buffer behind it while sorting.
    kbObj *out = static_cast<kbObj *>(std::malloc((n + 1) * sizeof(kbObj)));
    kbObj *tmp = n > 1 ? static_cast<kbObj *>(std::malloc(n * sizeof(kbObj))) : nullptr;
    if (!out || (n > 1 && !tmp)) {
        std::free(out);
        std::free(tmp);
        return 0;
    }
    if (n)
        std::memcpy(out, list->Begin(), n * sizeof(kbObj));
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
