// Message catalogues: opening and closing by name, the identity and version
// checks, lookups through the cache, formatting into the message buffer, and
// malformed message files refused with their numbered errors.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kolib/dufsb.h"
#include "kolib/error.h"
#include "kolib/exit.h"
#include "kolib/memory.h"
#include "kolib/msg.h"
#include "msgfile_test_util.h"
#include "support/files.h"
#include "support/try_frame.h"

namespace {

using msgtest::InstallCatalogue;
using msgtest::Message;

class MsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        koErrLogEnabled = 0;
        ASSERT_FALSE(msgtest::CatalogueDir().empty());
    }
    void TearDown() override {
        koErrSignalHook = koErrDefaultHandler;
        EXPECT_EQ(koErrCurrent, nullptr);
        EXPECT_EQ(koErrFrameTop, nullptr);
    }
};

int CopyText(void *user, const char *text) {
    *static_cast<std::string *>(user) = text;
    return 0;
}

std::string TextOf(koMsgFile *cat, int number) {
    std::string text;
    koMsgText(cat, number, CopyText, &text);
    return text;
}

// koMsgGenerateVa with variadic arguments; the callback keeps the text and
// returns 42.
int Generate(koMsgFile *cat, int number, std::string *text, ...) {
    va_list args;
    va_start(args, text);
    int r = koMsgGenerateVa(
        cat, number,
        [](void *user, const char *t) {
            *static_cast<std::string *>(user) = t;
            return 42;
        },
        text, args);
    va_end(args);
    return r;
}

// koMsgString with variadic arguments.
const char *Format(koMsgFile *cat, int number, ...) {
    va_list args;
    va_start(args, number);
    const char *s = koMsgString(cat, number, args);
    va_end(args);
    return s;
}

std::string PathOf(const std::string &name) {
    return msgtest::CatalogueDir() + "/" + name + ".kmb";
}

koMsgFile *Open(const char *name, const char *identity = nullptr, const char *label = nullptr,
                const char *minimum = nullptr, const char *maximum = nullptr) {
    return koMsgFileOpen(name, identity, label, minimum, maximum);
}

const Message kThree[] = {{30, "[W]third %d"}, {10, "[E]first"}, {20, "[I]second %s"}};

// ---------------------------------------------------------------------------
// Opening, closing, lookups

TEST_F(MsgTest, OpenLookUpAndClose) {
    ASSERT_EQ(InstallCatalogue("cat_basic", kThree, 3), 0);
    koMsgFile *cat = Open("cat_basic");
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(koMsgGetFilename(cat), "cat_basic");
    EXPECT_EQ(TextOf(cat, 10), "[E]first");
    EXPECT_EQ(TextOf(cat, 20), "[I]second %s");
    EXPECT_EQ(TextOf(cat, 30), "[W]third %d");
    EXPECT_STREQ(Format(cat, 20, "arg"), "[I]second arg");
    EXPECT_STREQ(Format(cat, 30, 7), "[W]third 7");
    std::string generated;
    EXPECT_EQ(Generate(cat, 20, &generated, "x y"), 42);
    EXPECT_EQ(generated, "[I]second x y");
    for (int missing : {0, 9, 15, 31, -1}) {
        support::Caught c = support::Catching([&] { TextOf(cat, missing); });
        EXPECT_EQ(c.number, 1021) << missing;
        EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
        EXPECT_EQ(c.context, "in call to routine koMsgText()");
        EXPECT_NE(c.text.find(std::to_string(missing)), std::string::npos) << c.text;
        EXPECT_NE(c.text.find("cat_basic.kmb"), std::string::npos) << c.text;
    }
    koMsgFileClose(cat);
}

TEST_F(MsgTest, ASecondOpenChecksItsOwnRequirementsAndAddsAReference) {
    ASSERT_EQ(InstallCatalogue("cat_twice", kThree, 3, "twice", "1.0", 1, 2, 3), 0);
    koMsgFile *a = Open("cat_twice", "twice");
    // A failing second open adds no reference.
    support::Caught c = support::Catching([&] { Open("cat_twice", "other"); });
    EXPECT_EQ(c.number, 1007);
    EXPECT_EQ(c.context, "in call to routine koMsgFileOpen()");
    EXPECT_NE(c.text.find("cat_twice.kmb"), std::string::npos) << c.text;
    koMsgFile *b = Open("cat_twice", nullptr, "1.0", "1.2.0", "1.2.9");
    EXPECT_EQ(a, b);
    koMsgFileClose(a);
    EXPECT_EQ(TextOf(a, 10), "[E]first");  // one reference left
    koMsgFileClose(b);
    koMsgFileClose(b);  // no longer open: ignored
    for (auto call : {+[](koMsgFile *h) { koMsgGetFilename(h); },
                      +[](koMsgFile *h) { TextOf(h, 10); }, +[](koMsgFile *h) { Format(h, 10); }}) {
        c = support::Catching([&] { call(a); });
        EXPECT_EQ(c.number, 1020);
        EXPECT_EQ(c.mask, KO_ERR_USAGE);
    }
    c = support::Catching([&] { TextOf(a, 10); });
    EXPECT_EQ(c.context, "in call to routine koMsgText()");
    c = support::Catching([&] { Format(a, 10); });
    EXPECT_EQ(c.context, "in call to routine koMsgGenerateVa()");
}

TEST_F(MsgTest, IdentityLabelAndVersionBounds) {
    struct Case {
        int version[3];
        const char *fileIdentity, *fileLabel;
        const char *identity, *label, *minimum, *maximum;
        bool opens;
    };
    const char *const asLine = "#define KOMSG_FILE_VERSION -1 /* \"5.0.0\" */";
    const Case cases[] = {
        {{5, 0, 0}, "kolib", "5.0", nullptr, nullptr, "5.0.0", nullptr, true},
        {{5, 0, 0}, "kolib", "5.0", "kolib", "5.0", "5.0.0", nullptr, true},
        {{4, 9, 9}, "kolib", "5.0", nullptr, nullptr, "5.0.0", nullptr, false},
        {{5, 1, 0}, "kolib", "5.0", nullptr, nullptr, "5.0.3", nullptr, false},  // each part on its
                                                                                 // own
        {{5, 1, 3}, "kolib", "5.0", nullptr, nullptr, "5.0.3", nullptr, true},
        {{4, 0, 0}, "kolib", "5.0", nullptr, nullptr, "5", nullptr, true},  // not a version: absent
        {{5, 2, 0}, "kolib", "5.0", nullptr, nullptr, nullptr, "5.1.9", false},
        {{5, 1, 9}, "kolib", "5.0", nullptr, nullptr, nullptr, "5.1.9", true},
        {{6, 0, 0}, "kolib", "5.0", nullptr, nullptr, nullptr, "5.1.9", false},
        {{5, 0, 0}, "kolib", "5.0", nullptr, nullptr, asLine, asLine, true},
        {{5, 0, 1}, "kolib", "5.0", nullptr, nullptr, asLine, asLine, false},
        {{5, 0, 0}, nullptr, "5.0", "kolib", nullptr, nullptr, nullptr, false},  // no identity
                                                                                 // stored
        {{5, 0, 0}, "kolib", nullptr, nullptr, "5.0", nullptr, nullptr, false},  // no label stored
        {{5, 0, 0}, "kolib", "5.0", "koli", nullptr, nullptr, nullptr, false},
        {{5, 0, 0}, "kolib", "5.0", "kolibx", nullptr, nullptr, nullptr, false},
        {{5, 0, 0}, "kolib", "5.0", "KOLIB", nullptr, nullptr, nullptr, false},
        {{5, 0, 0}, "kolib", "5.0", nullptr, "5.1", nullptr, nullptr, false},
        {{5, 0, 0}, "kolib", "5.0", "", nullptr, nullptr, nullptr, false},
        {{5, 0, 0}, "", "5.0", "", nullptr, nullptr, nullptr, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        std::string name = "cat_ver" + std::to_string(n++);
        ASSERT_EQ(InstallCatalogue(name.c_str(), kThree, 3, c.fileIdentity, c.fileLabel,
                                   c.version[0], c.version[1], c.version[2]),
                  0);
        koMsgFile *cat = nullptr;
        support::Caught caught = support::Catching(
            [&] { cat = Open(name.c_str(), c.identity, c.label, c.minimum, c.maximum); });
        if (c.opens) {
            ASSERT_FALSE(caught.thrown) << caught.text;
            koMsgFileClose(cat);
        } else {
            EXPECT_EQ(caught.number, 1007);
            EXPECT_EQ(caught.mask, KO_ERR_RUNTIME);
            // The failed open left nothing open: the next open reads the file again.
            cat = Open(name.c_str());
            EXPECT_EQ(TextOf(cat, 10), "[E]first");
            koMsgFileClose(cat);
            caught = support::Catching([&] { koMsgGetFilename(cat); });
            EXPECT_EQ(caught.number, 1020);
        }
    }
}

TEST_F(MsgTest, TheLibraryCatalogueOfAWrongVersionGetsTheBuiltInText) {
    const Message one[] = {{1600, "[E]Bad format `%s'."}};
    koMsgFile *lib = koMsgLib();  // open before the wrong file is there
    ASSERT_EQ(InstallCatalogue("kolib", one, 1, "kolib", "5.0", 4, 0, 0), 0);
    koMsgFileClose(lib);
    support::Caught c = support::Catching([] { koMsgLib(); });
    EXPECT_TRUE(msgtest::RemoveCatalogue("kolib"));  // the refused open closed it
    EXPECT_EQ(c.facility, "kolib");
    EXPECT_EQ(c.severity, KO_SEV_FATAL);
    EXPECT_EQ(c.number, 0);
    EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
    EXPECT_EQ(c.text, "Trying to use wrong version of message file kolib.kmb!\n");
    // The build's file serves again.
    EXPECT_EQ(TextOf(koMsgLib(), 1600), "[E]Bad format `%s'.");
}

TEST_F(MsgTest, ALongMessageComesBackWholeFromTheMessageBuffer) {
    const std::string longText = "[E]" + std::string(297, 'm');  // 300 characters
    const Message msgs[] = {{1, "[E]%s"}, {2, longText.c_str()}, {3, "[E]short"}};
    ASSERT_EQ(InstallCatalogue("cat_long", msgs, 3), 0);
    koMsgFile *cat = Open("cat_long");
    const std::string arg(300, 'a');
    EXPECT_EQ(std::string(Format(cat, 1, arg.c_str())), "[E]" + arg);
    EXPECT_EQ(std::string(Format(cat, 2)), longText);
    EXPECT_EQ(std::string(Format(cat, 3)), "[E]short");
    const std::string longer(5000, 'b');  // several growths
    EXPECT_EQ(std::string(Format(cat, 1, longer.c_str())), "[E]" + longer);
    koMsgFileClose(cat);
}

TEST_F(MsgTest, ClosingACatalogueDropsItsCachedTexts) {
    // Each round opens the catalogue from a new file, looks its message up
    // and closes it. A later record often gets the address of an earlier one;
    // it must never be served the earlier file's text.
    std::vector<const koMsgFile *> seen;
    bool reused = false;
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        const std::string text = "[E]round " + std::to_string(round);
        const Message one[] = {{5, text.c_str()}};
        ASSERT_EQ(InstallCatalogue("cat_reuse", one, 1), 0);
        koMsgFile *cat = Open("cat_reuse");
        for (const koMsgFile *earlier : seen) reused |= earlier == cat;
        seen.push_back(cat);
        EXPECT_EQ(TextOf(cat, 5), text);
        koMsgFileClose(cat);
    }
    // An allocator that never hands an address out again (a sanitizer's
    // quarantine) cannot show the fault.
    if (!reused) GTEST_SKIP() << "no record address came back in 40 rounds";
}

TEST_F(MsgTest, OpenFailuresNameTheFile) {
    support::Caught c = support::Catching([] { Open(nullptr); });
    EXPECT_EQ(c.number, 1001);
    EXPECT_EQ(c.mask, KO_ERR_USAGE);
    c = support::Catching([] { Open("cat_nowhere"); });
    EXPECT_EQ(c.number, 1003);
    EXPECT_NE(c.text.find("cat_nowhere.kmb"), std::string::npos) << c.text;
    // A name too long to join with its extension.
    const std::string tooLong(300, 'n');
    c = support::Catching([&] { Open(tooLong.c_str()); });
    EXPECT_EQ(c.number, 1002);
    EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
    EXPECT_EQ(c.context, "in call to routine koMsgFileOpen()");
    EXPECT_NE(c.text.find(tooLong), std::string::npos) << c.text;
    // Found, but its prefix cannot be read: the binary open fails.
    ASSERT_TRUE(support::Spit(PathOf("cat_onebyte"), "\x01"));
    c = support::Catching([] { Open("cat_onebyte"); });
    EXPECT_EQ(c.number, 1004);
    EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
    EXPECT_NE(c.text.find("cat_onebyte.kmb"), std::string::npos) << c.text;
    EXPECT_TRUE(msgtest::RemoveCatalogue("cat_onebyte"));  // the failed open closed it
    // Found but no message file: the binary layer refuses its prefix.
    ASSERT_TRUE(support::Spit(PathOf("cat_text"), "plain text\n"));
    c = support::Catching([] { Open("cat_text"); });
    EXPECT_TRUE(c.thrown);
    EXPECT_EQ(c.number, 1300);
    EXPECT_TRUE(msgtest::RemoveCatalogue("cat_text"));  // the failed open closed it
}

// ---------------------------------------------------------------------------
// Malformed files

// A message file laid out piece by piece (data-area offsets), so that a case
// can damage one field.
struct Layout {
    std::vector<unsigned char> data;
    uint32_t identityAt = 0, labelAt = 0, indexAt = 0;
    std::vector<uint32_t> entryAt, recordAt;

    void Set32(uint32_t at, int32_t v) {
        for (int i = 0; i < 4; i++) data[at + i] = (unsigned char)((uint32_t)v >> (8 * i));
    }
    void Set16(uint32_t at, int16_t v) {
        data[at] = (unsigned char)v;
        data[at + 1] = (unsigned char)((uint16_t)v >> 8);
    }
    void Put32(int32_t v) {
        data.resize(data.size() + 4);
        Set32((uint32_t)data.size() - 4, v);
    }
    void PutString(const char *s) {
        size_t n = strlen(s) + 1;
        data.push_back((unsigned char)n);
        data.push_back(0);
        data.insert(data.end(), s, s + n);
    }
};

// GAP bytes lie between the records (records may lie anywhere).
Layout Standard(const std::vector<Message> &msgs, uint32_t gap, const char *identity = "ident") {
    Layout l;
    l.data.resize(60, 0);
    l.Set32(0, 0x10203);
    l.Set32(4, 5);
    l.identityAt = 60;
    l.PutString(identity);
    l.labelAt = (uint32_t)l.data.size();
    l.PutString("5.0");
    l.indexAt = (uint32_t)l.data.size();
    l.Put32((int32_t)msgs.size());
    uint32_t record = l.indexAt + 4 + 12 * (uint32_t)msgs.size();
    for (const Message &m : msgs) {
        l.entryAt.push_back((uint32_t)l.data.size());
        l.recordAt.push_back(record);
        l.Put32(m.number);
        l.Put32((int32_t)record);
        l.Put32((int32_t)strlen(m.text) + 1);
        record += (uint32_t)strlen(m.text) + 1 + gap;
    }
    for (const Message &m : msgs) {
        l.data.insert(l.data.end(), m.text, m.text + strlen(m.text) + 1);
        l.data.insert(l.data.end(), gap, '.');
    }
    l.Set32(16, (int32_t)l.indexAt);
    l.Set32(24, (int32_t)l.identityAt);
    l.Set32(28, (int32_t)l.labelAt);
    return l;
}

void WriteLayout(const std::string &path, const Layout &l) {
    koDufsB *f = koDufsBFopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    if (!l.data.empty()) {
        EXPECT_EQ(koDufsBWrite(f, l.data.data(), (int)l.data.size(), KO_DUFSB_BYTE, 0),
                  (int)l.data.size());
    }
    EXPECT_EQ(koDufsBFclose(f), 0);
}

struct MalformedCase {
    const char *what;
    std::function<void(Layout &)> damage;
    int openError;    // thrown by the open (0: it opens)
    int lookupError;  // thrown by looking message 2 up (0: it is found)
    const char *identity = nullptr;
};

TEST_F(MsgTest, MalformedFilesAreRefusedWithTheirNumbers) {
    const std::vector<Message> msgs = {{1, "[E]one"}, {2, "[E]two"}, {3, "[E]three"}};
    const MalformedCase cases[] = {
        {"intact", [](Layout &) {}, 0, 0},
        {"bad magic", [](Layout &l) { l.Set32(0, 0x10204); }, 1005, 0},
        {"header cut short", [](Layout &l) { l.data.resize(40); }, 1005, 0},
        {"negative index offset", [](Layout &l) { l.Set32(16, -8); }, 1005, 0},
        {"index offset past the end", [](Layout &l) { l.Set32(16, 100000); }, 1005, 0},
        {"negative count", [](Layout &l) { l.Set32(l.indexAt, -1); }, 1005, 0},
        {"count beyond 200000", [](Layout &l) { l.Set32(l.indexAt, 200001); }, 1005, 0},
        {"count beyond the index", [](Layout &l) { l.Set32(l.indexAt, 200000); }, 1006, 0},
        {"index cut short", [](Layout &l) { l.data.resize(l.entryAt[2] + 8); }, 1006, 0},
        {"index not sorted",
         [](Layout &l) {
             l.Set32(l.entryAt[0], 2);
             l.Set32(l.entryAt[1], 1);
         },
         1005, 0},
        {"a number twice", [](Layout &l) { l.Set32(l.entryAt[1], 1); }, 1005, 0},
        {"record length 0", [](Layout &l) { l.Set32(l.entryAt[1] + 8, 0); }, 0, 1023},
        {"negative record length", [](Layout &l) { l.Set32(l.entryAt[1] + 8, -4); }, 0, 1023},
        {"record length past the end", [](Layout &l) { l.Set32(l.entryAt[1] + 8, 5000); }, 0, 1023},
        {"record length near 2^31", [](Layout &l) { l.Set32(l.entryAt[1] + 8, 0x7FFFFFF0); }, 0,
         1023},
        {"record without its zero byte", [](Layout &l) { l.data[l.recordAt[1] + 6] = 'X'; }, 0,
         1023},
        {"negative record offset", [](Layout &l) { l.Set32(l.entryAt[1] + 4, -1); }, 0, 1022},
        {"record offset past the end", [](Layout &l) { l.Set32(l.entryAt[1] + 4, 90000); }, 0,
         1023},
        {"identity of negative length", [](Layout &l) { l.Set16(l.identityAt, -3); }, 1007, 0,
         "ident"},
        {"identity of length 0", [](Layout &l) { l.Set16(l.identityAt, 0); }, 1007, 0, "ident"},
        {"identity past the end", [](Layout &l) { l.Set32(24, 70000); }, 1007, 0, "ident"},
        {"identity cut short", [](Layout &l) { l.Set16(l.identityAt, 7); }, 1007, 0, "ident"},
        {"negative identity offset", [](Layout &l) { l.Set32(24, -60); }, 1007, 0, "ident"},
        {"intact identity", [](Layout &) {}, 0, 0, "ident"},
    };
    int n = 0;
    for (const MalformedCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "cat_bad" + std::to_string(n++);
        Layout l = Standard(msgs, 0);
        c.damage(l);
        WriteLayout(PathOf(name), l);
        koMsgFile *cat = nullptr;
        support::Caught caught = support::Catching([&] { cat = Open(name.c_str(), c.identity); });
        if (c.openError != 0) {
            EXPECT_EQ(caught.number, c.openError) << caught.text;
            EXPECT_EQ(caught.mask, KO_ERR_RUNTIME);
            EXPECT_EQ(caught.context, "in call to routine koMsgFileOpen()");
            EXPECT_NE(caught.text.find(name + ".kmb"), std::string::npos) << caught.text;
            continue;
        }
        ASSERT_FALSE(caught.thrown) << caught.text;
        EXPECT_EQ(TextOf(cat, 1), "[E]one");
        EXPECT_EQ(TextOf(cat, 3), "[E]three");
        for (int attempt = 0; attempt < 2; attempt++) {  // a failed read is not cached
            std::string text;
            caught = support::Catching([&] { text = TextOf(cat, 2); });
            if (c.lookupError == 0) {
                EXPECT_FALSE(caught.thrown) << caught.text;
                EXPECT_EQ(text, "[E]two");
            } else {
                EXPECT_EQ(caught.number, c.lookupError) << caught.text;
                EXPECT_EQ(caught.context, "in call to routine koMsgText()");
                EXPECT_NE(caught.text.find(name + ".kmb"), std::string::npos) << caught.text;
            }
        }
        koMsgFileClose(cat);
    }
}

// A message file written item by item in the layout of another machine: the
// catalogue reads its ints, shorts and bytes through the layer's conversions.
void WriteInLayout(const std::string &path, int layout, const std::vector<Message> &msgs) {
    const int32_t I = (layout & 0x02) ? 8 : 4, S = (layout & 0x10) ? 4 : 2;
    const char *identity = "far", *label = "2.1";
    const int32_t identityAt = 15 * I;
    const int32_t labelAt = identityAt + S + (int32_t)strlen(identity) + 1;
    const int32_t indexAt = labelAt + S + (int32_t)strlen(label) + 1;
    int32_t record = indexAt + I + 3 * I * (int32_t)msgs.size();
    const int32_t header[15] = {0x10203, 2, 1, 0, indexAt, 0, identityAt, labelAt};
    koDufsB *f = koDufsBFcreate(path.c_str(), layout);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(koDufsBWrite(f, header, 15, KO_DUFSB_INT, 1), 15);
    for (const char *text : {identity, label}) {
        int16_t n = (int16_t)(strlen(text) + 1);
        EXPECT_EQ(koDufsBWrite(f, &n, 1, KO_DUFSB_SHORT, 1), 1);
        EXPECT_EQ(koDufsBWrite(f, text, n, KO_DUFSB_BYTE, 0), n);
    }
    int32_t count = (int32_t)msgs.size();
    EXPECT_EQ(koDufsBWrite(f, &count, 1, KO_DUFSB_INT, 1), 1);
    for (const Message &m : msgs) {
        const int32_t entry[3] = {m.number, record, (int32_t)strlen(m.text) + 1};
        EXPECT_EQ(koDufsBWrite(f, entry, 3, KO_DUFSB_INT, 1), 3);
        record += entry[2];
    }
    for (const Message &m : msgs) {
        int n = (int)strlen(m.text) + 1;
        EXPECT_EQ(koDufsBWrite(f, m.text, n, KO_DUFSB_BYTE, 0), n);
    }
    EXPECT_EQ(koDufsBFclose(f), 0);
}

TEST_F(MsgTest, FilesLaidOutForOtherMachinesReadTheSame) {
    const std::vector<Message> msgs = {{-7, "[W]minus seven"}, {5, "[E]five %d"}, {70000, "[I]x"}};
    // Byte order, 8-byte ints, 4-byte shorts, and all of them.
    for (int layout : {0x84, 0x85, 0x86, 0x87, 0x94, 0x95, 0x97}) {
        SCOPED_TRACE(layout);
        const std::string name = "cat_layout" + std::to_string(layout);
        WriteInLayout(PathOf(name), layout, msgs);
        koMsgFile *cat = nullptr;
        support::Caught c =
            support::Catching([&] { cat = Open(name.c_str(), "far", "2.1", "2.1.0", "2.1.0"); });
        ASSERT_FALSE(c.thrown) << c.text;
        for (const Message &m : msgs) EXPECT_EQ(TextOf(cat, m.number), m.text);
        EXPECT_STREQ(Format(cat, 5, 12), "[E]five 12");
        koMsgFileClose(cat);
    }
}

// Rewrites every "<a>" marker of the file in place as "<b>": lookups served
// from the cache still give "<a>", lookups read from the file "<b>".
void RewriteMarkers(const std::string &path) {
    std::string bytes = support::Slurp(path);
    for (size_t p = 0; (p = bytes.find("<a>", p)) != std::string::npos; p += 3) bytes[p + 1] = 'b';
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(fclose(f), 0);
}

TEST_F(MsgTest, TheCacheKeepsTheEightyMostRecentlyUsedMessages) {
    // 82 messages, numbered so that they share two hash buckets.
    std::vector<std::string> texts;
    std::vector<Message> msgs;
    auto number = [](int i) { return 1 + 64 * i; };
    for (int i = 0; i < 82; i++) texts.push_back("[E]message " + std::to_string(i) + " <a>");
    for (int i = 0; i < 82; i++) msgs.push_back({number(i), texts[i].c_str()});
    // The records lie far apart: a record read from the file never comes out
    // of the stream's buffer, which holds what was read last.
    WriteLayout(PathOf("cat_lru"), Standard(msgs, 8192));
    koMsgFile *cat = Open("cat_lru");
    auto marker = [&](int i) {
        std::string t = TextOf(cat, number(i));
        EXPECT_EQ(t.substr(0, t.size() - 3), "[E]message " + std::to_string(i) + " ") << t;
        return t.substr(t.size() - 3);
    };
    for (int i = 0; i < 80; i++) EXPECT_EQ(marker(i), "<a>");
    EXPECT_EQ(marker(0), "<a>");  // 0 is now the newest, 1 the least recently used
    RewriteMarkers(PathOf("cat_lru"));
    EXPECT_EQ(marker(80), "<b>");  // the 81st message: read, and replaces 1
    EXPECT_EQ(marker(0), "<a>");
    for (int i = 2; i < 80; i++) EXPECT_EQ(marker(i), "<a>") << i;
    EXPECT_EQ(marker(1), "<b>");   // was replaced; now replaces 80, the oldest
    EXPECT_EQ(marker(80), "<b>");  // read again; replaces 0
    EXPECT_EQ(marker(0), "<b>");   // replaces 2
    EXPECT_EQ(marker(81), "<b>");  // replaces 3
    EXPECT_EQ(marker(4), "<a>");
    EXPECT_EQ(marker(3), "<b>");
    EXPECT_EQ(marker(2), "<b>");
    koMsgFileClose(cat);
}

TEST_F(MsgTest, FailuresOfTheLibraryCatalogueGetTheBuiltInTexts) {
    // A lookup through the library's handle once it was closed.
    koMsgFile *lib = koMsgLib();
    koMsgFileClose(lib);
    support::Caught c = support::Catching([&] { TextOf(lib, 1600); });
    EXPECT_EQ(c.facility, "kolib");
    EXPECT_EQ(c.severity, KO_SEV_FATAL);
    EXPECT_EQ(c.mask, KO_ERR_USAGE);
    EXPECT_EQ(c.text, "KOLIB Error 1020: Can't access message file kolib.kmb!\n");

    // A library file whose record of 1600 is damaged.
    Layout l = Standard({{1600, "[E]Bad format `%s'."}, {1601, "[E]other"}}, 0, "kolib");
    l.Set32(l.entryAt[0] + 8, 0);
    WriteLayout(PathOf("kolib"), l);
    lib = koMsgLib();  // opens the damaged file
    EXPECT_EQ(TextOf(lib, 1601), "[E]other");
    c = support::Catching([&] { TextOf(lib, 1600); });
    EXPECT_EQ(c.facility, "kolib");
    EXPECT_EQ(c.severity, KO_SEV_FATAL);
    EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
    EXPECT_EQ(c.text, "KOLIB Error 1023: Can't find message #1600 in message file kolib.kmb!\n");
    c = support::Catching([&] { TextOf(lib, 1700); });
    EXPECT_EQ(c.text, "KOLIB Error 1021: Can't find message #1700 in message file kolib.kmb!\n");
    koMsgFileClose(lib);
    // Removed once closed: a file still open cannot be removed on Windows.
    ASSERT_TRUE(msgtest::RemoveCatalogue("kolib"));
    EXPECT_EQ(TextOf(koMsgLib(), 1600), "[E]Bad format `%s'.");  // the build's file again
}

TEST_F(MsgTest, ACatalogueAtTheClosedLibraryCataloguesAddressIsNotTheLibrarys) {
    // Once the library catalogue is closed, another catalogue may get its
    // record's address; that one, closed, is an ordinary catalogue that is
    // not open (1020 of the library catalogue), not the library's own.
    ASSERT_EQ(InstallCatalogue("cat_addr", kThree, 3), 0);
    koMsgFile *lib = koMsgLib();
    koMsgFileClose(lib);
    for (int round = 0; round < 40; round++) {
        koMsgFile *cat = Open("cat_addr");
        koMsgFileClose(cat);
        if (cat != lib) continue;
        support::Caught c = support::Catching([&] { TextOf(cat, 10); });
        EXPECT_EQ(c.number, 1020) << c.text;
        EXPECT_EQ(c.severity, KO_SEV_ERROR);
        EXPECT_EQ(c.mask, KO_ERR_USAGE);
        EXPECT_EQ(c.context, "in call to routine koMsgText()");
        return;
    }
    // An allocator that never hands an address out again (a sanitizer's
    // quarantine) cannot show the fault.
    GTEST_SKIP() << "no record address came back in 40 rounds";
}

// ---------------------------------------------------------------------------
// Settings from the environment, each in a run of its own

// KO_MSGNOVERSION: a failed check warns, naming the file, and the open goes on.
struct Signalled {
    int count = 0;
    std::string facility, context, text;
    int severity = -1;
};
Signalled g_signalled;
void RecordSignal(int, koErr *e) {
    g_signalled.count++;
    g_signalled.facility = e->facility != nullptr ? e->facility : "(null)";
    g_signalled.context = e->context != nullptr ? e->context : "(null)";
    g_signalled.text = e->text != nullptr ? e->text : "(null)";
    g_signalled.severity = e->severity;
    koErrRelease(e);
}

TEST_F(MsgTest, NoVersionCheckMode_WrongVersionOpensAfterAWarning) {
    ASSERT_EQ(InstallCatalogue("cat_nover", kThree, 3, "nover", "1.0", 4, 0, 0), 0);
    g_signalled = Signalled();
    koErrSignalHook = RecordSignal;
    koMsgFile *cat = nullptr;
    support::Caught c =
        support::Catching([&] { cat = Open("cat_nover", "other", nullptr, "5.0.0"); });
    koErrSignalHook = koErrDefaultHandler;
    ASSERT_FALSE(c.thrown) << c.text;
    EXPECT_EQ(g_signalled.count, 1);
    EXPECT_EQ(g_signalled.facility, "kolib");
    EXPECT_EQ(g_signalled.severity, KO_SEV_WARNING);
    EXPECT_EQ(g_signalled.text, "Message file failed versioning check.");
    EXPECT_NE(g_signalled.context.find("cat_nover.kmb"), std::string::npos) << g_signalled.context;
    EXPECT_EQ(TextOf(cat, 10), "[E]first");
    koMsgFileClose(cat);
}

// KO_MSGFILEDBG: a missing message gives a diagnostic text.
TEST_F(MsgTest, FileDebugMode_MissingMessageGivesADiagnosticText) {
    ASSERT_EQ(InstallCatalogue("cat_dbg", kThree, 3), 0);
    koMsgFile *cat = Open("cat_dbg");
    std::string text;
    support::Caught c = support::Catching([&] { text = TextOf(cat, 77); });
    ASSERT_FALSE(c.thrown) << c.text;
    ASSERT_EQ(text.rfind("KOLIB Error 1021: Can't find message #77 in message file ", 0), 0u)
        << text;
    EXPECT_EQ(text.substr(text.size() - 13), "cat_dbg.kmb!\n");
    EXPECT_EQ(TextOf(cat, 10), "[E]first");
    koMsgFileClose(cat);

    // Formatted, the text comes back the same, also from a path holding
    // what would be directives: they must not read arguments nobody passed.
    const std::string dir = msgtest::CatalogueDir() + "/pct%s%n%d";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(msgtest::WriteCatalogue(dir + "/cat_dbg2.kmb", kThree, 3), 0);
    std::string name = dir + "/cat_dbg2";
    for (char &ch : name)
        if (ch == '/') ch = '\\';  // the library's own form of a path
    cat = Open(name.c_str());
    ASSERT_NE(cat, nullptr);
    c = support::Catching([&] { text = Format(cat, 77); });
    ASSERT_FALSE(c.thrown) << c.text;
    EXPECT_EQ(text.rfind("KOLIB Error 1021: Can't find message #77 in message file ", 0), 0u)
        << text;
    EXPECT_NE(text.find("pct%s%n%d"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 14), "cat_dbg2.kmb!\n");
    std::string generated;
    EXPECT_EQ(Generate(cat, 77, &generated), 42);
    EXPECT_EQ(generated, text);
    EXPECT_EQ(TextOf(cat, 77).find("pct%s%n%d"), text.find("pct%s%n%d"));  // unformatted: as is
    koMsgFileClose(cat);
    ::unlink((dir + "/cat_dbg2.kmb").c_str());
    ::rmdir(dir.c_str());
}

// KO_MEMDBG: the exit handlers release what the catalogues, the cache and the
// message buffer hold, whatever order the handlers of one order number run in.
long BytesOf(const char *type) {
    static std::string wanted;
    static long bytes;
    wanted = std::string(" ") + type + ":";
    bytes = 0;
    koMemReport([](const char *line) {
        const char *at = strstr(line, wanted.c_str());
        if (at != nullptr) bytes = atol(at + wanted.size());
    });
    return bytes;
}

TEST_F(MsgTest, MemDbgMode_EverythingIsReleasedAtExit) {
    ASSERT_EQ(InstallCatalogue("cat_exit", kThree, 3), 0);
    koMsgFile *cat = Open("cat_exit");
    EXPECT_EQ(TextOf(cat, 10), "[E]first");
    EXPECT_STREQ(Format(cat, 20, "x"), "[I]second x");
    EXPECT_EQ(TextOf(koMsgLib(), 1600), "[E]Bad format `%s'.");
    const char *const types[] = {"msgcache-initialize", "koMsgFileOpen", "koStaticBuffer",
                                 ".\\kolib\\kodufsb"};
    for (const char *type : types) ASSERT_GT(BytesOf(type), 0) << type;
    koExitHandlersRun();
    for (const char *type : types) EXPECT_EQ(BytesOf(type), 0) << type;
}

// WDIR without the build's message files: the library catalogue is missing.
TEST_F(MsgTest, LibraryMissingMode_UseThrowsTheBuiltInFatalText) {
    support::Caught c = support::Catching([] { koMsgLib(); });
    EXPECT_EQ(c.facility, "kolib");
    EXPECT_EQ(c.severity, KO_SEV_FATAL);
    EXPECT_EQ(c.mask, KO_ERR_RUNTIME);
    EXPECT_EQ(c.text, "KOLIB Error 1003: Can't open message file kolib.kmb!\n");
}

TEST_F(MsgTest, LibraryMissingMode_UncaughtUseEndsTheProgram) {
    EXPECT_EXIT(
        koErrRaiseMsg(KO_ERR_RUNTIME, koErrRoutineContext("koSprintf"), koMsgLib(), 1600, "%q"),
        ::testing::ExitedWithCode(3),
        "^\n\\*\\*\\* Fatal error encountered \\*\\*\\*\n"
        "kolib: Fatal: KOLIB Error 1003: Can't open message file kolib\\.kmb!\n\n"
        "Abnormal program termination\n$");
}

}  // namespace
