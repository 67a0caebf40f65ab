// Helpers of the value-type tests: a parse run in a catching frame, and the
// pieces a print hands to its output routine.
#ifndef TESTS_KOLIB_VT_TEST_UTIL_H
#define TESTS_KOLIB_VT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "kolib/vt.h"
#include "support/try_frame.h"

namespace vttest {

// What koVTValue holds before each parse, to show that a throw leaves it.
const intptr_t kUntouched = (intptr_t)0x5eed;

struct Parsed {
    bool thrown = false;
    int number = 0;       // message number of the throw
    std::string message;  // its formatted text
    intptr_t value = 0;   // koVTValue after the parse
    std::string text;     // the caller's text after the parse
};

// Parses text with vt, as a caller holding a writable copy of the text does.
inline Parsed Parse(const koVT &vt, const std::string &text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char *p = buf.data();
    const koVT *t = &vt;
    koVTValue = kUntouched;
    support::Caught c = support::Catching([&] { t->ops->parse(p, t->param); });
    Parsed r;
    r.thrown = c.thrown;
    r.number = c.number;
    r.message = c.text;
    r.value = koVTValue;
    r.text = p;
    if (c.thrown) {
        EXPECT_EQ(c.mask, KO_ERR_RUNTIME) << vt.name << " of '" << text << "'";
        EXPECT_EQ(c.facility, "kolib") << "from the library's catalogue";
        EXPECT_EQ(r.value, kUntouched) << "a failed parse changed koVTValue";
    }
    return r;
}

inline void Collect(void *arg, const char *text) {
    static_cast<std::vector<std::string> *>(arg)->push_back(text);
}

// The texts a print passes to out, one per call.
inline std::vector<std::string> Pieces(const koVT &vt, intptr_t value) {
    std::vector<std::string> pieces;
    vt.ops->print(value, vt.param, Collect, &pieces);
    return pieces;
}

inline std::string Printed(const koVT &vt, intptr_t value) {
    std::string all;
    for (const std::string &p : Pieces(vt, value)) all += p;
    return all;
}

// Gives a value back with its type's free.
inline void Free(const koVT &vt, intptr_t value) {
    vt.ops->free(value, vt.param);
}

}  // namespace vttest

#endif
