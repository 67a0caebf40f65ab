// The outputs the toolkit opens: safe and lossless file names, the output
// directory and its directory mode, staged outputs, faults, and the journal.
#include <sys/stat.h>

#include "toolkit_test_util.h"

using namespace tlktest;

namespace {

class ToolkitFiles : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        view.m_pConsoleMsgFunc = CaptureFunc();
        ASSERT_TRUE(view.Init("D", dir.Path().c_str(), nullptr));
        cfg = view.GetCfgID();
    }
    // Opens, writes text and closes; the path the toolkit reports.
    std::string Write(const char *part1, const char *part2, const char *text = "x") {
        size_t before = tlk::OpenedFiles().size();
        int word = 0;
        FILE *f = kbCfgOpenAnyFile(cfg, "D", part1, part2, "w", &word);
        if (!f) return "(failed)";
        std::fputs(text, f);
        std::fclose(f);
        EXPECT_NE(word, 0);
        auto opened = tlk::OpenedFiles();
        return opened.size() > before ? opened.back() : "(not listed)";
    }
    TempDir dir;
    ToolkitView view;
    kbCfgInfoST *cfg = nullptr;
};

// A file name as the toolkit makes it here: Windows folds case, drops a
// final dot and keeps device names (CON, COM1, ...) for devices.
#if defined(_WIN32)
const bool kWindowsNames = true;
#else
const bool kWindowsNames = false;
#endif
const char *Named(const char *posix, const char *windows) {
    return kWindowsNames ? windows : posix;
}
// The device file of AND2 in the directory mode.
std::string And2File() {
    return std::string("dvf/") + Named("AND2", "%41%4E%442") + ".dvf";
}

struct NameCase {
    const char *part;
    const char *posix;    // the file's name on POSIX systems
    const char *windows;  // and on Windows
};

const NameCase kNames[] = {
    {"parts", "parts", "parts"},
    {"A/B", "A%2FB", "%41%2F%42"},
    {"..", "%2E.", "%2E%2E"},
    {".", "%2E", "%2E"},
    {".hidden", "%2Ehidden", "%2Ehidden"},
    {"a.b", "a.b", "a.b"},
    {"CAP.1206.", "CAP.1206.", "%43%41%50.1206%2E"},
    {"50%", "50%25", "50%25"},
    {"U 1", "U%201", "%55%201"},
    {"a\\b", "a%5Cb", "a%5Cb"},
    {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9", "%C3%A9t%C3%A9"},
    {"_-+#@$~!()=,", "_-+#@$~!()=,", "_-+#@$~!()=,"},
    {"AND2", "AND2", "%41%4E%442"},
    {"a*b?c", "a%2Ab%3Fc", "a%2Ab%3Fc"},
    {"\x01\x7f", "%01%7F", "%01%7F"},
    // Names that differ only in case, and device names.
    {"u1", "u1", "u1"},
    {"U1", "U1", "%551"},
    {"con", "con", "%63on"},
    {"nul.x", "nul.x", "%6Eul.x"},
    {"com1", "com1", "%63om1"},
    {"com0", "com0", "com0"},
    {"conout$", "conout$", "%63onout$"},
    {"console", "console", "console"},
};

TEST_F(ToolkitFiles, NamePartsAreSafeAndLossless) {
    for (const NameCase &c : kNames) {
        SCOPED_TRACE(c.part);
        std::string expected = dir / (std::string(Named(c.posix, c.windows)) + ".lst");
        EXPECT_EQ(Write(c.part, "lst", c.part), expected);
        EXPECT_EQ(Slurp(expected), c.part);
    }
    // Two ways of cutting the same characters give two files: the second
    // part keeps no dot of its own.
    EXPECT_EQ(Write("a.b", "c", "1"), dir / "a.b.c");
    EXPECT_EQ(Write("a", "b.c", "2"), dir / "a.b%2Ec");
    EXPECT_EQ(Write("a", ".c", "3"), dir / "a.%2Ec");
    EXPECT_EQ(Slurp(dir / "a.b.c"), "1");
    EXPECT_EQ(Slurp(dir / "a.b%2Ec"), "2");
}

TEST_F(ToolkitFiles, DirectoryModeAndOutputDirectories) {
    // Default: the design path, which may be given in the Windows form.
    EXPECT_EQ(Write("parts", "lst"), dir / "parts.lst");
    ToolkitView win;
    std::string back = dir.Path();
    for (char &c : back)
        if (c == '/') c = '\\';
    ASSERT_TRUE(win.Init("D", back.c_str(), nullptr));
    FILE *f = kbCfgOpenAnyFile(win.GetCfgID(), "D", "w", "lst", "w", nullptr);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(Exists(dir / "w.lst"));

    // The directory mode puts files in a subdirectory, made when missing.
    EXPECT_TRUE(kbOpnDirForFiles("dvf"));
    EXPECT_EQ(Write("AND2", "dvf"), dir / And2File());
    EXPECT_TRUE(kbOpnNoDirForFiles());
    EXPECT_EQ(Write("nets", "lst"), dir / "nets.lst");
    // The directory's name is made safe like a name part.
    kbOpnDirForFiles("../x");
    EXPECT_EQ(Write("A", "dvf"), dir / Named("%2E.%2Fx/A.dvf", "%2E.%2Fx/%41.dvf"));
    kbOpnNoDirForFiles();

    // A file opened twice in one directory-mode period keeps both texts; the
    // next period starts it afresh.
    kbOpnDirForFiles("dvf");
    Write("AND2", "dvf", "first\n");
    Write("AND2", "dvf", "second\n");
    EXPECT_EQ(Slurp(dir / And2File()), "first\nsecond\n");
    kbOpnNoDirForFiles();
    kbOpnDirForFiles("dvf");
    Write("AND2", "dvf", "third\n");
    EXPECT_EQ(Slurp(dir / And2File()), "third\n");
    kbOpnNoDirForFiles();

    // The configuration's output directory, made with its parents.
    tlk::CfgSetOutputDir(cfg, (dir / "a/b").c_str());
    EXPECT_EQ(Write("parts", "lst"), dir / "a/b/parts.lst");
    // A relative one resolves against the base directory.
    tlk::CfgSetOutputDir(cfg, "rel");
    tlk::SetBaseDir(dir.Path().c_str());
    EXPECT_EQ(Write("parts", "lst"), dir / "rel/parts.lst");
    // The override wins over the configuration.
    tlk::SetOutputDirOverride("over");
    EXPECT_EQ(Write("parts", "lst"), dir / "over/parts.lst");
    kbOpnDirForFiles("dvf");
    EXPECT_EQ(Write("X", "dvf"), dir / Named("over/dvf/X.dvf", "over/dvf/%58.dvf"));
    kbOpnNoDirForFiles();

    // A path listed once however often it is opened.
    auto opened = tlk::OpenedFiles();
    EXPECT_EQ(std::count(opened.begin(), opened.end(), dir / "parts.lst"), 1);
    tlk::ClearOpenedFiles();
    EXPECT_TRUE(tlk::OpenedFiles().empty());
}

TEST_F(ToolkitFiles, OpenFailuresAreReported) {
    Spit(dir / "file", "");
    tlk::CfgSetOutputDir(cfg, (dir / "file/sub").c_str());
    EXPECT_EQ(kbCfgOpenAnyFile(cfg, "D", "parts", "lst", "w", nullptr), nullptr);
    EXPECT_EQ(Messages(), (std::vector<std::string>{dir / "file" + ": not a directory"}));
    Messages().clear();
    tlk::CfgSetOutputDir(cfg, nullptr);
    EXPECT_EQ(kbCfgOpenAnyFile(cfg, "D", nullptr, "lst", "w", nullptr), nullptr);
    EXPECT_EQ(kbCfgOpenAnyFile(cfg, "D", "", "lst", "w", nullptr), nullptr);
    EXPECT_EQ(kbCfgOpenAnyFile(nullptr, "D", "parts", "lst", "w", nullptr), nullptr);
    EXPECT_EQ(Messages().size(), 2u);  // the third has no view to report through
    EXPECT_TRUE(tlk::OpenedFiles().empty());
}

TEST_F(ToolkitFiles, InjectedFaults) {
    tlk::FailOpen("AND2", "dvf");
    EXPECT_EQ(Write("AND2", "dvf"), "(failed)");
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"AND2.dvf: cannot open for writing: simulated failure"}));
    EXPECT_EQ(Write("OR2", "dvf"), dir / Named("OR2.dvf", "%4F%522.dvf"));
    tlk::ClearFaults();
    tlk::FailOpen(nullptr, nullptr);
    EXPECT_EQ(Write("OR2", "dvf"), "(failed)");
    tlk::ClearFaults();
    // A write that fails is reported once, with the output's name and the
    // reason, and the caller sees the failure too. (On Windows under Wine,
    // /dev/full is the same device.)
    tlk::RedirectOpen("nets", nullptr, "/dev/full");
    FILE *f = kbCfgOpenAnyFile(cfg, "D", "nets", "lst", "w", nullptr);
    ASSERT_NE(f, nullptr);
    Messages().clear();
    std::fputs("x", f);
    EXPECT_NE(std::fflush(f), 0);  // the disk is full
    std::fputs("y", f);
    EXPECT_NE(std::fflush(f), 0);
    std::fclose(f);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"/dev/full: cannot write: No space left on device"}));
}

TEST_F(ToolkitFiles, StagedOutputsCommitOrLeaveEverythingAsItWas) {
    Spit(dir / "parts.lst", "old parts\n");
    tlk::SetStagedOutputs(true);
    tlk::SetOutputDirOverride(dir.Path().c_str());
    EXPECT_EQ(Write("parts", "lst", "new parts\n"), dir / "parts.lst");
    kbOpnDirForFiles("dvf");
    EXPECT_EQ(Write("AND2", "dvf", "rec\n"), dir / And2File());
    EXPECT_EQ(Write("AND2", "dvf", "rec2\n"), "(not listed)");  // listed once
    kbOpnNoDirForFiles();
    // Nothing is in place before the commit.
    EXPECT_EQ(Slurp(dir / "parts.lst"), "old parts\n");
    EXPECT_FALSE(Exists(dir / And2File()));
    tlk::DiscardOutputs();
    EXPECT_EQ(Slurp(dir / "parts.lst"), "old parts\n");
    EXPECT_FALSE(Exists(dir / "dvf"));  // the directory made for the discarded file goes too
    tlk::ClearOpenedFiles();
    EXPECT_EQ(Write("nets", "lst", "x"), dir / "nets.lst");
    EXPECT_EQ(Write("parts", "lst", "new parts\n"), dir / "parts.lst");
    kbOpnDirForFiles("dvf");
    Write("AND2", "dvf", "rec\n");
    Write("AND2", "dvf", "rec2\n");
    kbOpnNoDirForFiles();
    ASSERT_TRUE(tlk::CommitOutputs());
    EXPECT_EQ(Slurp(dir / And2File()), "rec\nrec2\n");
    EXPECT_EQ(Slurp(dir / "parts.lst"), "new parts\n");
    EXPECT_EQ(Slurp(dir / "nets.lst"), "x");
    struct stat sb;
    ASSERT_EQ(::stat((dir / "nets.lst").c_str(), &sb), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(sb.st_mode & 0777, 0666 & ~mask);  // not the private mode of a temporary file
    // No temporary file is left behind.
    EXPECT_EQ(HiddenNames(dir.Path()), std::vector<std::string>{});
}

// A commit that cannot put every file in place puts none there: a directory
// where the second output belongs leaves the first output's old file too.
TEST_F(ToolkitFiles, CommitPutsAllOrNothingInPlace) {
    Spit(dir / "parts.lst", "old parts\n");
    ASSERT_EQ(::mkdir((dir / "nets.lst").c_str(), 0777), 0);
    tlk::SetDefaultConsoleMsgFunc(&Capture);  // the commit reports outside a view
    tlk::SetStagedOutputs(true);
    EXPECT_EQ(Write("parts", "lst", "new parts\n"), dir / "parts.lst");
    EXPECT_EQ(Write("nets", "lst", "new nets\n"), dir / "nets.lst");
    EXPECT_FALSE(tlk::CommitOutputs());
    EXPECT_EQ(Slurp(dir / "parts.lst"), "old parts\n");
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{dir / "nets.lst" +
                                        ": cannot put the output in place: Is a directory"}));
    EXPECT_EQ(HiddenNames(dir.Path()), std::vector<std::string>{});
}

TEST_F(ToolkitFiles, JournalOfTheCalls) {
    tlk::JournalClear();
    ToolkitView v;
    SSession session(dir.Path().c_str(), false);
    EXPECT_EQ(CTlkDarvelInt::IsRQSynchronized(&session), 0);
    EXPECT_EQ(CTlkDarvelInt::IsRQSynchronized(nullptr), 0);
    session.SetSynchronized(true);
    EXPECT_EQ(CTlkDarvelInt::IsRQSynchronized(&session), 1);
    v.SetBackAnnoMode(0);
    v.ChangeErrDefFnmeOver(CString("e.txt"));
    v.Init("D", "\\work", nullptr);
    v.CreateBoard("D");
    Darvel2ToolkitConverter conv;
    Spit(dir / "D.design", "design D\n");
    conv.Darvel2ToolkitNew(&v, nullptr, &session);
    v.TranslateNames();
    kbObj board = v.GetBoardID();
    kbCfgInfoST *c = v.GetCfgID();
    tlk::SetOutputDirOverride(dir.Path().c_str());
    std::fclose(kbCfgOpenAnyFile(c, kpbGetName(board), "parts", "lst", "w", nullptr));
    kbOpnDirForFiles("dvf");
    kbOpnNoDirForFiles();
    v.Unload();
    std::string d = dir.Path();
    EXPECT_EQ(tlk::JournalEntries(), (std::vector<std::string>{
                                         "ToolkitView::ToolkitView()",
                                         "CTlkDarvelInt::IsRQSynchronized(" + d + ")",
                                         "CTlkDarvelInt::IsRQSynchronized((null))",
                                         "CTlkDarvelInt::IsRQSynchronized(" + d + ")",
                                         "ToolkitView::SetBackAnnoMode(0)",
                                         "ToolkitView::ChangeErrDefFnmeOver(e.txt)",
                                         "ToolkitView::Init(D,\\work,(null))",
                                         "ToolkitView::CreateBoard(D)",
                                         "Darvel2ToolkitConverter::Darvel2ToolkitNew(" + d + ")",
                                         "ToolkitView::TranslateNames()",
                                         "ToolkitView::GetBoardID()",
                                         "ToolkitView::GetCfgID()",
                                         "kbCfgOpenAnyFile(D,parts,lst,w)",
                                         "kbOpnDirForFiles(dvf)",
                                         "kbOpnNoDirForFiles()",
                                         "ToolkitView::Unload()",
                                     }));
    EXPECT_EQ(v.GetBoardID(), nullptr);
}

}  // namespace
