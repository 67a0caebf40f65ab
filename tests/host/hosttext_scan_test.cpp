// The search for the first byte of a set, eight bytes a step, against a
// byte-by-byte search: every start and length of random texts in which the
// set's bytes, NUL, bytes above 0x7F and neighbours of the set's bytes are
// common; and the line splitter and separator check built on it.
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "hosttext/lines.h"

namespace {

size_t PlainFirstOf(std::string_view text, std::string_view set) {
    for (size_t i = 0; i < text.size(); i++)
        if (set.find(text[i]) != std::string_view::npos) return i;
    return text.size();
}

TEST(FirstOf, AgreesWithTheByteSearchAtEveryStartAndLength) {
    const std::string_view sets[] = {std::string_view(" \t#\0", 4),
                                     ";,^\r\n",
                                     "",
                                     "a",
                                     std::string_view("\0", 1),
                                     "\x80\xff",
                                     "abcdefgh",
                                     "abcdefghi" /* more than a word's worth */};
    std::mt19937 rng(5);
    for (std::string_view set : sets) {
        // Bytes near the set's (c - 1, c + 1, c ^ 0x80) fool a careless word test.
        std::string pool = "xyz\x01\x7f\x80\xfe\xff";
        pool.push_back('\0');
        for (char c : set) {
            pool += c;
            pool += static_cast<char>(c - 1);
            pool += static_cast<char>(c + 1);
            pool += static_cast<char>(c ^ 0x80);
        }
        std::uniform_int_distribution<size_t> pick(0, pool.size() - 1), rare(0, 40);
        for (int round = 0; round < 100; round++) {
            std::string text(40, 'q');
            for (char &c : text)
                if (rare(rng) < 6) c = pool[pick(rng)];
            for (size_t from = 0; from <= text.size(); from++)
                for (size_t len = 0; from + len <= text.size(); len++) {
                    std::string_view t(text.data() + from, len);
                    ASSERT_EQ(hosttext::FirstOf(t, set), PlainFirstOf(t, set))
                        << "set of " << set.size() << " bytes, start " << from << ", length "
                        << len;
                }
        }
    }
}

TEST(FirstOf, SplitLineEndsFieldsAndFindsNulBytesPastAWord) {
    hosttext::Fields fields;
    std::string error;
    const std::string longField(37, 'f');
    const std::string line = "  pin " + longField + "\tN1#comment x";  // the fields point into it
    ASSERT_TRUE(hosttext::SplitLine(line, fields, error));
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].text, "pin");
    EXPECT_EQ(fields[1].text, longField);
    EXPECT_EQ(fields[2].text, "N1");
    std::string withNul = "pin " + longField + "x";
    withNul[4 + 20] = '\0';
    EXPECT_FALSE(hosttext::SplitLine(withNul, fields, error));
    EXPECT_EQ(error, "NUL byte in the line");
    std::string nulInComment = "pin " + longField + " #" + std::string(20, 'c');
    nulInComment[nulInComment.size() - 3] = '\0';
    EXPECT_TRUE(hosttext::SplitLine(nulInComment, fields, error));
    EXPECT_EQ(fields.size(), 2u);
}

}  // namespace
