// A hash index from names to values for the board and its reader: open
// addressing over one array, the names kept by the caller (they must outlive
// their entries). Internal to the toolkit library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tlk {

template <class V>
class NameIndex {
public:
    // The value of key; null: none.
    V *Find(std::string_view key) {
        if (m_slots.empty())
            return nullptr;
        uint64_t h = Hash(key);
        for (size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Slot &s = m_slots[i];
            if (!s.name)
                return nullptr;
            if (s.tag == (uint32_t)(h >> 32) && s.len == key.size() && std::memcmp(s.name, key.data(), key.size()) == 0)
                return &s.value;
        }
    }
    // Adds key (whose bytes stay valid) with value; an existing entry is kept
    // and *inserted is false. The value's address is valid until the next Add.
    V *Add(std::string_view key, const V &value, bool *inserted = nullptr) {
        if ((m_used.size() + 1) * 4 > m_slots.size() * 3)
            Grow();
        uint64_t h = Hash(key);
        for (size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Slot &s = m_slots[i];
            if (!s.name) {
                s = Slot{key.data(), (uint32_t)key.size(), (uint32_t)(h >> 32), value};
                m_used.push_back((uint32_t)i);
                if (inserted)
                    *inserted = true;
                return &s.value;
            }
            if (s.tag == (uint32_t)(h >> 32) && s.len == key.size() && std::memcmp(s.name, key.data(), key.size()) == 0) {
                if (inserted)
                    *inserted = false;
                return &s.value;
            }
        }
    }
    // Empties the index in time proportional to its entries.
    void Clear() {
        for (uint32_t i : m_used)
            m_slots[i].name = nullptr;
        m_used.clear();
    }
    size_t Size() const { return m_used.size(); }

private:
    struct Slot {
        const char *name;
        uint32_t len;
        uint32_t tag;
        V value;
    };

    static uint64_t Hash(std::string_view key) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : key) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        return h ^ (h >> 29);
    }

    void Grow() {
        std::vector<Slot> old;
        old.swap(m_slots);
        std::vector<uint32_t> used;
        used.swap(m_used);
        size_t size = old.empty() ? 16 : old.size() * 2;
        m_slots.assign(size, Slot{nullptr, 0, 0, V()});
        m_mask = size - 1;
        m_used.reserve(used.size() * 2);
        for (uint32_t i : used) {
            const Slot &s = old[i];
            uint64_t h = Hash(std::string_view(s.name, s.len));
            size_t j = h & m_mask;
            while (m_slots[j].name)
                j = (j + 1) & m_mask;
            m_slots[j] = s;
            m_used.push_back((uint32_t)j);
        }
    }

    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_used;
    size_t m_mask = 0;
};

}  // namespace tlk
