// The board's names with their ranks: chunks of names, the process-wide table
// of chunks, and the ranking.
#include "names.h"

#include <cstdlib>
#include <new>
#ifdef __GLIBC__
#  include <malloc.h>
#endif

namespace tlk {

namespace {

// ---- the table of chunks ----
// Chunks that find no room (over half the slots in use) are simply not
// registered: their names are compared by their texts.

const size_t kTrimFrom = 65536;  // names ranked
const size_t kSlots = NameArena::kSlots;
const uintptr_t kFree = 0, kGone = 1;
std::atomic<size_t> g_used{0};

inline uintptr_t KeyOf(uintptr_t chunk) {
    return NameArena::KeyOf(chunk);
}
inline size_t SlotOf(uintptr_t key) {
    return NameArena::SlotOf(key);
}
std::atomic<uintptr_t> *const g_slots = NameArena::s_slots;

bool Register(uintptr_t chunk) {
    if (g_used.fetch_add(1) >= kSlots / 2) {
        g_used.fetch_sub(1);
        return false;
    }
    const uintptr_t key = KeyOf(chunk);
    for (size_t i = SlotOf(key), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        uintptr_t seen = g_slots[i].load(std::memory_order_relaxed);
        if ((seen == kFree || seen == kGone) &&
            g_slots[i].compare_exchange_strong(seen, key, std::memory_order_release))
            return true;
    }
    g_used.fetch_sub(1);
    return false;
}

void Unregister(uintptr_t chunk) {
    const uintptr_t key = KeyOf(chunk);
    for (size_t i = SlotOf(key), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        uintptr_t seen = g_slots[i].load(std::memory_order_relaxed);
        if (seen == kFree) return;
        if (seen == key) {
            g_slots[i].store(kGone, std::memory_order_release);
            g_used.fetch_sub(1);
            // Given-back slots followed by a free one end no search: they
            // become free, so that searches stay short.
            for (size_t k = i; g_slots[(k + 1) & (kSlots - 1)].load() == kFree;
                 k = (k - 1) & (kSlots - 1)) {
                uintptr_t gone = kGone;
                if (!g_slots[k].compare_exchange_strong(gone, kFree)) break;
            }
            return;
        }
    }
}

}  // namespace

// ---- chunks ----

namespace {
const size_t kHeadBytes = (sizeof(NameArena::Head) + 63) / 64 * 64;  // names start on a line

inline size_t LowestBit(uint64_t bits) {
#if defined(__GNUC__) || defined(__clang__)
    return (size_t)__builtin_ctzll(bits);
#else
    size_t k = 0;
    while (!(bits & 1)) bits >>= 1, ++k;
    return k;
#endif
}
}  // namespace

NameArena::Head *NameArena::NewChunk() {
    // Twice the size, so that an aligned chunk lies within it; the pages of
    // the part not used are never touched.
    void *block = std::malloc(2 * kChunk);
    if (!block) throw std::bad_alloc();
    uintptr_t at = (reinterpret_cast<uintptr_t>(block) + kChunk - 1) & ~(uintptr_t)(kChunk - 1);
    if (!Register(at)) {
        std::free(block);
        return nullptr;
    }
    Head *h = reinterpret_cast<Head *>(at);
    h->owner = this;
    h->block = block;
    std::memset(h->bits, 0, sizeof h->bits);
    try {
        m_chunks.push_back(h);
    } catch (const std::bad_alloc &) {
        Unregister(at);
        std::free(block);
        throw;
    }
    m_free = reinterpret_cast<char *>(at) + kHeadBytes;
    m_left = kChunk - kHeadBytes;
    return h;
}

char *NameArena::Oversize(size_t bytes) {
    std::unique_ptr<char, BlockFree> block(static_cast<char *>(BlockAlloc(bytes)));
    m_oversize.push_back(std::move(block));
    return m_oversize.back().get();
}

NameArena::~NameArena() {
    for (Head *h : m_chunks) {
        Unregister(reinterpret_cast<uintptr_t>(h));
        std::free(h->block);
    }
}

void *NameArena::Block(size_t objectBytes, const char *text, size_t size, const char **name) {
    // The object, the 4-byte rank of the name, the text and its terminator,
    // in 8-byte steps.
    const bool named = text != nullptr;
    objectBytes = (objectBytes + 7) & ~(size_t)7;  // the rank on 8 bytes
    if (size > (size_t)-1 / 2 - objectBytes) throw std::bad_alloc();
    const size_t bytes = (objectBytes + (named ? 4 + size + 1 : 0) + 7) & ~(size_t)7;
    char *p = nullptr;
    if (bytes <= (kChunk - kHeadBytes) / 4) {
        size_t pad = 0;
        if (m_free && bytes <= kLine) {
            size_t inLine = reinterpret_cast<uintptr_t>(m_free) & (kLine - 1);
            if (inLine + bytes > kLine) pad = kLine - inLine;  // would cross a line
        }
        if (!m_free || pad + bytes > m_left) {
            pad = 0;
            if (!NewChunk()) m_free = nullptr, m_left = 0;
        }
        if (m_free) {
            p = m_free + pad;
            m_free = p + bytes;
            m_left -= pad + bytes;
        }
    }
    bool ranked = p != nullptr;
    if (!p) p = Oversize(bytes);  // a plain block: its name is compared by its text
    *name = nullptr;
    if (named) {
        char *t = p + objectBytes + 4;
        std::memset(p + objectBytes, 0, 4);
        std::memcpy(t, text, size);
        t[size] = '\0';
        *name = t;
        if (ranked) {
            uintptr_t at = reinterpret_cast<uintptr_t>(t);
            Head *h = reinterpret_cast<Head *>(at & ~(uintptr_t)(kChunk - 1));
            size_t g = (at - reinterpret_cast<uintptr_t>(h)) / 8;
            h->bits[g / 64] |= uint64_t(1) << (g % 64);
            ++m_count;
            m_ranked = false;  // a new name has no rank yet
        }
    }
    return p;
}

std::atomic<uintptr_t> NameArena::s_slots[NameArena::kSlots];

void NameArena::Rank(RankFunc rank, size_t threads) {
    if (m_ranked || m_count == 0) return;
    kbObj *names;
    try {
        names = static_cast<kbObj *>(BlockAlloc(m_count * sizeof(kbObj)));
    } catch (const std::bad_alloc &) {
        return;  // unranked: compared by their texts
    }
    size_t n = 0;
    for (Head *h : m_chunks) {
        char *base = reinterpret_cast<char *>(h);
        for (size_t w = 0; w < kChunk / 8 / 64; ++w)
            for (uint64_t bits = h->bits[w]; bits; bits &= bits - 1) {
                size_t g = w * 64 + LowestBit(bits);
                names[n++] = reinterpret_cast<kbObj>(base + g * 8);  // the rank, 8-aligned
            }
    }
    m_ranked = n == m_count && rank(names, n, threads);
    std::free(names);
#ifdef __GLIBC__
    // The pages of the ranking's arrays go back to the system rather than
    // stay in the heap beside the board while the sorts that follow take more.
    if (n >= kTrimFrom) malloc_trim(0);
#endif
}

}  // namespace tlk
