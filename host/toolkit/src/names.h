// The names of a board that its comparisons read (of nets, components,
// groupings and the shared texts), each kept with its rank in the natural text
// order, so that kbUtlStrCmp of two of them compares two numbers. Internal to
// the toolkit library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "index.h"
#include "toolkit/toolkit.h"

namespace tlk {

// Names live in chunks of kChunk bytes aligned to kChunk, each registered in
// a process-wide table of chunks and opening with a bitmap of the places
// where a name starts. A name is [rank: 4 bytes][text...] and its text starts
// 4 bytes past a multiple of 8 within its chunk; the bit of its 8-byte
// granule says that a name starts there. So whether an arbitrary pointer is
// the start of such a name is answered from the table and the bitmap alone,
// without reading any byte before the pointer that might not be there.
class NameArena {
public:
    static constexpr size_t kChunk = size_t(1) << 20;
    static constexpr size_t kLine = 64;

    NameArena() = default;
    NameArena(const NameArena &) = delete;
    NameArena &operator=(const NameArena &) = delete;
    ~NameArena();

    // A block of objectBytes (rounded up to a multiple of 8) followed by the name
    // text[0, size) and a terminator; within one cache line when it fits in
    // one. *name receives the name's copy. Throws std::bad_alloc.
    void *Block(size_t objectBytes, const char *text, size_t size, const char **name);

    // Ranks every name when names came since the last ranking. rank orders
    // the names given (each the address of the 4-byte rank before a text)
    // and writes ranks; it returns false when it could not (out of memory:
    // the names stay unranked).
    typedef bool (*RankFunc)(kbObj *names, size_t n, size_t threads);
    void Rank(RankFunc rank, size_t threads);
    // The ranks are not used from now on, until the next Rank.
    void Unrank() { m_ranked = false; }
    bool Ranked() const { return m_ranked; }

    // *rank of p when p is the text of a name of a ranked arena (*owner that
    // arena); false otherwise (any pointer may be asked).
    static bool RankOf(const char *p, uint32_t *rank, const NameArena **owner);

    // The start of a chunk: its owner, where its memory came from, and one
    // bit per 8-byte granule of the chunk.
    struct Head {
        const NameArena *owner;
        void *block;  // as allocated (the chunk is aligned within it)
        uint64_t bits[kChunk / 8 / 64];
    };

    // The table of the chunks in use: open addressing over chunk keys (chunk
    // address / kChunk, plus 2: 0 marks a free slot, 1 one given back),
    // atomic so that a lookup on a sort's thread may meet the registration
    // of another board's chunk.
    static constexpr size_t kSlots = 4096;  // 2 GB of names registered at most
    static std::atomic<uintptr_t> s_slots[kSlots];
    static uintptr_t KeyOf(uintptr_t chunk) { return chunk / kChunk + 2; }
    static size_t SlotOf(uintptr_t key) {
        return (size_t)(((uint64_t)key * 0x9E3779B97F4A7C15ull) >> 32) & (kSlots - 1);
    }
    static bool Registered(uintptr_t chunk) {
        const uintptr_t key = KeyOf(chunk);
        for (size_t i = SlotOf(key), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
            uintptr_t seen = s_slots[i].load(std::memory_order_acquire);
            if (seen == key) return true;
            if (seen == 0) return false;
        }
        return false;
    }

private:
    Head *NewChunk();
    char *Oversize(size_t bytes);

    std::vector<Head *> m_chunks;                              // registered, in order of use
    std::vector<std::unique_ptr<char, BlockFree>> m_oversize;  // names too long for a chunk
    char *m_free = nullptr;                                    // in the last chunk
    size_t m_left = 0;
    size_t m_count = 0;  // names in the chunks
    bool m_ranked = false;
};

inline bool NameArena::RankOf(const char *p, uint32_t *rank, const NameArena **owner) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    if ((at & 7) != 4) return false;
    const uintptr_t chunk = at & ~(uintptr_t)(kChunk - 1);
    if (!Registered(chunk)) return false;
    const Head *h = reinterpret_cast<const Head *>(chunk);
    const size_t g = (at - chunk) / 8;
    if (!((h->bits[g / 64] >> (g % 64)) & 1) || !h->owner->m_ranked) return false;
    std::memcpy(rank, p - 4, 4);
    *owner = h->owner;
    return true;
}

// The order of a and b by their ranks, when both are names of one ranked
// arena: *order negative, 0 or positive.
inline bool RankOrder(const char *a, const char *b, int *order) {
    // Most pointers that are no such name fail the first test.
    if (((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 7) != 4) return false;
    uint32_t ra, rb;
    const NameArena *oa, *ob;
    if (!NameArena::RankOf(a, &ra, &oa) || !NameArena::RankOf(b, &rb, &ob) || oa != ob)
        return false;
    *order = ra < rb ? -1 : ra > rb ? 1 : 0;
    return true;
}

}  // namespace tlk
