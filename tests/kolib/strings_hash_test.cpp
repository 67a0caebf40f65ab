// Hash tables: the string hash, insert/replace/remove with key ownership,
// the missing value, growth and the size test, clearing in slot order.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "kolib/hash.h"
#include "kolib/strings.h"
#include "strings_test_util.h"

namespace {

TEST(HashString, Values) {
    EXPECT_EQ(koHashString("abc"), 1634657u);  // 97 + 98 x 128 + 99 x 16384
    EXPECT_EQ(koHashString(""), 0u);
    EXPECT_EQ(koHashString(NULL), 0u);
    EXPECT_EQ(koHashString("\xff"), 255u);  // bytes are unsigned
    // Shifts 0, 7, 14, 5, ..., 9 cover every bit 0-15 once in 16 bytes, then
    // start again at 0: seventeen a's give 97 x (65535 + 1).
    EXPECT_EQ(koHashString(std::string(17, 'a').c_str()), 97u * 65536u);
    // The sum wraps at 32 bits: 0xFF << 15 added often enough passes 2^32.
    std::string many(16 * 20000, '\xff');
    uint64_t expected = (uint64_t)20000 * 255 * 65535;
    EXPECT_EQ(koHashString(many.c_str()), (uint32_t)expected);
}

// Long strings are hashed sixteen bytes at a time: every length and every
// byte position must give the sum of the definition, computed here byte by
// byte. Lengths run past one and two rows, past 256 rows (4096 bytes) and
// through every remainder; bytes of 0x80 and up count as unsigned.
TEST(HashString, EveryLengthMatchesTheDefinition) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; n++) lengths.push_back(n);
    for (size_t n : {4095u, 4096u, 4097u, 4111u, 4112u, 8191u, 8192u, 8209u, 12345u})
        lengths.push_back(n);
    for (size_t n : lengths) {
        std::string s(n, ' ');
        for (size_t i = 0; i < n; i++) s[i] = (char)(1 + (i * 131 + n * 7) % 255);
        uint32_t sum = 0;
        for (size_t i = 0; i < n; i++) sum += (uint32_t)(unsigned char)s[i] << ((7 * i) % 16);
        EXPECT_EQ(koHashString(s.c_str()), sum) << "length " << n;
    }
}

// The sum of the definition, byte by byte.
uint32_t definedHash(const char *s) {
    uint32_t sum = 0;
    for (size_t i = 0; s[i] != 0; i++) sum += (uint32_t)(unsigned char)s[i] << ((7 * i) % 16);
    return sum;
}

// Strings are read in rows of 16 bytes that may reach past their end, but
// never into the next page: texts that end right before an unreadable page,
// and texts at every alignment that run across a page boundary (whose row
// there is summed byte by byte), hash as the definition says.
TEST(HashString, TextsAtPageBoundaries) {
    PagesBeforeAGuard pages;
    ASSERT_TRUE(pages.ok());
    for (size_t len = 0; len <= 80; len++) {
        const char *t = pages.text(pages.end() - len - 1, len);
        EXPECT_EQ(koHashString(t), definedHash(t)) << "ending at the guard, length " << len;
    }
    for (size_t before = 1; before <= 40; before++) {
        for (size_t len : {1u, 15u, 16u, 17u, 31u, 40u, 41u, 64u, 100u, 3000u}) {
            const char *t = pages.text(pages.middle() - before, len);
            EXPECT_EQ(koHashString(t), definedHash(t))
                << "starting " << before << " bytes before a page, length " << len;
        }
    }
}

// Key functions that count what the table does with keys.
struct KeyLog {
    int copies = 0;
    std::vector<std::string> freed;
};
KeyLog keyLog;

void *countingCopy(const void *key) {
    keyLog.copies++;
    return koStrDup((const char *)key);
}
void countingFree(void *key) {
    keyLog.freed.push_back((const char *)key);
    koStrFree((char *)key);
}

koHash *stringTable(uint32_t slots) {
    return koHashCreate(slots, koHashString, koStrEqual, koHashStrCopy, koHashStrFree);
}

TEST(HashInsert, SameKeyTwiceKeepsOneEntryAndFreesTheOldKey) {
    keyLog = KeyLog();
    koHash *t = koHashCreate(17, koHashString, koStrEqual, countingCopy, countingFree);
    char key1[] = "name";
    EXPECT_EQ(koHashInsert(t, key1, 10), 0);
    EXPECT_EQ(koHashInsert(t, "name", 20), 10);
    EXPECT_EQ(t->entryCount, 1);
    EXPECT_EQ(keyLog.copies, 2);
    ASSERT_EQ(keyLog.freed.size(), 1u);
    EXPECT_EQ(keyLog.freed[0], "name");
    // The table keeps its own copy: changing the caller's key does not matter.
    key1[0] = 'N';
    EXPECT_EQ(koHashLookup(t, "name"), 20);
    koHashDestroy(t, NULL);
    EXPECT_EQ(keyLog.freed.size(), 2u);
}

TEST(HashInsert, IdentityKeyReplacedByItselfSurvives) {
    // With koHashIdentity as key copy the stored key is the caller's object;
    // inserting that same object again must not free it.
    static std::vector<void *> freed;
    freed.clear();
    koHash *t = koHashCreate(7, koHashString, koStrEqual, koHashIdentity,
                             [](void *k) { freed.push_back(k); });
    char *key = koStrDup("k");
    koHashInsert(t, key, 1);
    EXPECT_EQ(koHashInsert(t, key, 2), 1);
    EXPECT_TRUE(freed.empty());
    char *other = koStrDup("k");
    EXPECT_EQ(koHashInsert(t, other, 3), 2);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0], key);
    koHashDestroy(t, NULL);
    koStrFree(key);
    koStrFree(other);
}

TEST(HashLookup, MissingValueForAbsentKeys) {
    koHash *t = stringTable(5);
    EXPECT_EQ(koHashLookup(t, "none"), 0);
    EXPECT_EQ(koHashRemove(t, "none"), 0);
    koHashSetMissing(t, -7);
    EXPECT_EQ(koHashLookup(t, "none"), -7);
    EXPECT_EQ(koHashRemove(t, "none"), -7);
    EXPECT_EQ(koHashInsert(t, "a", 1), -7);  // a new key returns the missing value
    koHashDestroy(t, NULL);
}

TEST(HashRemove, UnlinksFromAnyChainPosition) {
    // Three keys in one chain (one slot): remove middle, front, back.
    koHash *t = stringTable(1);
    koHashInsert(t, "a", 1);
    koHashInsert(t, "b", 2);
    koHashInsert(t, "c", 3);  // chain: c, b, a
    EXPECT_EQ(koHashRemove(t, "b"), 2);
    EXPECT_EQ(koHashRemove(t, "c"), 3);
    EXPECT_EQ(t->entryCount, 1);
    EXPECT_EQ(koHashLookup(t, "a"), 1);
    EXPECT_EQ(koHashLookup(t, "b"), 0);
    EXPECT_EQ(koHashRemove(t, "a"), 1);
    EXPECT_EQ(koHashRemove(t, "a"), 0);
    EXPECT_EQ(t->entryCount, 0);
    EXPECT_EQ(t->slots[0], nullptr);
    koHashDestroy(t, NULL);
}

TEST(HashGrowth, FourHundredOneSlotsGrowAtThe803rdInsert) {
    koHash *t = stringTable(401);
    koHashSetGrowth(t, 2.0, 2.0);
    char key[32];
    for (int i = 1; i <= 802; i++) {
        snprintf(key, sizeof key, "key%d", i);
        koHashInsert(t, key, i);
    }
    EXPECT_EQ(t->slotCount, 401u);
    koHashInsert(t, "key803", 803);
    EXPECT_EQ(t->slotCount, 1607u);  // 1606 made odd, no factor up to 31
    EXPECT_EQ(t->entryCount, 803);
    for (int i = 1; i <= 803; i++) {
        snprintf(key, sizeof key, "key%d", i);
        ASSERT_EQ(koHashLookup(t, key), i) << key;
    }
    koHashDestroy(t, NULL);
}

// Setting growth parameters on a full table grows it at once, to the first
// accepted odd count at or above entries x factor.
TEST(HashGrowth, TargetsAndTheSizeTest) {
    const struct {
        int entries;
        double threshold, factor;
        uint32_t slots;
    } cases[] = {
        {684, 1.0, 2.0, 1369},  // 1368 -> 1369 = 37 x 37: no factor up to 31
        {257, 1.0, 2.0, 521},   // 514 -> 515, 517, 519 have factors; 521 is prime
        {20, 2.0, 2.0, 10},     // 20 is not more than 2 x 10: no growth
        {21, 2.0, 2.0, 43},     // 42 -> 43
        {30, 1.0, 1.5, 47},     // 45 = 9 x 5 -> 47
        {500, 1.0, 2.1, 1051},  // 1050 -> 1051 (prime; from 1024 on only factors to 31 count)
        {512, 1.0, 2.0, 1031},  // 1024 -> 1025 = 5 x 5 x 41, 1027 = 13 x 79, 1029 = 3 x 343 -> 1031
    };
    for (const auto &c : cases) {
        koHash *t = koHashCreate(10, koHashString, koStrEqual, koHashStrCopy, koHashStrFree);
        char key[32];
        for (int i = 0; i < c.entries; i++) {
            snprintf(key, sizeof key, "k%d", i);
            koHashInsert(t, key, i);
        }
        koHashSetGrowth(t, c.threshold, c.factor);
        EXPECT_EQ(t->slotCount, c.slots) << c.entries << " x " << c.factor;
        EXPECT_EQ(t->entryCount, c.entries);
        for (int i = 0; i < c.entries; i++) {
            snprintf(key, sizeof key, "k%d", i);
            ASSERT_EQ(koHashLookup(t, key), i);
        }
        koHashDestroy(t, NULL);
    }
}

TEST(HashGrowth, NoGrowthWithoutParameters) {
    koHash *t = stringTable(3);
    char key[32];
    for (int i = 0; i < 100; i++) {
        snprintf(key, sizeof key, "k%d", i);
        koHashInsert(t, key, i);
    }
    EXPECT_EQ(t->slotCount, 3u);
    EXPECT_EQ(t->growth, nullptr);
    koHashDestroy(t, NULL);
}

// Word keys: the value of the key is its own hash.
uint32_t wordHash(const void *k) {
    return (uint32_t)(uintptr_t)k;
}
int wordEqual(const void *a, const void *b) {
    return a == b;
}
void noFree(void *) {}

std::vector<intptr_t> seenValues;
void recordValue(intptr_t v) {
    seenValues.push_back(v);
}

TEST(HashClear, ValuesInSlotOrderFrontFirst) {
    koHash *t = koHashCreate(5, wordHash, wordEqual, koHashIdentity, noFree);
    for (uintptr_t k = 0; k < 10; k++) koHashInsert(t, (void *)k, (intptr_t)k * 10);
    seenValues.clear();
    koHashClear(t, recordValue);
    // Slot i holds i + 5 (newer, in front) and i.
    const std::vector<intptr_t> expected = {50, 0, 60, 10, 70, 20, 80, 30, 90, 40};
    EXPECT_EQ(seenValues, expected);
    EXPECT_EQ(t->entryCount, 0);
    EXPECT_EQ(koHashLookup(t, (void *)3), 0);
    koHashInsert(t, (void *)3, 33);  // still usable
    EXPECT_EQ(koHashLookup(t, (void *)3), 33);
    seenValues.clear();
    koHashDestroy(t, recordValue);
    EXPECT_EQ(seenValues, std::vector<intptr_t>{33});
}

TEST(HashResize, KeepsEveryEntry) {
    koHash *t = stringTable(2);
    char key[32];
    for (int i = 0; i < 50; i++) {
        snprintf(key, sizeof key, "entry%d", i);
        koHashInsert(t, key, i);
    }
    koHashResize(t, 0);
    EXPECT_EQ(t->slotCount, 2u);
    koHashResize(t, 97);
    EXPECT_EQ(t->slotCount, 97u);
    for (int i = 0; i < 50; i++) {
        snprintf(key, sizeof key, "entry%d", i);
        EXPECT_EQ(koHashLookup(t, key), i);
    }
    // Every entry sits in the chain of its own hash.
    int counted = 0;
    for (uint32_t s = 0; s < t->slotCount; s++)
        for (koHashEntry *e = t->slots[s]; e; e = e->next, counted++)
            EXPECT_EQ(koHashString(e->key) % 97, s);
    EXPECT_EQ(counted, 50);
    koHashDestroy(t, NULL);
}

TEST(HashCreate, ZeroSlotsCountAsOne) {
    koHash *t = stringTable(0);
    EXPECT_EQ(t->slotCount, 1u);
    koHashInsert(t, "x", 5);
    EXPECT_EQ(koHashLookup(t, "x"), 5);
    koHashDestroy(t, NULL);
    koHashDestroy(NULL, NULL);
}

TEST(HashKeys, StringCopyAndIdentity) {
    char *k = (char *)koHashStrCopy("path");
    EXPECT_STREQ(k, "path");
    koHashStrFree(k);
    koHashStrFree(NULL);
    int x;
    EXPECT_EQ(koHashIdentity(&x), &x);
    // Case-insensitive compare finds keys that share a chain.
    koHash *t = koHashCreate(1, koHashString, koStrCaseEqual, koHashStrCopy, koHashStrFree);
    koHashInsert(t, "Name", 1);
    EXPECT_EQ(koHashLookup(t, "NAME"), 1);
    koHashDestroy(t, NULL);
}

}  // namespace
