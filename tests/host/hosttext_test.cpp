// The text layer of the host's readers (host/text) and what it promises
// through the three readers: a message shows a long name cut with its length,
// control bytes escaped, and a read keeps no more messages than it shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cms/cms.h"
#include "hosttext/lines.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"
#include "toolkit/toolkit.h"

// ---- the platform: its name, and the peak resident size of a process ----
#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
// windows.h first
#  include <psapi.h>
#else
#  include <sys/resource.h>
#endif

namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
// The peak working set so far; -1 when the system does not say.
[[maybe_unused]] long PeakKilobytes() {
    PROCESS_MEMORY_COUNTERS counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? static_cast<long>(counters.PeakWorkingSetSize / 1024)
               : -1;
}
#else
constexpr bool kWindows = false;
// The peak resident size so far; -1 when the system does not say.
[[maybe_unused]] long PeakKilobytes() {
    struct rusage ru;
    return ::getrusage(RUSAGE_SELF, &ru) == 0 ? ru.ru_maxrss : -1;
}
#endif

std::vector<std::string> &Captured() {
    static std::vector<std::string> messages;
    return messages;
}

void Capture(const char *message) {
    Captured().push_back(message);
}

std::vector<std::string> Reported(const hosttext::Messages &m) {
    std::vector<std::string> out;
    m.ReportTo([&out](const std::string &line) { out.push_back(line); });
    return out;
}

std::vector<std::string> Lines(const CStringList &list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        out.push_back(static_cast<const char *>(list.GetNext(pos)));
    return out;
}

// ---- names and tokens in messages ----

TEST(HostTextQuote, CutsLongTextAndSaysItsLength) {
    const std::string a64(64, 'a');
    const struct {
        std::string text, quoted, bare;
    } cases[] = {
        {"", "\"\"", ""},
        {"U1", "\"U1\"", "U1"},
        {a64, "\"" + a64 + "\"", a64},  // the most shown whole
        {a64 + "b", "\"" + a64 + "\"... (65 bytes)", a64 + "... (65 bytes)"},
        {std::string(10 << 20, 'x'), "\"" + std::string(64, 'x') + "\"... (10485760 bytes)",
         std::string(64, 'x') + "... (10485760 bytes)"},
        // "\xC3\xA9" (e acute) at bytes 63 and 64: the cut goes before it, not inside
        {std::string(63, 'a') + "\xC3\xA9z", "\"" + std::string(63, 'a') + "\"... (66 bytes)",
         std::string(63, 'a') + "... (66 bytes)"},
        // a four-byte character at 62..65: cut at 62
        {std::string(62, 'a') + "\xF0\x9F\x94\x8C",
         "\"" + std::string(62, 'a') + "\"... (66 bytes)", std::string(62, 'a') + "... (66 bytes)"},
        // the length is of the text, the cut of its bytes before escaping
        {std::string(70, '\x1B'),
         "\"" +
             [] {
                 std::string s;
                 for (int i = 0; i < 64; ++i) s += "\\x1B";
                 return s;
             }() +
             "\"... (70 bytes)",
         [] {
             std::string s;
             for (int i = 0; i < 64; ++i) s += "\\x1B";
             return s;
         }() +
             "... (70 bytes)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(hosttext::Quote(c.text), c.quoted);
        EXPECT_EQ(hosttext::Shown(c.text), c.bare);
    }
}

TEST(HostTextEscape, ControlBytesAreWrittenAsEscapes) {
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"plain text", "plain text"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1B[2J", "\\x1B[2J"},  // a terminal's clear screen
        {"bell\a", "bell\\x07"},
        {std::string("\0\x01\x1F\x7F", 4), "\\x00\\x01\\x1F\\x7F"},
        {" ~\x80\xFF\xC3\xA9", " ~\x80\xFF\xC3\xA9"},  // every byte from 0x20 up but 0x7F stays
        {"back\\slash \"quote\"", "back\\slash \"quote\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hosttext::Escaped(c.text), c.escaped) << c.escaped;
        EXPECT_EQ(hosttext::Quote(c.text), "\"" + c.escaped + "\"");
    }
    EXPECT_EQ(hosttext::Report("a\x1B.cfg", 3, "bad\aline"), "a\\x1B.cfg:3: bad\\x07line");
}

// ---- the message store ----

TEST(HostTextMessages, ReportsTheFirstInLineOrderAndSumsUpTheRest) {
    const struct {
        size_t limit;
        std::vector<std::pair<size_t, const char *>> added;
        std::vector<std::string> reported;
    } cases[] = {
        {3, {}, {}},
        {3, {{2, "b"}, {1, "a"}}, {"f:1: a", "f:2: b"}},
        // within a line, the order of adding
        {2,
         {{5, "a"}, {3, "b"}, {5, "c"}, {3, "d"}},
         {"f:3: b", "f:3: d", "f:5: too many errors, no more are shown"}},
        // later lines first: the ones before them replace them
        {2,
         {{9, "z"}, {8, "y"}, {7, "x"}, {1, "a"}},
         {"f:1: a", "f:7: x", "f:8: too many errors, no more are shown"}},
        {0, {{4, "a"}, {2, "b"}}, {"f:2: too many errors, no more are shown"}},
        // exactly the limit: no summary
        {2, {{2, "b"}, {1, "a"}}, {"f:1: a", "f:2: b"}},
    };
    for (const auto &c : cases) {
        hosttext::Messages m("f", c.limit);
        for (const auto &a : c.added) m.Add(a.first, a.second);
        EXPECT_EQ(m.Count(), c.added.size());
        EXPECT_EQ(m.Empty(), c.added.empty());
        EXPECT_EQ(Reported(m), c.reported);
    }
}

TEST(HostTextMessages, KeepsNoMoreThanItShows) {
    const size_t kLimit = 50, kAdded = 100000;
    hosttext::Messages m("big.design", kLimit);
    size_t mostKept = 0;
    // Lines descending: every message comes before all that are kept, so the
    // store keeps replacing the last of them.
    for (size_t line = kAdded; line >= 1; --line) {
        m.Add(line, "unknown statement \"bad\"");
        mostKept = std::max(mostKept, m.Kept());
    }
    EXPECT_EQ(mostKept, kLimit + 1);
    EXPECT_EQ(m.Count(), kAdded);
    std::vector<std::string> expected;
    for (size_t line = 1; line <= kLimit; ++line)
        expected.push_back("big.design:" + std::to_string(line) + ": unknown statement \"bad\"");
    expected.push_back("big.design:51: too many errors, no more are shown");
    EXPECT_EQ(Reported(m), expected);
}

// ---- forms of statements ----

TEST(HostTextForm, WordsOfAForm) {
    const struct {
        const char *form;
        size_t k;
        const char *word;
    } cases[] = {
        {"component NAME DEVTYPE GROUP [ATTR=VALUE...]", 0, "component"},
        {"component NAME DEVTYPE GROUP [ATTR=VALUE...]", 2, "DEVTYPE"},
        {"component NAME DEVTYPE GROUP [ATTR=VALUE...]", 4, "ATTR=VALUE..."},
        {"pin NAME NET [signal] [nc]", 4, "nc"},
        {"design NAME", 2, ""},
        {"design NAME", 9, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hosttext::FormWord(c.form, c.k), c.word) << c.form << " " << c.k;
}

// ---- through the readers ----

class HostTextReaders : public ::testing::Test {
protected:
    void SetUp() override {
        tlk::ResetProcessState();
        Captured().clear();
        view.m_pConsoleMsgFunc = reinterpret_cast<void *>(&Capture);
        ASSERT_TRUE(view.Init("D", ".", nullptr));
        ASSERT_TRUE(view.CreateBoard("D"));
    }
    void TearDown() override { tlk::ResetProcessState(); }
    std::vector<std::string> Constraints(const std::string &text) {
        CCmsConstraints out;
        CStringList messages;
        EXPECT_FALSE(CmsReadConstraintText(text.data(), text.size(), "c.cns", out, messages));
        return Lines(messages);
    }
    ToolkitView view;
};

TEST_F(HostTextReaders, AHugeTokenGivesAShortMessage) {
    const size_t kBig = 10 << 20;
    const std::string big(kBig, 'A'), shown(64, 'A'), size = std::to_string(kBig);
    const struct {
        const char *what;
        bool design;
        std::string text, message;
    } cases[] = {
        {"configuration statement", false, big + " 1\n",
         "b.cfg:1: unknown statement \"" + shown + "\"... (" + size +
             " bytes) (expected output, token, flag or table)"},
        {"line width", false, "token 22 " + big + "\n",
         "b.cfg:1: token 22 (the line width) needs a whole number, not \"" + shown + "\"... (" +
             size + " bytes)"},
        {"file name of two outputs", false, "token 51 " + big + "\ntoken 32 " + big + "\n",
         "b.cfg:2: the part list and the net list would be the same file " + shown + "... (" +
             std::to_string(kBig + 4) + " bytes)"},
        {"design field", true, "design D\ncomponent U1 - - " + big + "\n",
         "t.design:2: unexpected field \"" + shown + "\"... (" + size +
             " bytes) in \"component NAME DEVTYPE GROUP [ATTR=VALUE...]\" (an attribute is "
             "NAME=VALUE)"},
        {"bare attribute name", true,
         "design D\nsymbol S\n  pindef P " + big + "=1 " + big + "=2\n",
         "t.design:3: attribute " + shown + "... (" + size + " bytes) given twice"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Captured().clear();
        if (c.design) EXPECT_EQ(tlk::ReadDesignText(&view, c.text.c_str(), "t.design"), 0);
        else EXPECT_EQ(tlk::ReadConfigText(&view, c.text.c_str(), "b.cfg"), 0);
        EXPECT_EQ(Captured(), std::vector<std::string>{c.message});
    }
    // The constraint file's lines are at most 65536 bytes; a name of 60000 is cut too.
    EXPECT_EQ(Constraints(std::string(60000, 'W') + " 1\n"),
              std::vector<std::string>{
                  "c.cns:1: constraint \"" + std::string(64, 'W') +
                  "\"... (60000 bytes) outside a rule set (a rule set's constraints follow its "
                  "ruleset line)"});
}

TEST_F(HostTextReaders, ControlBytesInNamesAreEscaped) {
    // A design that would clear the terminal and ring its bell when reported raw.
    EXPECT_EQ(tlk::ReadDesignText(&view,
                                  "design D\n"
                                  "component \"U\\t1\x1B[2J\a\" - -\n"
                                  "component \"U\\t1\x1B[2J\a\" - -\n"
                                  "wire\x7F\n"
                                  "component U2 \"A\x1B[1m\a\" -\n"  // held in a name: no error
                                  "  pin 1 N\x01;\n",
                                  "t\x1B.design"),
              0);
    EXPECT_EQ(
        Captured(),
        (std::vector<std::string>{
            "t\\x1B.design:3: duplicate component \"U\\t1\\x1B[2J\\x07\" (first at line 2)",
            "t\\x1B.design:4: unknown statement \"wire\\x7F\" (expected design, symbol, pindef, "
            "component, pin "
            "or function)",
            "t\\x1B.design:6: net name \"N\\x01;\" holds ';', which the outputs use as a separator",
        }));

    Captured().clear();
    EXPECT_EQ(tlk::ReadConfigText(&view, "flag 73 \x1B[5m\n", "b.cfg"), 0);
    EXPECT_EQ(Captured(),
              std::vector<std::string>{"b.cfg:1: flag 73 is on or off, not \"\\x1B[5m\""});

    EXPECT_EQ(
        Constraints("ruleset \"P\x1B\"\nruleset \"P\x1B\"\n"),
        std::vector<std::string>{"c.cns:2: rule set \"P\\x1B\" defined twice (first at line 1)"});
}

// A file that cannot be read is named escaped too, by each of the ways the
// three files are read. (Windows takes no control character in a file name:
// it refuses the name before it looks for the file.)
TEST_F(HostTextReaders, UnreadableFileNamesAreEscaped) {
    const std::string dir = "/nonexistent\x1B[2J", shown = "/nonexistent\\x1B[2J";
    const std::string reason = std::string(":0: cannot read the file: ") +
                               (kWindows ? "Invalid argument" : "No such file or directory");
    CCmsConstraints out;
    CStringList messages;
    EXPECT_FALSE(CmsReadConstraintFile((dir + "/c.cns").c_str(), out, messages));
    EXPECT_EQ(Lines(messages), std::vector<std::string>{shown + "/c.cns" + reason});

    Captured().clear();
    tlk::SetDefaultConsoleMsgFunc(&Capture);
    CTlkCmsInt cms;
    EXPECT_EQ(cms.LoadCns((dir + "/c.cns").c_str()), 0);
    // A relative name is read from the base directory and shown as given.
    tlk::SetBaseDir(dir.c_str());
    EXPECT_EQ(cms.LoadCns("c\a.cns"), 0);
    tlk::SetBaseDir(nullptr);
    ToolkitView other;
    other.m_pConsoleMsgFunc = reinterpret_cast<void *>(&Capture);
    EXPECT_EQ(other.Init("D", ".", (dir + "/b.cfg").c_str()), 0);
    SSession session(dir.c_str());
    Darvel2ToolkitConverter converter;
    EXPECT_EQ(converter.Darvel2ToolkitNew(&view, nullptr, &session), 0);
    EXPECT_EQ(Captured(),
              (std::vector<std::string>{shown + "/c.cns" + reason, "c\\x07.cns" + reason,
                                        shown + "/b.cfg" + reason, shown + "/D.design" + reason}));
}

// A million bad lines cost the memory of their text and of the messages shown,
// not of a message each. Measured as the growth of the peak resident size of
// a child process that reads them. AddressSanitizer and valgrind hold freed
// blocks back (hundreds and tens of megabytes), so the figure says nothing
// under them.
#if !defined(__SANITIZE_ADDRESS__)
bool UnderValgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Runs read and ends the process: 0 when its peak grew by less than limitKb,
// 1 when by more (read ends it with 2 when it finds a fault). Called in the
// child of a death test: forked, or on Windows the test program started
// again for this test alone, so no earlier test's peak hides the reader's.
template <class Read> void ExitByGrowth(long limitKb, Read read) {
    long before = PeakKilobytes();
    read();
    long after = PeakKilobytes();
    std::_Exit(before >= 0 && after >= 0 && after - before < limitKb ? 0 : 1);
}

TEST_F(HostTextReaders, AMillionBadLinesKeepOnlyTheMessagesShown) {
    if (UnderValgrind())
        GTEST_SKIP() << "valgrind's queue of freed blocks hides the reader's own peak";
    const size_t kLines = 1000000;
    // Unbounded, each of the million messages (about 100 bytes of text and
    // the string's block) would need well over 100 MB.
    const long kLimitKb = 48 * 1024;
    std::string design = "design D\n", constraints;
    for (size_t i = 0; i < kLines; ++i) {
        design += "bad\n";
        constraints += "W 1\n";
    }
    EXPECT_EXIT(ExitByGrowth(kLimitKb,
                             [&] {
                                 if (tlk::ReadDesignText(&view, design.c_str(), "t.design") != 0 ||
                                     Captured().size() != 51)
                                     std::_Exit(2);
                             }),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExitByGrowth(kLimitKb,
                             [&] {
                                 CCmsConstraints out;
                                 CStringList messages;
                                 if (CmsReadConstraintText(constraints.data(), constraints.size(),
                                                           "c.cns", out, messages) ||
                                     messages.GetCount() != CMS_MAX_MESSAGES + 1)
                                     std::_Exit(2);
                             }),
                ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
