// A hash index from names to values for the board and its reader: open
// addressing over one array, the names kept by the caller (they must outlive
// their entries). Internal to the toolkit library.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

// A hint that the memory at p is read soon; nothing where the compiler has no
// such builtin.
#if defined(__GNUC__) || defined(__clang__)
#  define TLK_PREFETCH(p) __builtin_prefetch(p)
#else
#  define TLK_PREFETCH(p) ((void)(p))
#endif

namespace tlk {

// A block of memory for the large tables of a board (its objects, indexes and
// sorted arrays). Released with BlockFree (std::free). Throws std::bad_alloc.
// (Huge pages are not asked for: their first touch, which may wait for the
// system to compact its memory, cost more than their reads saved.)
void *BlockAlloc(size_t bytes);
struct BlockFree {
    void operator()(void *p) const { std::free(p); }
};

// A standard allocator over BlockAlloc.
template <class T> struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U> BlockAllocator(const BlockAllocator<U> &) {}
    T *allocate(size_t n) {
        if (n > (size_t)-1 / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(BlockAlloc(n * sizeof(T)));
    }
    void deallocate(T *p, size_t) { std::free(p); }
    template <class U> bool operator==(const BlockAllocator<U> &) const { return true; }
    template <class U> bool operator!=(const BlockAllocator<U> &) const { return false; }
};

template <class V> class NameIndex {
public:
    // The hash of a key, for the calls below that take it.
    static uint64_t HashOf(std::string_view key) { return Hash(key); }

    // The value of key; null: none.
    V *Find(std::string_view key) { return Find(key, Hash(key)); }
    V *Find(std::string_view key, uint64_t h) {
        if (m_slots.empty()) return nullptr;
        for (size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Slot &s = m_slots[i];
            if (!s.name) return nullptr;
            if (s.tag == TagOf(h) && s.len == key.size() &&
                std::memcmp(s.name, key.data(), key.size()) == 0)
                return &s.value;
        }
    }
    // Adds key (whose bytes stay valid) with value; an existing entry is kept
    // and *inserted is false. The value's address is valid until the next Add.
    V *Add(std::string_view key, const V &value, bool *inserted = nullptr) {
        return Add(key, value, Hash(key), inserted);
    }
    V *Add(std::string_view key, const V &value, uint64_t h, bool *inserted = nullptr) {
        if ((m_used.size() + 1) * 5 > m_slots.size() * 4)  // at most four fifths full
            Grow();
        for (size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Slot &s = m_slots[i];
            if (!s.name) {
                s = Slot{key.data(), (uint32_t)key.size(), TagOf(h), value};
                m_used.push_back((uint32_t)i);
                if (inserted) *inserted = true;
                return &s.value;
            }
            if (s.tag == TagOf(h) && s.len == key.size() &&
                std::memcmp(s.name, key.data(), key.size()) == 0) {
                if (inserted) *inserted = false;
                return &s.value;
            }
        }
    }
    // Hints for a lookup of hash h that comes later: the slot where it
    // starts, and (once that slot is at hand) the name it would compare.
    void PrefetchSlot(uint64_t h) const {
        if (!m_slots.empty()) TLK_PREFETCH(&m_slots[h & m_mask]);
    }
    void PrefetchName(uint64_t h) const {
        if (m_slots.empty()) return;
        for (size_t i = h & m_mask, n = 0; n < 4; i = (i + 1) & m_mask, ++n) {
            const Slot &s = m_slots[i];
            if (!s.name) return;
            if (s.tag == TagOf(h)) {
                TLK_PREFETCH(s.name);
                return;
            }
        }
    }
    // Empties the index in time proportional to its entries.
    void Clear() {
        for (uint32_t i : m_used) m_slots[i].name = nullptr;
        m_used.clear();
    }
    size_t Size() const { return m_used.size(); }
    // Empties the index and gives back its memory.
    void Release() {
        std::vector<Slot, BlockAllocator<Slot>>().swap(m_slots);
        std::vector<uint32_t>().swap(m_used);
        m_mask = 0;
    }

private:
    struct Slot {
        const char *name;
        uint32_t len;
        uint32_t tag;
        V value;
    };

    // Eight bytes a step (long names sharing a prefix are common), then a
    // final mix, so that the slot and the tag (the low bits) depend on every
    // byte.
    static uint64_t Hash(std::string_view key) {
        const char *p = key.data();
        size_t n = key.size();
        uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        if (n) {
            uint64_t w = 0;
            std::memcpy(&w, p, n);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
        }
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return h;
    }

    // The tag is the hash's low half, whose low bits are also the slot's:
    // a table that grows finds each entry's new slot from its tag, without
    // reading its name again.
    static uint32_t TagOf(uint64_t h) { return (uint32_t)h; }

    void Grow() {
        std::vector<Slot, BlockAllocator<Slot>> old;
        old.swap(m_slots);
        std::vector<uint32_t> used;
        used.swap(m_used);
        size_t size = old.empty() ? 16 : old.size() * 2;
        if (size > ((size_t)1 << 31)) throw std::bad_alloc();  // slots found from 32-bit tags
        m_slots.assign(size, Slot{nullptr, 0, 0, V()});
        m_mask = size - 1;
        m_used.reserve(used.size() * 2);
        for (uint32_t i : used) {
            const Slot &s = old[i];
            size_t j = s.tag & m_mask;
            while (m_slots[j].name) j = (j + 1) & m_mask;
            m_slots[j] = s;
            m_used.push_back((uint32_t)j);
        }
    }

    std::vector<Slot, BlockAllocator<Slot>> m_slots;
    std::vector<uint32_t> m_used;
    size_t m_mask = 0;
};

}  // namespace tlk
