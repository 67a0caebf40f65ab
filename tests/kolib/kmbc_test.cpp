// The message compiler: its output read back by the library, errors in the
// header reported as FILE:LINE with no file produced, and its command line.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/msg.h"
#include "msgfile_test_util.h"
#include "support/files.h"
#include "support/process.h"
#include "support/try_frame.h"

namespace {

// Runs the message compiler kmbc as a separate process and checks its exit status, its messages
// and the catalogue it writes. Each test writes small headers into a temporary directory and
// passes them to RunKmbc, which sends both outputs to files, waits, and returns them with the
// status in a Result. A catalogue from a good header is opened through the library and its texts
// are compared. For bad headers the tests look for the reported line and check that no output file
// appears and that an existing one keeps its contents.
struct Result {
    // Stays -1 when the process could not be started, and err then holds the reason.
    int status = -1;
    std::string out, err;
};

// The text of a file its writer wrote in text mode, line ends as line feeds
// (Windows writes a carriage return before each).
std::string TextOfFile(const std::string &path) {
    std::string text = support::Slurp(path), lf;
    // A carriage return is dropped only when a line feed follows. One that stands alone or ends
    // the file is kept: "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') lf += text[i];
    return lf;
}

// Runs kmbc with ARGS, capturing both outputs.
Result RunKmbc(const std::vector<std::string> &args, const support::TempDir &dir) {
    std::string out = dir.File("stdout.txt"), err = dir.File("stderr.txt");
    Result r;
    support::Process kmbc;
    // The early return leaves status at -1, which matches none of the statuses the tests expect,
    // so a failed start cannot pass for a result of kmbc.
    if (!kmbc.Start({KMBC_PATH, args, {}, support::kNullDevice, out, err})) {
        r.err = kmbc.Error();
        return r;
    }
    // The output files are read only after the process has ended, since before that they could be
    // incomplete.
    kmbc.Wait();
    r.status = kmbc.Status();  // -1 unless it exited by itself
    r.out = TextOfFile(out);
    r.err = TextOfFile(err);
    return r;
}

// Callback for koMsgText: user must point to a std::string, whose old contents are replaced by the
// message text so that the caller can compare it afterwards.
int CopyText(void *user, const char *text) {
    *static_cast<std::string *>(user) = text;
    return 0;
}

// GoogleTest builds a new fixture for each test, so each one has its own temporary directory and
// the same file names can be used again without clashes.
class Kmbc : public ::testing::Test {
protected:
    void SetUp() override { koErrLogEnabled = 0; }
    support::TempDir dir{"kolib-kmbc"};
};

TEST_F(Kmbc, OutputIsReadBackByTheLibrary) {
    // The lines vary what the compiler has to cope with: 30 stands before 10, T_TABS has tabs
    // between its parts, and T_PLAIN and T_NOTEXT carry no quoted text. Backslashes are doubled
    // for C++, so the header itself holds \101, which is the octal code of A, and \\0, which is a
    // backslash followed by the digit 0.
    const std::string header =
        "/* a test catalogue */\n"
        "#ifndef T_H\n"
        "#define T_H\n"
        "#define T_VERSION -1 /* \"2.3.4\" */\n"
        "#define T_IDENTITY -2 /* \"kmbc_cat\" */\n"
        "#define T_LABEL -3 /* \"2.3\" */\n"
        "#define T_LATER 30 /* \"[W]third %d\" */\n"
        "#\tdefine\tT_TABS\t10\t/*\t\"[E]first `%s'\"\t*/\n"
        "#define T_ESCAPES 20 /* \"[I]a\\tb \\\"q\\\" c\\\\d\\n\" */\n"
        "#define T_OCTAL 21 /* \"[I]\\101\\\\0\" */\n"
        "#define T_PLAIN 12\n"
        "#define T_NOTEXT 13 /* no quotes */\n"
        "#endif\n";
    ASSERT_TRUE(dir.Write("t.msg.h", header));
    // The library is given a catalogue name and no path further down, so the output goes into the
    // catalogue directory under that name.
    std::string kmb = msgtest::CatalogueDir() + "/kmbc_cat.kmb";
    ASSERT_TRUE(support::Spit(kmb, "previous contents"));  // replaced by the new file
    Result r = RunKmbc({dir.File("t.msg.h"), kmb}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    koMsgFile *cat = nullptr;
    support::Caught c = support::Catching(
        [&] { cat = koMsgFileOpen("kmbc_cat", "kmbc_cat", "2.3", "2.3.4", "2.3.4"); });
    ASSERT_FALSE(c.thrown) << c.text;
    struct Expect {
        int number;
        const char *text;
    };
    const Expect expected[] = {
        {10, "[E]first `%s'"}, {20, "[I]a\tb \"q\" c\\d\n"}, {21, "[I]A\\0"}, {30, "[W]third %d"}};
    for (const Expect &e : expected) {
        std::string text;
        koMsgText(cat, e.number, CopyText, &text);
        EXPECT_EQ(text, e.text) << e.number;
    }
    // 12 and 13 have no quoted text, and -1 to -3 describe the catalogue itself, so none of them
    // can be fetched as a message and each lookup throws 1021.
    for (int absent : {12, 13, -1, -2, -3}) {
        c = support::Catching([&] {
            std::string text;
            koMsgText(cat, absent, CopyText, &text);
        });
        EXPECT_EQ(c.number, 1021) << absent;
    }
    koMsgFileClose(cat);
}

TEST_F(Kmbc, MalformedHeadersAreReportedByLineAndProduceNoFile) {
    struct Case {
        const char *header;
        // Starts with the line number, because the file name and its colon are put in front when
        // the output is searched.
        const char *message;  // expected on standard error after "FILE:"
    };
    // Each header has a single fault, so the expected line and message are unambiguous. A
    // duplicate is reported at its second definition and names the line of the first. In the last
    // case \000 would put a zero byte inside the text.
    const Case cases[] = {
        {"#define V -1 /* \"5.0.0\" */\n#define A 1001 /* \"[E]a\" */\n#define B 1001 /* \"[E]b\" "
         "*/\n",
         "3: message 1001 is already defined on line 2"},
        {"#define V -1 /* \"5.0.0\" */\n#define A 1001 /* \"no prefix\" */\n",
         "2: the text of message 1001 does not begin with a severity prefix"},
        {"#define V -1 /* \"5.0.0\" */\n#define A 1001 /* \"[E]\" */\n",
         "2: the text of message 1001 does not begin with a severity prefix"},
        {"#define V -1 /* \"5.0\" */\n", "1: the version '5.0' is not three numbers"},
        {"#define V -1 /* \"5.0.x\" */\n", "1: the version '5.0.x' is not three numbers"},
        {"#define V -1 /* \"1234567.0.0\" */\n",
         "1: the version '1234567.0.0' is not three numbers"},
        {"#define V -1 /* \"5.0.0\" */\n\n#define A 1001 /* \"[E]open */\n",
         "3: unterminated text"},
        {"#define V -1 /* \"5.0.0\" */\n#define A 1001 /* \"[E]a\"\n",
         "2: the comment around the text is not closed"},
        {"#define V -1 /* \"5.0.0\" */\n#define A -4 /* \"[E]a\" */\n",
         "2: negative message numbers other than -1, -2 and -3 are not allowed"},
        {"#define V -1 /* \"5.0.0\" */\n#define A 99999999999 /* \"[E]a\" */\n",
         "2: the message number is out of range"},
        {"#define V -1 /* \"5.0.0\" */\n#define W -1 /* \"5.0.1\" */\n",
         "2: message -1 is already defined on line 1"},
        {"#define A 1001 /* \"[E]a\" */\n", "1: no version line"},
        {"#define V -1 /* \"5.0.0\" */\n#define A 1001 /* \"[E]a\\000b\" */\n",
         "2: the text holds a zero byte"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        std::string h = "h" + std::to_string(n++) + ".msg.h";
        ASSERT_TRUE(dir.Write(h, c.header));
        // Written again for each case, so the check on the old file does not depend on what an
        // earlier run did to it.
        ASSERT_TRUE(dir.Write("old.kmb", "previous contents"));
        Result r = RunKmbc({dir.File(h), dir.File("new.kmb")}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(dir.File(h) + ":" + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(dir.Exists("new.kmb"));
        // The second run has the same fault but an output that already exists, which must survive
        // the failure unchanged.
        r = RunKmbc({dir.File(h), dir.File("old.kmb")}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(dir.Read("old.kmb"), "previous contents") << "an existing file was changed";
    }
    // Every error of the header is reported, not only the first.
    ASSERT_TRUE(dir.Write("two.msg.h",
                          "#define V -1 /* \"5.0.0\" */\n#define A 1 /* \"x\" */\n"
                          "#define B 2 /* \"y\" */\n"));
    Result r = RunKmbc({dir.File("two.msg.h"), dir.File("new.kmb")}, dir);
    EXPECT_NE(r.err.find("two.msg.h:2:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("two.msg.h:3:"), std::string::npos) << r.err;
    std::vector<std::string> left = dir.List();
    // The runs above share this directory, so one look at the end shows whether any of them left a
    // file with .kmbc- in its name.
    for (const std::string &name : left) EXPECT_EQ(name.find(".kmbc-"), std::string::npos) << name;
}

TEST_F(Kmbc, CommandLine) {
    Result r = RunKmbc({"--help"}, dir);
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the output begins with the usage line.
    EXPECT_EQ(r.out.rfind("Usage: kmbc [options] HEADER OUTPUT\n", 0), 0u) << r.out;
    r = RunKmbc({}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Try 'kmbc --help'."), std::string::npos) << r.err;
    // Two operands are given here, the right number, so the unknown option is what causes status
    // 2. Status 2 stands for a wrong command line, while 1 is used below for files that cannot be
    // read or written.
    r = RunKmbc({"--frobnicate", "a", "b"}, dir);
    EXPECT_EQ(r.status, 2);
    r = RunKmbc({"a", "b", "c"}, dir);
    EXPECT_EQ(r.status, 2);
    r = RunKmbc({dir.File("missing.msg.h"), dir.File("x.kmb")}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.Exists("x.kmb"));
    // An output that cannot be written is reported.
    ASSERT_TRUE(dir.Write("ok.msg.h", "#define V -1 /* \"1.0.0\" */\n"));
    // The header is valid and the directory in the output path does not exist, so writing is the
    // step that fails.
    r = RunKmbc({dir.File("ok.msg.h"), dir.File("no/such/dir/x.kmb")}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

}  // namespace
