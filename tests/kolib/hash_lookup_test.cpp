// Hash lookup: a string table (koHashString with koStrEqual) is searched
// without the calls through its function pointers; it must find exactly what
// the same table finds through them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kolib/hash.h"
#include "kolib/strings.h"

namespace {

// koStrEqual behind a pointer the fast path does not recognise.
int viaPointer(const void *a, const void *b) {
    return koStrEqual(static_cast<const char *>(a), static_cast<const char *>(b));
}

TEST(HashLookup, StringTableFindsWhatTheGenericSearchFinds) {
    int (*plainEqual)(const char *, const char *) = koStrEqual;
    koHashCompareFunc compares[] = {reinterpret_cast<koHashCompareFunc>(plainEqual), viaPointer};
    koHash *tables[2];
    for (int i = 0; i < 2; i++) {
        // 7 slots: chains of several keys, so order within a chain counts
        tables[i] = koHashCreate(7, koHashString, compares[i], koHashStrCopy, koHashStrFree);
        koHashSetMissing(tables[i], -1);
    }
    std::vector<std::string> keys;
    for (int i = 0; i < 60; i++) keys.push_back("key" + std::to_string(i * 7919 % 1000));
    for (auto *t : tables) {
        for (size_t i = 0; i < keys.size(); i++) koHashInsert(t, keys[i].c_str(), (intptr_t)i);
        koHashInsert(t, nullptr, 1000);  // a null key is stored as null
        koHashInsert(t, "", 1001);
    }
    std::vector<std::string> probes = keys;
    probes.insert(probes.end(), {"", "key", "key1000", "KEY0", "key0 "});
    for (const auto &p : probes) {
        // a copy: equal text at another address
        std::string copy = p;
        EXPECT_EQ(koHashLookup(tables[0], copy.c_str()), koHashLookup(tables[1], copy.c_str()))
            << p;
    }
    EXPECT_EQ(koHashLookup(tables[0], nullptr), 1000);
    EXPECT_EQ(koHashLookup(tables[1], nullptr), 1000);
    EXPECT_EQ(koHashLookup(tables[0], "key0"), 0);
    EXPECT_EQ(koHashLookup(tables[0], "nokey"), -1);
    for (auto *t : tables) koHashDestroy(t, nullptr);
}

}  // namespace
