// File and directory value types on a temporary tree: name checks, full
// paths, readable, writable and missing files, directories, places where no
// file can be made; every case leaves the tree as it found it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kolib/file.h"
#include "kolib/vt.h"
#include "paths_test_util.h"
#include "support/files.h"
#include "support/platform_override.h"
#include "vt_test_util.h"

using paths::Lib;
using paths::ScopedCwd;
using support::PlatformOverride;
using vttest::Parse;
using vttest::Parsed;

namespace {

koVT *const kAllSix[] = {&koFileNameVT,      &koFileReadVT, &koFileWriteVT,
                         &koFileReadWriteVT, &koDirVT,      &koDirWriteVT};

// The temporary tree in the library's form; the refusing opens below refuse
// only there, so the library's own message file still opens.
std::string treeRoot;
bool InTree(const char *path) {
    return strncmp(path, treeRoot.c_str(), treeRoot.size()) == 0;
}

int DeniedTemp(char *) {
    return KO_SYS_DENIED;
}
FILE *NoRead(const char *path, const char *mode) {
    return mode[0] == 'r' && InTree(path) ? nullptr : koSysDefault.fopen(path, mode);
}
FILE *NoWrite(const char *path, const char *mode) {
    return mode[0] != 'r' && InTree(path) ? nullptr : koSysDefault.fopen(path, mode);
}
FILE *NoAppend(const char *path, const char *mode) {
    return mode[0] == 'a' && InTree(path) ? nullptr : koSysDefault.fopen(path, mode);
}
FILE *NoReadNoAppend(const char *path, const char *mode) {
    return mode[0] != 'w' && InTree(path) ? nullptr : koSysDefault.fopen(path, mode);
}

class VTFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.Path().empty());
        ASSERT_TRUE(tmp.Write("data.txt", "keep me"));
        ASSERT_TRUE(tmp.Write("noext", "x"));
        ASSERT_EQ(mkdir(tmp.File("sub").c_str(), 0755), 0);
        char real[4096];
        ASSERT_NE(realpath(tmp.Path().c_str(), real), nullptr);
        root = Lib(real);
        treeRoot = root;
        before = support::ListDir(tmp.Path(), true);
    }
    void TearDown() override {
        (void)koFileStatusCache(0);
        EXPECT_EQ(support::ListDir(tmp.Path(), true), before) << "the tree changed";
        EXPECT_EQ(tmp.Read("data.txt"), "keep me");
    }
    std::string In(const std::string &rel) const { return root + "\\" + rel; }

    // The number thrown for text (0 when accepted; the value is checked to
    // be the expected full path, when one is given, and released).
    int Check(const koVT &vt, const std::string &text, const std::string &full = "") {
        Parsed p = Parse(vt, text);
        if (p.thrown) {
            EXPECT_NE(p.message.find(text), std::string::npos)
                << "the message names the caller's text: " << p.message;
            return p.number;
        }
        if (!full.empty()) {
            EXPECT_STREQ((const char *)p.value, full.c_str()) << vt.name;
        }
        vttest::Free(vt, p.value);
        return 0;
    }

    support::TempDir tmp;
    std::string root;
    std::vector<std::string> before;
};

}  // namespace

TEST_F(VTFile, BadlyFormedNamesAreRefusedByAllSix) {
    const std::string names[] = {
        "",
        In(std::string(255 - root.size() - 1, 'a')),  // 255 characters
        In("a b.txt"),
        In("a.b.txt"),
        In("sub\\"),  // no name after the split
        "C:\\",       // a bare drive root
        In("semi;colon"),
        In("plus+sign"),
        In("eq=ual"),
        In("brace{"),
        In("name.e x"),  // the extension is checked too
    };
    for (const std::string &name : names)
        for (koVT *vt : kAllSix)
            EXPECT_EQ(Check(*vt, name), 1415) << vt->name << " '" << name << "'";
}

// A URL path is split at forward slashes; one without any leaves no name,
// whatever name the parse before it had.
TEST_F(VTFile, UrlWithoutASlashHasNoName) {
    for (koVT *vt : kAllSix)
        for (const char *url : {"http:x", "ftp:", "http:name.txt"}) {
            EXPECT_EQ(Check(koFileNameVT, In("data.txt")), 0);
            EXPECT_EQ(Check(*vt, url), 1415) << vt->name << " '" << url << "'";
        }
}

TEST_F(VTFile, NamePartsTakeLettersDigitsAndFourteenOthers) {
    EXPECT_EQ(Check(koFileNameVT, In("Az09_-#@$~!%^&()`'.Ext_1")), 0);
    EXPECT_EQ(Check(koFileNameVT, In("noext"), In("noext")), 0);
    EXPECT_EQ(Check(koFileNameVT, In("trailingdot.")), 0);  // the extension is empty
}

TEST_F(VTFile, RelativeNamesBecomeFullPathsUnderTheCurrentDirectory) {
    ScopedCwd cwd(tmp.Path());
    EXPECT_EQ(Check(koFileNameVT, "later.txt", In("later.txt")), 0);
    EXPECT_EQ(Check(koFileReadVT, "data.txt", In("data.txt")), 0);
    EXPECT_EQ(Check(koFileReadVT, "sub\\..\\data.txt", In("data.txt")), 0);
    EXPECT_EQ(Check(koDirVT, "sub", In("sub")), 0);
    // The text in a message is the caller's, not the full path.
    Parsed p = Parse(koFileReadVT, "missing.txt");
    EXPECT_EQ(p.number, 1414);
    EXPECT_EQ(p.message.find(root), std::string::npos) << p.message;
}

TEST_F(VTFile, EachTypeOnFilesDirectoriesAndMissingNames) {
    struct {
        const koVT *vt;
        const char *rel;
        int error;
    } cases[] = {
        {&koFileNameVT, "missing.txt", 0},
        {&koFileNameVT, "sub", 0},
        {&koFileReadVT, "data.txt", 0},
        {&koFileReadVT, "sub", 1414},
        {&koFileReadVT, "missing.txt", 1414},
        {&koFileReadVT, "nodir\\data.txt", 1414},
        {&koFileWriteVT, "data.txt", 0},
        {&koFileWriteVT, "missing.txt", 0},
        {&koFileWriteVT, "sub", 1416},
        {&koFileWriteVT, "nodir\\new.txt", 1416},
        {&koFileReadWriteVT, "data.txt", 0},
        {&koFileReadWriteVT, "missing.txt", 0},
        {&koFileReadWriteVT, "sub", 1417},
        {&koFileReadWriteVT, "nodir\\new.txt", 1417},
        {&koDirVT, "sub", 0},
        {&koDirVT, "data.txt", 1418},
        {&koDirVT, "missing", 1418},
        {&koDirWriteVT, "sub", 0},
        {&koDirWriteVT, "data.txt", 1419},
        {&koDirWriteVT, "missing", 1419},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Check(*c.vt, In(c.rel), In(c.rel)), c.error) << c.vt->name << " " << c.rel;
    EXPECT_FALSE(tmp.Exists("missing.txt"));
}

TEST_F(VTFile, NoFileCanBeMadeInTheDirectory) {
    PlatformOverride denied(&koPlatform::makeTemp, DeniedTemp);
    EXPECT_EQ(Check(koFileWriteVT, In("missing.txt")), 1416);
    EXPECT_EQ(Check(koFileWriteVT, In("data.txt")), 1416);
    EXPECT_EQ(Check(koDirWriteVT, In("sub")), 1419);
    EXPECT_EQ(Check(koDirVT, In("sub")), 0);
    EXPECT_EQ(Check(koFileReadVT, In("data.txt")), 0);
}

TEST_F(VTFile, TemporaryFileGoesEvenWhenItWillNotOpen) {
    PlatformOverride noWrite(&koPlatform::fopen, NoWrite);
    EXPECT_EQ(koFileCanCreateIn(In("anything").c_str()), 0);
    EXPECT_EQ(Check(koDirWriteVT, In("sub")), 1419);
    EXPECT_EQ(Check(koFileReadWriteVT, In("missing.txt")), 1417);
    EXPECT_EQ(Check(koFileReadWriteVT, In("data.txt")), 0);  // readable is enough
    // TearDown finds no temporary file left behind.
}

TEST_F(VTFile, UnreadableFilesNeedAppending) {
    PlatformOverride noRead(&koPlatform::fopen, NoRead);
    EXPECT_EQ(Check(koFileReadVT, In("data.txt")), 1414);
    EXPECT_EQ(Check(koFileReadWriteVT, In("data.txt")), 0);
    EXPECT_EQ(Check(koFileReadWriteVT, In("missing.txt")), 0);
    EXPECT_FALSE(tmp.Exists("missing.txt"));
}

// An existing file is writable only when it opens for appending; new files
// are still judged by the creation test.
TEST_F(VTFile, ExistingFilesMustOpenForAppending) {
    {
        PlatformOverride noAppend(&koPlatform::fopen, NoAppend);
        EXPECT_EQ(Check(koFileWriteVT, In("data.txt")), 1416);
        EXPECT_EQ(Check(koFileWriteVT, In("missing.txt")), 0);
        EXPECT_EQ(Check(koFileReadWriteVT, In("data.txt")), 0);  // readable is enough
    }
    PlatformOverride neither(&koPlatform::fopen, NoReadNoAppend);
    EXPECT_EQ(Check(koFileReadWriteVT, In("data.txt")), 1417);
    EXPECT_EQ(Check(koFileReadWriteVT, In("missing.txt")), 0);
}

TEST_F(VTFile, ReadWriteNeverTruncatesAFileTheStatusMissed) {
    // The status cache still says "missing" for a file made since.
    ASSERT_EQ(koFileStatusCache(1), 1);
    std::string late = In("late.txt");
    std::vector<char> buf(late.begin(), late.end());
    buf.push_back('\0');
    ASSERT_EQ(koFileStatus(buf.data(), nullptr, nullptr, nullptr), KO_PATH_NOT_FOUND);
    ASSERT_TRUE(tmp.Write("late.txt", "precious"));
    {
        PlatformOverride noRead(&koPlatform::fopen, NoRead);
        EXPECT_EQ(Check(koFileReadWriteVT, late), 1417);
    }
    EXPECT_EQ(tmp.Read("late.txt"), "precious");
    ASSERT_EQ(remove(tmp.File("late.txt").c_str()), 0);
}

TEST_F(VTFile, RunTimeTypeWithTheGeneralMessage) {
    koVT *config = koVTCreateFile("configuration file", koFileIsReadable, -1);
    Parsed p = Parse(*config, In("missing.cfg"));
    EXPECT_EQ(p.number, 1408);
    EXPECT_NE(p.message.find("configuration file"), std::string::npos) << p.message;
    EXPECT_NE(p.message.find("missing.cfg"), std::string::npos) << p.message;
    EXPECT_EQ(Check(*config, In("data.txt"), In("data.txt")), 0);
    koVTRelease(config);

    koVT *own = koVTCreateFile("dir", koFileIsDir, 1418);
    EXPECT_EQ(Check(*own, In("data.txt")), 1418);
    koVTRelease(own);
}

TEST_F(VTFile, ValuesPrintAndCopyThePath) {
    Parsed p = Parse(koDirVT, In("sub"));
    ASSERT_FALSE(p.thrown);
    EXPECT_EQ(vttest::Printed(koDirVT, p.value), In("sub"));
    intptr_t copy = koDirVT.ops->copy(p.value, koDirVT.param);
    EXPECT_NE(copy, p.value);
    vttest::Free(koDirVT, p.value);
    EXPECT_STREQ((const char *)copy, In("sub").c_str());
    vttest::Free(koDirVT, copy);
}
