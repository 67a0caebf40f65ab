// The board object model: construction, the per-object queries, iteration,
// sorted arrays and attribute ids.
#include "model.h"
#include "sysfile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace tlk {

// ---- memory ----

void *BlockAlloc(size_t bytes) {
    void *p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

char *Arena::Chunk(size_t bytes) {
    // Chunks begin on a line, so that placement within lines holds.
    const size_t extra = kLine;
    std::unique_ptr<char, BlockFree> chunk(static_cast<char *>(BlockAlloc(bytes + extra)));
    char *p = chunk.get();
    m_chunks.push_back(std::move(chunk));
    m_nBytes += bytes + extra;
    return p + ((kLine - (reinterpret_cast<uintptr_t>(p) & (kLine - 1))) & (kLine - 1));
}

void *Arena::Alloc(size_t bytes, bool oneLine) {
    static const size_t kMaxChunk = 4 * 1024 * 1024, kAlign = 8;
    if (bytes > m_nChunk / 4)  // a chunk of its own; the free tail stays
        return Chunk(bytes);
    size_t align = kAlign;  // no object of the board needs more
    size_t pad = (align - (reinterpret_cast<uintptr_t>(m_pFree) & (align - 1))) & (align - 1);
    if (oneLine && m_pFree && bytes <= kLine) {
        size_t inLine = (reinterpret_cast<uintptr_t>(m_pFree) + pad) & (kLine - 1);
        if (inLine + bytes > kLine)  // would cross a line: start the next one
            pad += kLine - inLine;
    }
    if (!m_pFree || pad + bytes > m_nLeft) {
        m_pFree = Chunk(m_nChunk);
        m_nLeft = m_nChunk;
        pad = 0;
        if (m_nChunk < kMaxChunk) m_nChunk *= 2;
    }
    char *p = m_pFree + pad;
    m_pFree = p + bytes;
    m_nLeft -= pad + bytes;
    return p;
}

const char *Arena::Dup(OptText text) {
    if (!text.data) return nullptr;
    char *p;
    if (text.size + 1 <= m_nLeft) {  // texts need no alignment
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
        if (m_nCap > UINT32_MAX / 2) throw std::bad_alloc();
        uint32_t cap = m_nCap ? m_nCap * 2 : 4;
        kbObj *items = static_cast<kbObj *>(arena.Alloc(cap * sizeof(kbObj)));
        if (m_nSize) std::memcpy(items, m_pItems, m_nSize * sizeof(kbObj));
        m_pItems = items;
        m_nCap = cap;
    }
    m_pItems[m_nSize++] = o;
    m_pItems[m_nSize] = nullptr;
}

void ObjList::AddOwned(kbObj o) {
    if (m_nSize + 1 >= m_nCap) {
        if (m_nCap > UINT32_MAX / 2) throw std::bad_alloc();
        uint32_t cap = m_nCap ? m_nCap * 2 : 4;
        void *items = std::realloc(m_pItems, cap * sizeof(kbObj));
        if (!items) throw std::bad_alloc();
        m_pItems = static_cast<kbObj *>(items);
        m_nCap = cap;
    }
    m_pItems[m_nSize++] = o;
    m_pItems[m_nSize] = nullptr;
}

void ObjList::FreeOwned() {
    std::free(m_pItems);
    m_pItems = nullptr;
    m_nSize = m_nCap = 0;
}

void ObjList::Assign(Arena &arena, const kbObj *items, size_t n) {
    if (n == 0) {
        m_pItems = nullptr;
        m_nSize = m_nCap = 0;
        return;
    }
    if (n >= UINT32_MAX) throw std::bad_alloc();
    m_pItems = static_cast<kbObj *>(arena.Alloc((n + 1) * sizeof(kbObj)));
    std::memcpy(m_pItems, items, n * sizeof(kbObj));
    m_pItems[n] = nullptr;
    m_nSize = (uint32_t)n;
    m_nCap = (uint32_t)n + 1;
}

const char *Attrs::Value(const char *attrName) const {
    for (size_t i = 0; i < size; ++i)
        if (std::strcmp(items[i].name, attrName) == 0) return items[i].value;
    return nullptr;
}

const char *Attrs::Value(std::string_view attrName) const {
    for (size_t i = 0; i < size; ++i)
        if (attrName == items[i].name) return items[i].value;
    return nullptr;
}

Attrs *AttrsOf(kbObj object) {
    if (!object) return nullptr;
    if (object->kind == KB_KIND_COMPONENT) return &static_cast<Component *>(object)->lists->attrs;
    if (object->kind == KB_KIND_PINDEF) return &static_cast<PinDef *>(object)->attrs;
    return nullptr;
}

int AttrOwnerKind(int objectKind) {
    return objectKind == KB_KIND_PINDEF ? KB_KIND_PINDEF_ATTR_OWNER : objectKind;
}

// ---- reading ahead of a walk over the last sorted array ----
// A caller that walks the array it got from kbUtlGetSortedObjArray in order
// asks each component for its device type (the device records and the part
// list do) or each pin for its component (the net list does), and the objects
// of a sorted array lie scattered in memory. So when the object asked about
// stands at (or just after) where the walk stood, the object a few places on
// (for a pin: its net and component) is fetched while the caller works. Only
// hints: the state is atomic (the sorts' threads ask too) and a walk that does
// not fit is simply not read ahead. The array is forgotten when it is
// released, when its board goes away and when the next sort begins.

namespace {
std::atomic<kbObj *> g_walked{nullptr};
std::atomic<const Board *> g_walkedBoard{nullptr};
std::atomic<size_t> g_walkedCount{0}, g_walkAt{0};
std::atomic<int> g_walkedKind{0};
const size_t kWalkAhead = 8, kWalkSkip = 4;  // how far ahead; objects a caller may leave out
}  // namespace

void ForgetWalk() {
    g_walked.store(nullptr, std::memory_order_relaxed);
}

void StartWalk(const Board *board, kbObj *array, size_t n, int kind) {
    g_walkedBoard.store(board, std::memory_order_relaxed);
    g_walkedCount.store(n, std::memory_order_relaxed);
    g_walkedKind.store(kind, std::memory_order_relaxed);
    g_walkAt.store(0, std::memory_order_relaxed);
    g_walked.store(array, std::memory_order_release);
}

void ForgetWalkOf(const kbObj *array) {
    if (array && g_walked.load(std::memory_order_relaxed) == array) ForgetWalk();
}

void WalkTo(kbObj object) {
    kbObj *a = g_walked.load(std::memory_order_acquire);
    if (!a) return;
    const size_t n = g_walkedCount.load(std::memory_order_relaxed);
    const size_t at = g_walkAt.load(std::memory_order_relaxed);
    for (size_t k = at; k < n && k < at + kWalkSkip; ++k) {
        if (a[k] != object) continue;
        if (k + kWalkAhead < n) {
            kbObj ahead = a[k + kWalkAhead];
            if (g_walkedKind.load(std::memory_order_relaxed) == KB_KIND_PIN) {
                const Pin *pin = static_cast<const Pin *>(ahead);
                if (pin->component) TLK_PREFETCH(pin->component);
                if (pin->net) TLK_PREFETCH(pin->net);
            } else {
                TLK_PREFETCH(ahead);
            }
        }
        g_walkAt.store(k + 1, std::memory_order_relaxed);
        return;
    }
}

// ---- construction ----

Board::~Board() {
    if (g_walkedBoard.load(std::memory_order_relaxed) == this) ForgetWalk();
    nets.FreeOwned();
    groupings.FreeOwned();
    components.FreeOwned();
    symbols.FreeOwned();
}

const char *Board::SharedText(OptText text) {
    if (!text.data) return nullptr;
    std::string_view key(text.data, text.size);
    if (const char **found = texts.Find(key)) return *found;
    const char *copy;
    names.Block(0, text.data, text.size, &copy);
    texts.Add(std::string_view(copy, text.size), copy);
    return copy;
}

Net *Board::NewNet(OptText netName) {
    Net *n = NewNamed<Net>(names, netName);
    nets.AddOwned(n);
    return n;
}

void Board::DropNetIndex() {
    netByName.Release();
    netIndexDropped = true;
}

void Board::MakeNetIndex() {
    netIndexDropped = false;
    for (size_t i = 0; i < nets.Size(); ++i) {
        Net *n = static_cast<Net *>(nets.At(i));
        if (n->name) netByName.Add(n->name, n);
    }
}

Net *Board::FindNet(std::string_view netName) {
    if (netIndexDropped) MakeNetIndex();
    Net **found = netByName.Find(netName);
    return found ? *found : nullptr;
}

Net *Board::NetNamed(std::string_view netName, uint64_t hash) {
    if (netIndexDropped) MakeNetIndex();
    if (Net **found = netByName.Find(netName, hash)) return *found;
    Net *n = NewNet(netName);
    netByName.Add(std::string_view(n->name, netName.size()), n, hash);
    return n;
}

Grouping *Board::GroupingNamed(std::string_view groupingName) {
    if (Grouping **found = groupingByName.Find(groupingName)) return *found;
    Grouping *g = NewNamed<Grouping>(names, groupingName);
    groupings.AddOwned(g);
    groupingByName.Add(std::string_view(g->name, groupingName.size()), g);
    return g;
}

Symbol *Board::NewSymbol(OptText tag, bool listed) {
    Symbol *s = arena.New<Symbol>();
    s->name = arena.Dup(tag);
    if (listed) symbols.AddOwned(s);
    return s;
}

PinDef *Board::NewPinDef(Symbol *symbol, OptText pinDefName) {
    PinDef *d = arena.New<PinDef>();
    d->name = SharedText(pinDefName);
    d->symbol = symbol;
    symbol->pinDefs.Add(arena, d);
    return d;
}

Component *Board::NewComponent(OptText componentName, OptText devType, Grouping *grouping,
                               bool listed) {
    ComponentLists *lists = arena.New<ComponentLists>();
    Component *c = NewNamed<Component>(names, componentName);
    c->devType = SharedText(devType);
    c->grouping = grouping;
    c->lists = lists;
    if (listed) components.AddOwned(c);
    return c;
}

Pin *Board::NewPin(Component *component, OptText pinName, Net *net, int signal, int notCon,
                   bool listed) {
    Pin *p;
    if (Pin::Fits(signal, notCon)) {
        p = pinArena.New<Pin>(true);
        p->bits = (uint32_t)(uint16_t)signal | (uint32_t)(uint16_t)notCon << 16;
    } else {
        WidePin *w = pinArena.New<WidePin>(true);
        w->signal = signal;
        w->notCon = notCon;
        w->bits = Pin::kWide;
        p = w;
    }
    p->name = SharedText(pinName);
    p->component = component;
    p->net = net;
    if (listed) component->lists->pins.Add(arena, p);
    if ((++pinCount & 0xFFF) == 0) Progress("reading", static_cast<long long>(pinCount), "pins");
    return p;
}

Function *Board::NewFunction(Component *component, Symbol *symbol, bool listed) {
    Function *f = arena.New<Function>();
    f->component = component;
    f->symbol[0] = symbol;
    if (listed) component->lists->functions.Add(arena, f);
    return f;
}

void Board::AddFunctionPin(Function *function, Pin *pin) {
    function->pins.Add(arena, pin);
}

void Board::SetAttr(Attrs &attrs, OptText attrName, OptText value) {
    std::string_view name(attrName.data, attrName.size);
    for (size_t i = 0; i < attrs.size; ++i) {
        if (name != attrs.items[i].name) continue;
        if (value.data) {
            attrs.items[i].value = SharedText(value);
        } else {
            std::memmove(attrs.items + i, attrs.items + i + 1, (attrs.size - i - 1) * sizeof(Attr));
            --attrs.size;
        }
        return;
    }
    if (!value.data) return;
    if (attrs.size == attrs.cap) {
        if (attrs.cap > UINT32_MAX / 2) throw std::bad_alloc();
        uint32_t cap = attrs.cap ? attrs.cap * 2 : 2;
        Attr *a = static_cast<Attr *>(arena.Alloc(cap * sizeof(Attr)));
        if (attrs.size) std::memcpy(a, attrs.items, attrs.size * sizeof(Attr));
        attrs.items = a;
        attrs.cap = cap;
    }
    attrs.items[attrs.size++] = Attr{SharedText(attrName), SharedText(value)};
}

// ---- process-wide state ----

ProcessState &State() {
    static ProcessState *state = new ProcessState;  // never destroyed: used until exit
    return *state;
}

std::string SysPath(const char *path) {
    std::string p = path ? path : "";
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
}

std::string SysPath(const std::string &path) {
    return SysPath(path.c_str());
}

std::string ResolvePath(const std::string &path) {
    std::string p = SysPath(path);
    const std::string &base = State().baseDir;
    if (base.empty() || sys::IsRooted(p)) return p;
    std::string b = SysPath(base);
    if (p.empty()) return b;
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
        ComponentLists *l = static_cast<Component *>(object)->lists;
        if (kind == KB_KIND_PIN) return l->pins.Begin();
        return kind == KB_KIND_FUNCTION ? l->functions.Begin() : nullptr;
    }
    case KB_KIND_FUNCTION: {
        Function *f = static_cast<Function *>(object);
        if (kind == KB_KIND_PIN) return f->pins.Begin();
        return kind == KB_KIND_SYMBOL ? f->symbol : nullptr;
    }
    case KB_KIND_SYMBOL:
        return kind == KB_KIND_PINDEF ? static_cast<Symbol *>(object)->pinDefs.Begin() : nullptr;
    default: return nullptr;
    }
}

kbObj g_endOfList = nullptr;  // where the iteration of an empty walk stands

// ---- the sort of object arrays ----
// A merge sort: stable, within the array and its buffer whatever the
// comparison answers (every handle comes out once), and n log n comparisons
// at most. Runs already in order in the array are taken as they are, short
// ones are lengthened by binary insertion, and two runs whose ends are in
// order are joined without merging, so that a board listed in (or near) the
// order asked for costs about n comparisons.
//
// On a large board the time goes to waiting for memory: each comparison
// reads two objects and the objects they name (a pin's net and component,
// and their names). The sort knows where the objects of the board keep
// those, and fetches them ahead of the comparisons in three steps: the
// object, then what it points to, then the texts of those.

typedef int (*Compare)(const void *, const void *);

int TextOrder(const char *a, const char *b);  // the natural order of two texts (below)
bool RankNames(kbObj *names, size_t n, size_t threads);
bool UseNameRanks();

// The kind of the arrays of names that are ranked: addresses of the ranks
// before the texts, nothing to fetch beyond the texts themselves.
const int kNameKind = 0;

const size_t kFar = 24, kMid = 12, kNear = 4;  // how far ahead each step looks
const size_t kPrefetchFrom = 64;               // smaller merges read what the runs just read

inline void Touch(const void *p) {
    if (p) TLK_PREFETCH(p);
}

// What the comparisons of an array of one kind read, fetched in steps.
struct Ahead {
    int kind;
    void Object(kbObj o) const { TLK_PREFETCH(o); }
    void Links(kbObj o) const {
        switch (kind) {
        case KB_KIND_PIN:
            Touch(static_cast<Pin *>(o)->net);
            Touch(static_cast<Pin *>(o)->component);
            break;
        case KB_KIND_COMPONENT:
            Touch(static_cast<Component *>(o)->devType);
            Touch(static_cast<Component *>(o)->grouping);
            Touch(o->name);
            break;
        case kNameKind: break;
        default: Touch(o->name); break;
        }
    }
    void Texts(kbObj o) const {
        if (kind == KB_KIND_PIN) {
            Pin *p = static_cast<Pin *>(o);
            if (p->net) Touch(p->net->name);
            if (p->component) Touch(p->component->name);
            Touch(p->name);
        } else if (kind == KB_KIND_COMPONENT) {
            Grouping *g = static_cast<Component *>(o)->grouping;
            if (g) Touch(g->name);
        }
    }
    // Position pos of a run ending at end is next: fetch the later ones.
    void Step(kbObj *run, size_t pos, size_t end) const {
        if (pos + kFar < end) Object(run[pos + kFar]);
        if (pos + kMid < end) Links(run[pos + kMid]);
        if (pos + kNear < end) Texts(run[pos + kNear]);
    }
    void Start(kbObj *run, size_t pos, size_t end) const {
        for (size_t d = 0; d < kFar && pos + d < end; ++d) Object(run[pos + d]);
        for (size_t d = 0; d < kMid && pos + d < end; ++d) Links(run[pos + d]);
        for (size_t d = 0; d < kNear && pos + d < end; ++d) Texts(run[pos + d]);
    }
};

// Merges src[lo, mid) and src[mid, hi) into dst[lo, hi); on a tie the
// element of the first run comes first.
void Merge(const kbObj *src, size_t lo, size_t mid, size_t hi, kbObj *dst, Compare cmp,
           const Ahead *ahead) {
    kbObj *s = const_cast<kbObj *>(src);
    if (cmp(&s[mid], &s[mid - 1]) >= 0) {  // already in order
        std::memcpy(dst + lo, src + lo, (hi - lo) * sizeof(kbObj));
        return;
    }
    size_t i = lo, j = mid, k = lo;
    // Which run gives the next element is as good as random: chosen without
    // a branch, which would be mispredicted every other time.
    if (ahead) {
        ahead->Start(s, i, mid);
        ahead->Start(s, j, hi);
        while (i < mid && j < hi) {
            const bool right = cmp(&s[j], &s[i]) < 0;
            dst[k++] = right ? s[j] : s[i];
            j += right;
            i += !right;
            ahead->Step(s, right ? j : i, right ? hi : mid);
        }
    } else {
        while (i < mid && j < hi) {
            const bool right = cmp(&s[j], &s[i]) < 0;
            dst[k++] = right ? s[j] : s[i];
            j += right;
            i += !right;
        }
    }
    std::memcpy(dst + k, src + i, (mid - i) * sizeof(kbObj));
    k += mid - i;
    std::memcpy(dst + k, src + j, (hi - j) * sizeof(kbObj));
}

// The length of the run that starts at a[lo] (at least 1): a run in order,
// or one in strictly falling order, which is turned round (strictly, so that
// equal elements keep their order).
size_t RunAt(kbObj *a, size_t lo, size_t n, Compare cmp) {
    size_t k = lo + 1;
    if (k == n) return 1;
    if (cmp(&a[k], &a[lo]) < 0) {
        while (k + 1 < n && cmp(&a[k + 1], &a[k]) < 0) ++k;
        ++k;
        for (size_t x = lo, y = k - 1; x < y; ++x, --y) {
            kbObj t = a[x];
            a[x] = a[y];
            a[y] = t;
        }
    } else {
        while (k + 1 < n && cmp(&a[k + 1], &a[k]) >= 0) ++k;
        ++k;
    }
    return k - lo;
}

// Sorts a[lo, hi) whose first sorted elements are a[lo, done), by binary
// insertion (after all equal elements, for stability).
void InsertionSort(kbObj *a, size_t lo, size_t done, size_t hi, Compare cmp) {
    for (size_t k = done; k < hi; ++k) {
        kbObj x = a[k];
        size_t l = lo, r = k;
        while (l < r) {
            size_t m = l + (r - l) / 2;
            if (cmp(&x, &a[m]) < 0) r = m;
            else l = m + 1;
        }
        std::memmove(a + l + 1, a + l, (k - l) * sizeof(kbObj));
        a[l] = x;
    }
}

// The shortest run: between 16 and 32, so that n / run is just below a power
// of two and the merges stay balanced.
size_t MinRun(size_t n) {
    size_t r = 0;
    while (n >= 32) {
        r |= n & 1;
        n >>= 1;
    }
    return n + r;
}

// Sorts the runs [r0, r1) of runs (their starts; the last ends at n) so that
// the result lies in a when toA is set, else in tmp. Depth first: two runs
// are merged as soon as both are sorted, while their objects are still in
// cache.
struct RunSorter {
    kbObj *a, *tmp;
    size_t n;
    Compare cmp;
    const Ahead *ahead;  // null: nothing fetched ahead
    const std::vector<size_t> &starts;

    size_t End(size_t r) const { return r < starts.size() ? starts[r] : n; }

    void Sort(size_t r0, size_t r1, bool toA) const {
        size_t lo = starts[r0], hi = End(r1);
        if (r1 - r0 == 1) {
            if (!toA) std::memcpy(tmp + lo, a + lo, (hi - lo) * sizeof(kbObj));
            return;
        }
        size_t rm = r0 + (r1 - r0) / 2;
        Sort(r0, rm, !toA);
        Sort(rm, r1, !toA);
        const kbObj *src = toA ? tmp : a;
        kbObj *dst = toA ? a : tmp;
        Merge(src, lo, starts[rm], hi, dst, cmp,
              ahead && hi - lo >= kPrefetchFrom ? ahead : nullptr);
    }
};

void SortObjects(kbObj *a, size_t n, Compare cmp, kbObj *tmp, int kind) {
    if (n < 2) return;
    const Ahead ahead{kind};
    const bool fetch = n >= kPrefetchFrom;
    // The runs, each at least minRun long (but the last).
    std::vector<size_t> starts;
    const size_t minRun = MinRun(n);
    size_t fetched = 0;  // objects fetched ahead of the runs being made
    for (size_t lo = 0; lo < n;) {
        if (fetch) {
            // The next few runs' objects, their links and texts, in steps.
            size_t to = std::min(n, lo + 4 * minRun);
            for (; fetched < to; ++fetched) {
                ahead.Object(a[fetched]);
                if (fetched >= 2 * minRun) {
                    ahead.Links(a[fetched - minRun]);
                    ahead.Texts(a[fetched - 2 * minRun]);
                }
            }
        }
        size_t len = RunAt(a, lo, n, cmp);
        if (len < minRun) {
            size_t hi = std::min(n, lo + minRun);
            InsertionSort(a, lo, lo + len, hi, cmp);
            len = hi - lo;
        }
        starts.push_back(lo);
        lo += len;
    }
    RunSorter sorter{a, tmp, n, cmp, fetch ? &ahead : nullptr, starts};
    sorter.Sort(0, starts.size(), true);
}

// ---- the sort on several threads ----
// The array is cut into one slice per thread, each sorted as above; then
// rounds of merges join neighbouring slices until one is left. Every merge of
// a round is cut into pieces of about equal output, one per thread: the
// first k outputs of a stable merge are the first i of the left run and the
// first k - i of the right, found by a binary search. The cuts of a merge are
// made in order and each within what the previous one leaves, so that every
// handle comes out once whatever the comparison answers.

const size_t kMinPerThread = 16384;  // smaller slices are not worth a thread

// The threads a sort may use: PCBN_THREADS when it is a number from 1 up,
// else the processors this process may run on.
size_t SortThreads() {
    const char *v = std::getenv("PCBN_THREADS");
    if (v && *v) {
        char *end = nullptr;
        long t = std::strtol(v, &end, 10);
        if (*end == '\0' && t >= 1) return (size_t)std::min(t, 256L);
    }
    if (size_t n = sys::UsableProcessors()) return n;
    unsigned h = std::thread::hardware_concurrency();
    return h ? h : 1;
}

// Runs job(0) .. job(count - 1), each on a thread of its own (the last on the
// calling thread); a thread that cannot be started leaves its job to the
// calling thread.
template <class Job> void RunJobs(size_t count, const Job &job) {
    std::vector<std::thread> threads;
    std::vector<size_t> left;
    try {
        threads.reserve(count);
    } catch (const std::bad_alloc &) {}
    for (size_t t = 0; t + 1 < count; ++t) {
        bool started = false;
        if (threads.size() < threads.capacity()) {
            try {
                threads.emplace_back([&job, t] { job(t); });
                started = true;
            } catch (const std::system_error &) {}
        }
        if (!started) job(t);
    }
    if (count) job(count - 1);
    for (std::thread &th : threads) th.join();
}

// Where the first k outputs of the stable merge of a[0, na) and b[0, nb)
// split: i from a (k - i from b), searched within [lo, hi].
size_t MergeCut(const kbObj *a, size_t na, const kbObj *b, size_t nb, size_t k, size_t lo,
                size_t hi, Compare cmp) {
    (void)nb;
    while (lo < hi) {
        size_t i = lo + (hi - lo) / 2, j = k - i;
        // a[i] before b[j - 1] (ties to a): i is too small.
        if (j > 0 && i < na && cmp(&b[j - 1], &a[i]) >= 0) lo = i + 1;
        else hi = i;
    }
    return lo;
}

// The stable merge of a[0, na) and b[0, nb) into dst.
void MergeRuns(const kbObj *a, size_t na, const kbObj *b, size_t nb, kbObj *dst, Compare cmp,
               const Ahead *ahead) {
    kbObj *x = const_cast<kbObj *>(a), *y = const_cast<kbObj *>(b);
    size_t i = 0, j = 0, k = 0;
    if (na && nb && cmp(&y[0], &x[na - 1]) < 0) {
        if (ahead) {
            ahead->Start(x, 0, na);
            ahead->Start(y, 0, nb);
        }
        while (i < na && j < nb) {
            const bool right = cmp(&y[j], &x[i]) < 0;
            dst[k++] = right ? y[j] : x[i];
            j += right;
            i += !right;
            if (ahead) ahead->Step(right ? y : x, right ? j : i, right ? nb : na);
        }
    }
    std::memcpy(dst + k, x + i, (na - i) * sizeof(kbObj));
    k += na - i;
    std::memcpy(dst + k, y + j, (nb - j) * sizeof(kbObj));
}

// One piece of a round: a[0, na) and b[0, nb) merged into dst.
struct Piece {
    const kbObj *a, *b;
    size_t na, nb;
    kbObj *dst;
};

// Sorts a[0, n) with tmp (n entries) as its buffer on up to threads threads;
// false: out of memory (a is then some order of its handles).
bool SortOnThreads(kbObj *a, size_t n, Compare cmp, kbObj *tmp, int kind, size_t threads) {
    threads = std::min(threads, n / kMinPerThread);
    if (threads < 2) {
        SortObjects(a, n, cmp, tmp, kind);
        return true;
    }
    std::vector<size_t> starts;  // of the slices, then of the runs of each round
    for (size_t t = 0; t < threads; ++t) starts.push_back(n * t / threads);
    size_t rounds = 0;
    for (size_t r = threads; r > 1; r = (r + 1) / 2) ++rounds;
    // The slices sorted in a, or in tmp when an odd number of rounds follows,
    // so that the last round writes into a.
    std::atomic<bool> failed{false};
    const bool toTmp = rounds % 2 == 1;
    RunJobs(threads, [&](size_t t) {
        size_t lo = starts[t], hi = t + 1 < threads ? starts[t + 1] : n;
        try {
            SortObjects(a + lo, hi - lo, cmp, tmp + lo, kind);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        if (toTmp) std::memcpy(tmp + lo, a + lo, (hi - lo) * sizeof(kbObj));
    });
    if (failed) return false;
    const Ahead ahead{kind};
    kbObj *src = toTmp ? tmp : a, *dst = toTmp ? a : tmp;
    std::vector<std::vector<Piece>> work(threads);
    while (starts.size() > 1) {
        for (auto &w : work) w.clear();
        std::vector<size_t> next;
        const size_t share = (n + threads - 1) / threads;  // output per thread
        for (size_t r = 0; r < starts.size(); r += 2) {
            size_t lo = starts[r];
            size_t mid = r + 1 < starts.size() ? starts[r + 1] : n;
            size_t hi = r + 2 < starts.size() ? starts[r + 2] : n;
            next.push_back(lo);
            const kbObj *x = src + lo, *y = src + mid;
            size_t na = mid - lo, nb = hi - mid;
            // Cut where the output crosses a thread's share.
            size_t k = 0, i = 0;
            while (k < na + nb) {
                size_t owner = (lo + k) / share;
                size_t end = std::min(na + nb, (owner + 1) * share - lo);
                size_t hiI = std::min(std::min(na, end), i + (end - k));
                size_t loI = std::max(i, end > nb ? end - nb : 0);
                size_t cut = end == na + nb ? na : MergeCut(x, na, y, nb, end, loI, hiI, cmp);
                size_t j = k - i;
                work[std::min(owner, threads - 1)].push_back(
                    Piece{x + i, y + j, cut - i, (end - cut) - j, dst + lo + k});
                k = end;
                i = cut;
            }
        }
        RunJobs(threads, [&](size_t t) {
            for (const Piece &p : work[t])
                MergeRuns(p.a, p.na, p.b, p.nb, p.dst, cmp,
                          p.na + p.nb >= kPrefetchFrom ? &ahead : nullptr);
        });
        starts.swap(next);
        std::swap(src, dst);
    }
    return true;
}

}  // namespace

// ---- objects ----

kbObj kbUtlGetFirstObj(kbObj object, int kind, kbIter *iter) {
    kbObj *list = object ? ListOf(object, kind) : nullptr;
    if (!list) list = &g_endOfList;
    kbObj first = *list;
    if (iter) *iter = first ? list + 1 : list;
    return first;
}

kbObj kbUtlGetNextObj(kbIter *iter) {
    if (!iter || !*iter) return nullptr;
    kbObj *at = static_cast<kbObj *>(*iter);
    kbObj next = *at;
    if (next) *iter = at + 1;
    return next;
}

kbObj kbUtlFGet(kbObj object, int kind) {
    if (!object) return nullptr;
    switch (object->kind) {
    case KB_KIND_PIN:
        if (kind == KB_KIND_COMPONENT) {
            WalkTo(object);
            return static_cast<Pin *>(object)->component;
        }
        return kind == KB_KIND_NET ? static_cast<Pin *>(object)->net : nullptr;
    case KB_KIND_FUNCTION:
        return kind == KB_KIND_COMPONENT ? static_cast<Function *>(object)->component : nullptr;
    case KB_KIND_PINDEF:
        return kind == KB_KIND_SYMBOL ? static_cast<PinDef *>(object)->symbol : nullptr;
    default: return nullptr;
    }
}

kbObj kpbGet(kbObj object, int kind) {
    if (!object) return nullptr;
    if (object->kind == KB_KIND_PIN && kind == KB_KIND_NET) return static_cast<Pin *>(object)->net;
    if (object->kind == KB_KIND_COMPONENT && kind == KB_KIND_GROUPING)
        return static_cast<Component *>(object)->grouping;
    return nullptr;
}

const char *kpbGetName(kbObj object) {
    return object ? object->name : nullptr;
}

const char *kpbGetDevType(kbObj component) {
    if (!component || component->kind != KB_KIND_COMPONENT) return nullptr;
    WalkTo(component);
    return static_cast<Component *>(component)->devType;
}

const char *kbObjObtSymTag(kbObj symbol) {
    if (!symbol || symbol->kind != KB_KIND_SYMBOL) return nullptr;
    return symbol->name;
}

int kpbIsSignal(kbObj pin) {
    if (!pin || pin->kind != KB_KIND_PIN) return 0;
    return static_cast<Pin *>(pin)->Signal();
}

int kpbIsNotCon(kbObj pin) {
    if (!pin || pin->kind != KB_KIND_PIN) return 0;
    return static_cast<Pin *>(pin)->NotCon();
}

// ---- sorted arrays ----

int kbUtlGetSortedObjArray(kbObj board, kbObj **array, int *word, int *count,
                           int (*cmp)(const void *, const void *), int kind) {
    Journal(Call("kbUtlGetSortedObjArray", {std::to_string(kind).c_str()}));
    ForgetWalk();  // its threads ask pins for their components
    if (array) *array = nullptr;
    if (count) *count = 0;
    if (word) *word = 0;
    if (!board || board->kind != KB_KIND_BOARD || !array || !count || !cmp) return 0;
    if (State().failSortedKinds.count(kind)) return 0;
    Board *b = static_cast<Board *>(board);
    ObjList *list = nullptr;
    switch (kind) {
    case KB_KIND_NET: list = &b->nets; break;
    case KB_KIND_COMPONENT: list = &b->components; break;
    case KB_KIND_PIN: break;  // the pins of every component, in component order
    case KB_KIND_SYMBOL: list = &b->symbols; break;
    default: return 0;
    }
    size_t n = list ? list->Size() : b->pinCount;
    if (n > (size_t)0x7fffffff) return 0;
    Progress("sorting", static_cast<long long>(n),
             kind == KB_KIND_NET         ? "nets"
             : kind == KB_KIND_COMPONENT ? "components"
             : kind == KB_KIND_PIN       ? "pins"
                                         : "symbols");
    // The array is never empty, so that a board without objects still gets
    // an array to release.
    kbObj *out = nullptr, *tmp = nullptr;
    try {
        out = static_cast<kbObj *>(BlockAlloc((n + 1) * sizeof(kbObj)));
        tmp = n > 1 ? static_cast<kbObj *>(BlockAlloc(n * sizeof(kbObj))) : nullptr;
    } catch (const std::bad_alloc &) {
        std::free(out);
        return 0;
    }
    if (list) {
        if (n) std::memcpy(out, list->Begin(), n * sizeof(kbObj));
    } else {
        size_t k = 0;
        for (size_t c = 0; c < b->components.Size(); ++c) {
            ObjList &pins = static_cast<Component *>(b->components.At(c))->lists->pins;
            size_t m = std::min(pins.Size(), n - k);
            if (m) std::memcpy(out + k, pins.Begin(), m * sizeof(kbObj));
            k += m;
        }
        n = k;
    }
    out[n] = nullptr;
    const size_t threads = SortThreads();
    if (UseNameRanks()) b->names.Rank(RankNames, threads);
    else b->names.Unrank();
    bool sorted;
    try {
        sorted = SortOnThreads(out, n, cmp, tmp, kind, threads);
    } catch (const std::bad_alloc &) {  // the lists of runs and pieces
        sorted = false;
    }
    if (!sorted) {
        std::free(out);
        std::free(tmp);
        return 0;
    }
    std::free(tmp);
    if (kind == KB_KIND_PIN || kind == KB_KIND_COMPONENT) StartWalk(b, out, n, kind);
    *array = out;
    *count = (int)n;
    if (word) *word = (int)n;
    return 1;
}

void kbUtlFreeArray(kbObj *array) {
    Journal(Call("kbUtlFreeArray", {}));
    ForgetWalkOf(array);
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
}  // namespace

int kpbConvertObjType(int kind, const char *name) {
    if (!name || !*name) return 0;
    auto &names = State().attrNames;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].first == kind && names[i].second == name) return kObjTypeBase + (int)i;
    if (names.size() >= 10000) return 0;
    names.emplace_back(kind, name);
    return kObjTypeBase + (int)names.size() - 1;
}

int kbCfgGetGeneralId(kbCfgInfoST *cfg, int category, int objType) {
    int n = (int)State().attrNames.size();
    if (!cfg || category != 10 || objType < kObjTypeBase || objType >= kObjTypeBase + n) return 0;
    return objType - kObjTypeBase + kGeneralBase;
}

int kbAlsConvertOldToNew(int id) {
    int n = (int)State().attrNames.size();
    if (id < kGeneralBase || id >= kGeneralBase + n) return 0;
    return id - kGeneralBase + 1;
}

const char *kbUtlGetAttrVal(kbObj object, int attrId) {
    if (!object || (object->kind != KB_KIND_COMPONENT && object->kind != KB_KIND_PINDEF))
        return nullptr;
    const auto &names = State().attrNames;
    if (attrId < 1 || attrId > (int)names.size()) return nullptr;
    const auto &entry = names[attrId - 1];
    if (entry.first != AttrOwnerKind(object->kind)) return nullptr;
    return AttrsOf(object)->Value(entry.second.c_str());
}

// ---- natural text order ----
// Runs of digits compare by value (leading zeros aside, of any length), other
// bytes as unsigned numbers, a text that ends first comes first; texts equal
// that way are ordered by their bytes, so that only equal texts give 0.

namespace {

inline bool IsDigit(unsigned char c) {
    return (unsigned)(c - '0') < 10u;
}

// The natural order of p and q, both standing where the walk of the whole
// texts would stand together (at the start of the texts, or where a run of
// digits begins in both); 0 when they are equal in that order.
int NaturalFrom(const unsigned char *p, const unsigned char *q) {
    while (*p && *q) {
        if (IsDigit(*p) && IsDigit(*q)) {
            while (*p == '0') ++p;
            while (*q == '0') ++q;
            const unsigned char *ps = p, *qs = q;
            while (IsDigit(*p)) ++p;
            while (IsDigit(*q)) ++q;
            size_t lp = (size_t)(p - ps), lq = (size_t)(q - qs);
            if (lp != lq) return lp < lq ? -1 : 1;
            for (size_t i = 0; i < lp; ++i)
                if (ps[i] != qs[i]) return ps[i] < qs[i] ? -1 : 1;
            continue;
        }
        if (*p != *q) return *p < *q ? -1 : 1;
        ++p;
        ++q;
    }
    if (*p || *q) return *p ? 1 : -1;
    return 0;
}

// How far p and q agree in whole words of eight bytes: the first differing
// byte, or the end of p, lies at or after the result and within the next word.
// A word is read only where it lies within the page of its first byte, so no
// read faults past the end of a text; the bytes read past it are never used.
// The address sanitizer sees such reads as overflows, and valgrind's memcheck
// the bytes past the end as undefined: both get the byte walk.
#if defined(__SANITIZE_ADDRESS__)
#  define TLK_WORD_COMPARE 0
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define TLK_WORD_COMPARE 0
#  endif
#endif
#ifndef TLK_WORD_COMPARE
#  define TLK_WORD_COMPARE 1
#endif

#if TLK_WORD_COMPARE && defined(__has_include)
#  if __has_include(<valgrind/valgrind.h>)
#    include <valgrind/valgrind.h>
#    define TLK_UNDER_VALGRIND() RUNNING_ON_VALGRIND
#  endif
#endif
#ifndef TLK_UNDER_VALGRIND
#  define TLK_UNDER_VALGRIND() 0
#endif

inline size_t CommonWords(const unsigned char *p, const unsigned char *q) {
    size_t i = 0;
#if TLK_WORD_COMPARE
    static const bool kWords = !TLK_UNDER_VALGRIND();
    if (!kWords) return 0;
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const uintptr_t kPage = 4096;
    while (((reinterpret_cast<uintptr_t>(p + i) & (kPage - 1)) <= kPage - 8) &&
           ((reinterpret_cast<uintptr_t>(q + i) & (kPage - 1)) <= kPage - 8)) {
        uint64_t x, y;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        if ((x ^ y) | ((x - ones) & ~x & highs))  // a difference or the end of p
            break;
        i += 8;
    }
#else
    (void)p;
    (void)q;
#endif
    return i;
}

}  // namespace

// Texts that agree up to their first differing byte agree in the natural
// order too, up to there; so the walk is needed only where that byte stands
// in a run of digits (both bytes digits, or one a digit after a common digit),
// and it starts at the beginning of that run. Anywhere else the differing
// bytes decide, as the walk would decide there. When the walk finds the texts
// equal, the byte order, which is that of the first differing bytes, decides.
namespace {

int TextOrder(const char *a, const char *b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    size_t i = CommonWords(p, q);
    while (p[i] == q[i]) {
        if (!p[i]) return 0;
        ++i;
    }
    const unsigned char x = p[i], y = q[i];
    const int bytes = x < y ? -1 : 1;
    const bool inRun = i > 0 && IsDigit(p[i - 1]);
    if (!(IsDigit(x) && IsDigit(y)) && !(inRun && (IsDigit(x) || IsDigit(y)))) return bytes;
    size_t start = i;
    while (start > 0 && IsDigit(p[start - 1])) --start;
    if (p[start] != '0' && q[start] != '0') {
        // Runs without leading zeros: the longer is the greater; of two as
        // long, the one greater at the first differing digit (here).
        size_t la = i, lb = i;
        while (IsDigit(p[la])) ++la;
        while (IsDigit(q[lb])) ++lb;
        return la != lb ? (la < lb ? -1 : 1) : bytes;
    }
    int r = NaturalFrom(p + start, q + start);
    return r ? r : bytes;
}

// The order of two names of the board's arena by their texts: each element is
// the address of a name's rank, its text 4 bytes on.
int NameSlotOrder(const void *x, const void *y) {
    const char *a = reinterpret_cast<const char *>(*static_cast<const kbObj *>(x)) + 4;
    const char *b = reinterpret_cast<const char *>(*static_cast<const kbObj *>(y)) + 4;
    return a == b ? 0 : TextOrder(a, b);
}

// Sorts the names (addresses of their ranks) by their texts and gives each
// its rank: the number of distinct texts before it. The ranks are counted in
// pieces on the sort's threads: each piece first marks where a text differs
// from the one before, then adds the marks of the pieces before it to its
// running count.
bool RankNames(kbObj *names, size_t n, size_t threads) {
    kbObj *tmp = nullptr;
    bool sorted;
    std::vector<uint32_t> before;  // of each piece: the texts that begin before it
    const size_t pieces = std::max<size_t>(1, std::min(threads, n / kMinPerThread));
    try {
        before.assign(pieces + 1, 0);
        tmp = n > 1 ? static_cast<kbObj *>(BlockAlloc(n * sizeof(kbObj))) : nullptr;
        sorted = SortOnThreads(names, n, NameSlotOrder, tmp, kNameKind, threads);
    } catch (const std::bad_alloc &) {
        sorted = false;
    }
    std::free(tmp);
    if (!sorted) return false;
    try {
        auto text = [names](size_t k) { return reinterpret_cast<char *>(names[k]) + 4; };
        auto lo = [n, pieces](size_t p) { return n * p / pieces; };
        RunJobs(pieces, [&](size_t p) {
            uint32_t marks = 0;
            for (size_t k = lo(p); k < lo(p + 1); ++k) {
                const uint32_t mark = k > 0 && std::strcmp(text(k - 1), text(k)) != 0;
                std::memcpy(text(k) - 4, &mark, 4);
                marks += mark;
            }
            before[p + 1] = marks;
        });
        for (size_t p = 0; p < pieces; ++p) before[p + 1] += before[p];
        RunJobs(pieces, [&](size_t p) {
            uint32_t rank = before[p];
            for (size_t k = lo(p); k < lo(p + 1); ++k) {
                uint32_t mark;
                std::memcpy(&mark, text(k) - 4, 4);
                rank += mark;
                std::memcpy(text(k) - 4, &rank, 4);
            }
        });
    } catch (const std::bad_alloc &) {  // a thread's start
        return false;
    }
    return true;
}

// Whether the names of boards are ranked before their sorts (PCBN_NAME_RANKS=0:
// never, every text is then compared by its bytes).
bool UseNameRanks() {
    const char *v = std::getenv("PCBN_NAME_RANKS");
    return !(v && std::strcmp(v, "0") == 0);
}

}  // namespace

// Two names of one ranked board compare by their ranks.
int kbUtlStrCmp(const char *a, const char *b) {
    if (a == b) return 0;
    if (!a || !b) return a ? 1 : -1;
    int order;
    if (RankOrder(a, b, &order)) return order;
    return TextOrder(a, b);
}

int kbUtlStrEqual(const char *a, const char *b) {
    if (a == b) return 1;
    if (!a || !b) return !a && !b;
    return std::strcmp(a, b) == 0;
}
