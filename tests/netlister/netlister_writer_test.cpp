// The netlist writer over boards built in memory: the part list, the device
// records, the net list, the wrap rule, the order of toolkit calls, and what
// every result leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NetlistWriter.h"
#include "netlister_test_platform.h"
#include "netlister_test_util.h"
#include "toolkit/builder.h"
#include "toolkit/journal.h"

namespace {

using Lines = std::vector<std::string>;

class Writer : public ::testing::Test {
protected:
    void SetUp() override {
        tlk::ResetProcessState();
        ASSERT_FALSE(dir.Path().empty());
        b = std::make_unique<tlk::BoardBuilder>(view, "DEMO");
        cfg = view.GetCfgID();
        ASSERT_NE(cfg, nullptr);
        tlk::CfgSetOutputDir(cfg, dir.Path().c_str());
    }
    void TearDown() override { tlk::ResetProcessState(); }

    // Runs the writer; every output must be closed afterwards, whatever the result.
    int Run() {
        tlk::JournalClear();
        const int fds = nltest::OpenDescriptors();
        const int r = WriteNetlist(cfg, b->Board());
        EXPECT_EQ(nltest::OpenDescriptors(), fds) << "an output was left open";
        return r;
    }
    void Separate() { tlk::CfgSetFlag(cfg, 74, 0); }
    void NoDevices() { tlk::CfgSetFlag(cfg, 73, 0); }

    kbObj Comp(const char *name, const char *dev, const char *grouping) {
        return b->Component(name, dev, grouping);
    }
    kbObj Pin(kbObj comp, const char *name, const char *net, int signal = 0, int notCon = 0) {
        return b->Pin(comp, name, net != nullptr ? b->Net(net) : nullptr, signal, notCon);
    }
    // The writer's own calls, as the toolkit journals them.
    Lines Calls() {
        return nltest::JournalOf({"kbCfgOpenAnyFile", "kbOpnDirForFiles", "kbOpnNoDirForFiles",
                                  "kbUtlGetSortedObjArray", "kbUtlFreeArray"});
    }
    std::string Parts() { return dir.Read("parts.lst"); }
    std::string Nets() { return dir.Read("nets.lst"); }
    std::string Devices() { return dir.Read("devices.lst"); }

    nltest::TempDir dir;
    ToolkitView view;
    std::unique_ptr<tlk::BoardBuilder> b;
    kbCfgInfoST *cfg = nullptr;
};

// ---- part list ----

TEST_F(Writer, PartListGroupsByDeviceTypeAndGrouping) {
    // Built out of order: the sort by device type, grouping name and
    // component name (natural order) makes the lines.
    Comp("U10", "AND2", "G1");
    Comp("R1", "RES", nullptr);
    Comp("U3", "AND2", "G2");
    Comp("U2", "AND2", "G1");
    Comp("C2", nullptr, "G1");
    Comp("U1", "AND2", "G1");
    Comp("C1", nullptr, "G1");
    Comp("X1", nullptr, nullptr);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Parts(),
              ";;X1\n"
              ";G1;C1,C2\n"
              "AND2;G1;U1,U2,U10\n"
              "AND2;G2;U3\n"
              "RES;;R1\n");
}

TEST_F(Writer, PartListWrapsAtWidth18) {
    tlk::CfgSetWidth(cfg, 18);
    for (const char *name : {"U103", "U1", "U100", "U3", "U102", "U2", "U101"})
        Comp(name, "AB", "K");
    ASSERT_EQ(Run(), 1);
    // "AB;K;U1,U2,U3" is 13 characters (w = 14); ",U100" would make w = 19.
    // On " U100,U101,U102" (15, w = 16) ",U103" would make w = 21.
    EXPECT_EQ(Parts(),
              "AB;K;U1,U2,U3,\n"
              " U100,U101,U102,\n"
              " U103\n");
}

TEST_F(Writer, PartListWidthZeroOrLessWrapsEveryFurtherEntry) {
    for (int width : {0, -1, -100}) {
        SCOPED_TRACE(width);
        tlk::CfgSetWidth(cfg, width);
        if (width == 0)
            for (const char *name : {"U1", "U2", "U3"}) Comp(name, "AB", "K");
        ASSERT_EQ(Run(), 1);
        EXPECT_EQ(Parts(), "AB;K;U1,\n U2,\n U3\n");
    }
}

TEST_F(Writer, PartListOverlongEntriesStayWhole) {
    tlk::CfgSetWidth(cfg, 6);
    Comp("VERYLONGNAME1", "DEVICETYPE", "GROUPING");
    Comp("VERYLONGNAME2", "DEVICETYPE", "GROUPING");
    Comp("VERYLONGNAME3", "DEVICETYPE", "GROUPING");
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Parts(),
              "DEVICETYPE;GROUPING;VERYLONGNAME1,\n"
              " VERYLONGNAME2,\n"
              " VERYLONGNAME3\n");
}

TEST_F(Writer, EmptyBoard) {
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Parts(), "\n");
    EXPECT_EQ(Nets(), "\n");
    EXPECT_EQ(Devices(), "");  // opened, no record
}

// ---- device records ----

// The device of the example record: AND2 in DIP14 with two functions on
// symbol A, signal pins 7 and 14, pin 8 not connected, and a second AND2 in
// the same grouping that adds no record. The record follows the component's
// pin order, in which 14 comes before 8.
void BuildAnd2(tlk::BoardBuilder &b, kbObj *u1 = nullptr) {
    kbObj a = b.Symbol("A");
    b.PinDef(a, "A");  // pin type missing: "IN"
    b.Attr(b.PinDef(a, "B"), "PINTYPE", "IN");
    b.Attr(b.PinDef(a, "Y"), "PINTYPE", "OUT");
    kbObj u = b.Component("U1", "AND2", "DIP14");
    kbObj pins[15] = {};
    const char *nets[15] = {nullptr, "N1", "N2", "N3", "N4", "N5", "N6"};
    for (int n : {1, 2, 3, 4, 5, 6, 7, 14, 8, 9, 10, 11, 12, 13}) {
        const std::string name = std::to_string(n);
        kbObj net = n == 7    ? b.Net("GND")
                    : n == 14 ? b.Net("VCC")
                    : n <= 6  ? b.Net(nets[n])
                              : nullptr;
        pins[n] = b.Pin(u, name.c_str(), net, n == 7 || n == 14, n == 8);
    }
    b.Function(u, a, {pins[1], pins[2], pins[3]});
    b.Function(u, a, {pins[4], pins[5], pins[6]});
    kbObj u2 = b.Component("U2", "AND2", "DIP14");
    b.Pin(u2, "1", b.Net("N1"));
    if (u1 != nullptr) *u1 = u;
}

const char *const kAnd2Record =
    "AND2;IC;14;DIP14\n"
    "PINORDER A; A,B,Y\n"
    "PINTYPE A; IN,IN,OUT\n"
    "FUNCTION A; F1; 1,2,3\n"
    "FUNCTION A; F2; 4,5,6\n"
    "SIGNAL GND;7\n"
    "SIGNAL VCC;14\n"
    "NC 8\n"
    "END\n";

void BuildRes(tlk::BoardBuilder &b) {
    kbObj r = b.Component("R1", "RES", nullptr);
    b.Attr(r, "CLASS", "PASSIVE");
    b.Pin(r, "1", b.Net("N1"));
    b.Pin(r, "2", b.Net("GND"));
}

const char *const kResRecord = "RES;PASSIVE;2\nEND\n";

TEST_F(Writer, ExampleRecordInCombinedFile) {
    BuildRes(*b);
    BuildAnd2(*b);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Devices(), std::string(kAnd2Record) + "\n" + kResRecord);
    EXPECT_FALSE(dir.Exists("dvf"));
}

TEST_F(Writer, SameDeviceInSeparateFiles) {
    Separate();
    BuildRes(*b);
    BuildAnd2(*b);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(dir.Read(std::string("dvf/") + nltest::kAnd2File),
              kAnd2Record);  // no leading empty line
    EXPECT_EQ(dir.Read(std::string("dvf/") + nltest::kResFile), kResRecord);
    EXPECT_EQ(dir.List("dvf"), Lines({nltest::kAnd2File, nltest::kResFile}));
    EXPECT_FALSE(dir.Exists("devices.lst"));
}

TEST_F(Writer, SeparateFilesAreNamedByDeviceTypeOnly) {
    Separate();
    Comp("U1", "AND2", "DIP14");
    Comp("U2", "AND2", "SO14");
    ASSERT_EQ(Run(), 1);
    Lines opens = nltest::JournalOf({"kbCfgOpenAnyFile"});
    EXPECT_EQ(nltest::Count(opens, "kbCfgOpenAnyFile(DEMO,AND2,dvf,w)"), 2);
}

TEST_F(Writer, RecordPerRunOfDeviceTypeAndGrouping) {
    // Components without device type come first in the sort; they write
    // nothing and the first record still has no empty line before it.
    Comp("X1", nullptr, "DIP14");
    Comp("X2", nullptr, nullptr);
    kbObj u1 = Comp("U1", "AND2", "DIP14");
    Pin(u1, "1", "N1");
    Pin(u1, "2", "N1");
    kbObj u2 = Comp("U2", "AND2", "DIP14");  // same device: its single pin is not counted
    Pin(u2, "1", "N1");
    Comp("U3", "AND2", "SO14");
    Comp("U4", "AND2", nullptr);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Devices(),
              "AND2;IC;0\nEND\n"  // no grouping sorts first and has no fourth field
              "\n"
              "AND2;IC;2;DIP14\nEND\n"
              "\n"
              "AND2;IC;0;SO14\nEND\n");
}

TEST_F(Writer, SymbolPairsAndFunctionNumbers) {
    kbObj a = b->Symbol("A");
    b->PinDef(a, "I");
    kbObj bs = b->Symbol("B");
    b->PinDef(bs, "J");
    kbObj a2 = b->Symbol("A");  // a second symbol object with the same tag
    b->PinDef(a2, "K");
    kbObj untagged = b->Symbol(nullptr);
    b->PinDef(untagged, "L");
    kbObj u = Comp("U1", "DEV", nullptr);
    kbObj p1 = Pin(u, "1", "N1");
    b->Function(u, a, {p1});
    b->Function(u, a, {p1});        // same object: no second pair
    b->Function(u, nullptr, {p1});  // no symbol: no line, no number
    b->Function(u, bs, {p1});
    b->Function(u, untagged, {p1});  // no tag: no line, no number
    b->Function(u, a, {p1});         // A again after B: a new pair
    b->Function(u, a2, {p1});        // equal tag, other object: a new pair
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Devices(),
              "DEV;IC;1\n"
              "PINORDER A; I\nPINTYPE A; IN\n"
              "FUNCTION A; F1; 1\n"
              "FUNCTION A; F2; 1\n"
              "PINORDER B; J\nPINTYPE B; IN\n"
              "FUNCTION B; F3; 1\n"
              "PINORDER A; I\nPINTYPE A; IN\n"
              "FUNCTION A; F4; 1\n"
              "PINORDER A; K\nPINTYPE A; IN\n"
              "FUNCTION A; F5; 1\n"
              "END\n");
}

TEST_F(Writer, RecordEntriesLeftOut) {
    kbObj s = b->Symbol("S");
    b->PinDef(s, nullptr);  // no name: no pin-order entry, still a pin type
    b->Attr(b->PinDef(s, "Q"), "PINTYPE", "OUT");
    kbObj bare = b->Symbol("E");  // no pin definitions: neither line
    kbObj noNames = b->Symbol("T");
    b->PinDef(noNames, nullptr);  // no named definition: no pin-order line

    kbObj u = Comp("U1", "DEV", "G");
    kbObj in = Pin(u, "1", "N1");
    kbObj sig = Pin(u, "2", "VCC", 1);
    kbObj nc = Pin(u, "3", nullptr, 0, 1);
    kbObj unnamed = Pin(u, nullptr, "N1");
    kbObj both = Pin(u, "4", "GND", 1, 1);  // signal first: no NC line
    Pin(u, "5", nullptr, 1);                // signal without net: no line
    b->Pin(u, "6", b->Net(nullptr), 1);     // signal on a net without name: no line
    Pin(u, nullptr, nullptr, 0, 1);         // unconnected without name: no line
    kbObj two = Pin(u, "7", "N2", 2, 2);    // neither is exactly 1: an ordinary pin
    b->Function(u, s, {in, sig, nc, unnamed, both, two});
    b->Function(u, bare, {sig, nc});  // only signal and NC pins: empty list
    b->Function(u, noNames, {});
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Devices(),
              "DEV;IC;9;G\n"
              "PINORDER S; Q\n"
              "PINTYPE S; IN,OUT\n"
              "FUNCTION S; F1; 1,7\n"
              "FUNCTION E; F2; \n"
              "PINTYPE T; IN\n"
              "FUNCTION T; F3; \n"
              "SIGNAL VCC;2\n"
              "NC 3\n"
              "SIGNAL GND;4\n"
              "END\n");
}

TEST_F(Writer, RecordLinesWrap) {
    tlk::CfgSetWidth(cfg, 20);
    kbObj s = b->Symbol("S");
    for (const char *name : {"P1", "P2", "P3", "P4"}) b->PinDef(s, name);
    kbObj u = Comp("U1", "DEV", nullptr);
    std::vector<kbObj> pins;
    for (const char *name : {"1", "2", "3", "4"}) pins.push_back(Pin(u, name, "N"));
    b->Function(u, s, {pins[0], pins[1], pins[2], pins[3]});
    ASSERT_EQ(Run(), 1);
    // Pin order: w = 1 + 2 + 12 = 15 after P1, 18 with P2, 21 with P3: wrap.
    // Pin types: w = 1 + 2 + 11 = 14 after IN, then 17, then 20: wrap.
    // Function: w = 1 + 1 + 1 + 15 = 18 after pin 1, 20 with pin 2: wrap.
    EXPECT_EQ(Devices(),
              "DEV;IC;4\n"
              "PINORDER S; P1,P2,\n P3,P4\n"
              "PINTYPE S; IN,IN,\n IN,IN\n"
              "FUNCTION S; F1; 1,\n 2,3,4\n"
              "END\n");
}

TEST_F(Writer, EveryHeadWrapsAtItsExactWidth) {
    // Each line has its head with the first entry and one further entry that
    // brings w to exactly 20, so it wraps at W = 20 and stays at W = 21:
    //   "DEV;GROUPING011;A" is 17 characters, w = 18; ",B" makes 20.
    //   "PINORDER S; PPP": w = 1 + 3 + 12 = 16; ",QQQ" makes 20.
    //   "PINTYPE S; OUTP": w = 1 + 4 + 11 = 16; ",BID" makes 20.
    //   "FUNCTION S; F1; 1": w = 1 + 1 + 1 + 15 = 18; ",2" makes 20.
    //   "SIGNALNET01;A^1": w = 11 + 1 + 1 + 3 = 16; ",B^1" makes 20.
    kbObj s = b->Symbol("S");
    b->Attr(b->PinDef(s, "PPP"), "PINTYPE", "OUTP");
    b->Attr(b->PinDef(s, "QQQ"), "PINTYPE", "BID");
    kbObj a = Comp("A", "DEV", "GROUPING011");
    kbObj a1 = Pin(a, "1", "SIGNALNET01");
    kbObj a2 = Pin(a, "2", nullptr);
    b->Function(a, s, {a1, a2});
    Pin(Comp("B", "DEV", "GROUPING011"), "1", "SIGNALNET01");
    for (int width : {20, 21}) {
        SCOPED_TRACE(width);
        tlk::CfgSetWidth(cfg, width);
        ASSERT_EQ(Run(), 1);
        const std::string sep = width == 20 ? ",\n " : ",";
        EXPECT_EQ(Parts(), "DEV;GROUPING011;A" + sep + "B\n");
        EXPECT_EQ(Devices(),
                  "DEV;IC;2;GROUPING011\n"
                  "PINORDER S; PPP" +
                      sep +
                      "QQQ\n"
                      "PINTYPE S; OUTP" +
                      sep +
                      "BID\n"
                      "FUNCTION S; F1; 1" +
                      sep +
                      "2\n"
                      "END\n");
        EXPECT_EQ(Nets(), "SIGNALNET01;A^1" + sep + "B^1\n");
    }
}

TEST_F(Writer, NoDeviceRecordsWithFlag73Off) {
    for (int combined : {1, 0}) {
        SCOPED_TRACE(combined);
        NoDevices();
        tlk::CfgSetFlag(cfg, 74, combined);
        if (combined) BuildAnd2(*b);
        ASSERT_EQ(Run(), 1);
        EXPECT_EQ(Calls(),
                  Lines({"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                         "kbUtlGetSortedObjArray(3)", "kbUtlFreeArray()",
                         "kbUtlGetSortedObjArray(5)", "kbUtlFreeArray()"}));
        EXPECT_FALSE(dir.Exists("devices.lst"));
        EXPECT_FALSE(dir.Exists("dvf"));
    }
}

// ---- net list ----

TEST_F(Writer, ExampleNetList) {
    kbObj u1 = Comp("U1", "AND2", nullptr);
    kbObj u2 = Comp("U2", "AND2", nullptr);
    kbObj c1 = Comp("C1", "CAP", nullptr);
    kbObj r1 = Comp("R1", "RES", nullptr);
    Pin(u1, "7", "GND");
    Pin(r1, "1", "N1");
    Pin(u2, "7", "GND");
    Pin(u1, "3", "N1");
    Pin(c1, "2", "GND");
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Nets(), "GND;C1^2,U1^7,U2^7\n\nN1;R1^1,U1^3\n");
}

TEST_F(Writer, NetListOrderIsNetThenComponentThenPin) {
    kbObj z9 = Comp("Z9", "D", nullptr);
    kbObj a1 = Comp("A1", "D", nullptr);
    kbObj u1 = Comp("U1", "D", nullptr);
    kbObj u2 = Comp("U2", "D", nullptr);
    Pin(a1, "1", "NB");
    Pin(z9, "1", "NA");
    Pin(u2, "1", "N10");
    Pin(u1, "10", "N10");
    Pin(u1, "9", "N10");
    Pin(u1, "2", "N2");
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Nets(), "N2;U1^2\n\nN10;U1^9,U1^10,U2^1\n\nNA;Z9^1\n\nNB;A1^1\n");
}

TEST_F(Writer, NetListWrapsAtWidth13) {
    tlk::CfgSetWidth(cfg, 13);
    for (const char *name : {"R1", "U1", "U2", "U3"}) {
        kbObj c = Comp(name, "D", nullptr);
        Pin(c, name[0] == 'R' ? "1" : name[1] == '1' ? "3" : "1", "N1");
    }
    ASSERT_EQ(Run(), 1);
    // "N1;R1^1" is 7 characters (w = 8); U1^3 makes w = 13: a new line,
    // w = 6; U2^1 makes 11 and stays; U3^1 makes 16.
    EXPECT_EQ(Nets(), "N1;R1^1,\n U1^3,U2^1,\n U3^1\n");
}

TEST_F(Writer, NetListSignalPinsAndTable17) {
    struct Case {
        int index;
        const char *nets;
    } cases[] = {
        {1, "N1;U1^1,U1^3\n"},
        {0, "N1;U1^1,U1^2,U1^3\n"},
        {2, "N1;U1^1,U1^2,U1^3\n"},
    };
    kbObj u = Comp("U1", "D", nullptr);
    Pin(u, "1", "N1");
    Pin(u, "2", "N1", 1);
    Pin(u, "3", "N1", 2);  // not exactly 1: not a signal pin
    NoDevices();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        tlk::CfgSetTable(cfg, 17, c.index);
        ASSERT_EQ(Run(), 1);
        EXPECT_EQ(Nets(), c.nets);
    }
}

TEST_F(Writer, NetListLeavesOutIncompletePinsWithoutEndingTheNet) {
    kbObj r1 = Comp("R1", "D", nullptr);
    kbObj s1 = Comp("S1", "D", nullptr);
    kbObj u1 = Comp("U1", "D", nullptr);
    kbObj anon = Comp(nullptr, "D", nullptr);
    Pin(r1, "1", "N1");
    Pin(s1, nullptr, "N1");  // no pin name: sorts between R1^1 and U1^3
    Pin(u1, "3", "N1");
    Pin(anon, "1", "N1");              // component without name
    Pin(u1, "4", nullptr);             // no net
    b->Pin(u1, "5", b->Net(nullptr));  // net without name
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Nets(), "N1;R1^1,U1^3\n");
}

TEST_F(Writer, NetListAllPinsLeftOut) {
    kbObj u = Comp("U1", "D", nullptr);
    Pin(u, "1", nullptr);
    Pin(u, "2", "VCC", 1);
    tlk::CfgSetTable(cfg, 17, 1);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Nets(), "\n");
}

// ---- order of work and results ----

TEST_F(Writer, OrderOfCallsCombined) {
    BuildAnd2(*b);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Calls(),
              Lines({"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbCfgOpenAnyFile(DEMO,devices,lst,w)", "kbUtlGetSortedObjArray(3)",
                     "kbUtlFreeArray()", "kbUtlGetSortedObjArray(5)", "kbUtlFreeArray()"}));
}

TEST_F(Writer, OrderOfCallsSeparate) {
    Separate();
    BuildRes(*b);
    BuildAnd2(*b);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Calls(),
              Lines({"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbOpnDirForFiles(dvf)", "kbUtlGetSortedObjArray(3)",
                     "kbCfgOpenAnyFile(DEMO,AND2,dvf,w)", "kbCfgOpenAnyFile(DEMO,RES,dvf,w)",
                     "kbOpnNoDirForFiles()", "kbUtlFreeArray()", "kbUtlGetSortedObjArray(5)",
                     "kbUtlFreeArray()"}));
}

TEST_F(Writer, TokensNameTheOutputs) {
    tlk::CfgSetToken(cfg, 51, "bom");
    tlk::CfgSetToken(cfg, 59, "txt");
    tlk::CfgSetToken(cfg, 32, "wires");
    tlk::CfgSetToken(cfg, 23, "net");
    tlk::CfgSetToken(cfg, 30, "parts");
    tlk::CfgSetToken(cfg, 26, "dev");
    Comp("U1", "AND2", nullptr);
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(dir.Read("bom.txt"), "AND2;;U1\n");
    EXPECT_EQ(dir.Read("wires.net"), "\n");
    EXPECT_EQ(dir.Read("parts.dev"), "AND2;IC;0\nEND\n");
}

TEST_F(Writer, PartListClosedFirstNetListLast) {
    BuildRes(*b);
    BuildAnd2(*b);
    for (int devices : {1, 0}) {
        SCOPED_TRACE(devices);
        tlk::CfgSetFlag(cfg, 73, devices);
        nltest::CloseWatch watch(dir.Path());
        ASSERT_TRUE(watch.Ok());
        ASSERT_EQ(Run(), 1);
        // The combined device file is closed as soon as its records are done.
        EXPECT_EQ(watch.Closed(), devices ? Lines({"devices.lst", "parts.lst", "nets.lst"})
                                          : Lines({"parts.lst", "nets.lst"}));
    }
}

// A failure on the way: the result, the calls made, and what is on disk.
struct FailureCase {
    const char *name;
    bool separate;
    void (*inject)();
    int result;
    Lines calls;
    const char *parts;  // expected contents ("<missing>": not created)
    const char *nets;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

class WriterFailure : public Writer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriterFailure, ReleasesWhatItHolds) {
    const FailureCase &c = GetParam();
    if (c.separate) Separate();
    BuildRes(*b);
    BuildAnd2(*b);
    c.inject();
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Parts(), c.parts);
    EXPECT_EQ(Nets(), c.nets);
}

const char *const kParts = "AND2;DIP14;U1,U2\nRES;;R1\n";

INSTANTIATE_TEST_SUITE_P(
    Results, WriterFailure,
    ::testing::Values(
        FailureCase{"PartListNotOpened",
                    false,
                    [] { tlk::FailOpen("parts", "lst"); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)"},
                    "<missing>",
                    "<missing>"},
        FailureCase{"NetListNotOpened",
                    false,
                    [] { tlk::FailOpen("nets", "lst"); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)"},
                    "",
                    "<missing>"},
        FailureCase{"DeviceFileNotOpened",
                    false,
                    [] { tlk::FailOpen("devices", "lst"); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbCfgOpenAnyFile(DEMO,devices,lst,w)"},
                    "",
                    ""},
        FailureCase{"NoComponentArrayCombined",
                    false,
                    [] { tlk::FailSortedArray(3); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbCfgOpenAnyFile(DEMO,devices,lst,w)", "kbUtlGetSortedObjArray(3)"},
                    "",
                    ""},
        FailureCase{"NoComponentArraySeparate",
                    true,
                    [] { tlk::FailSortedArray(3); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbOpnDirForFiles(dvf)", "kbUtlGetSortedObjArray(3)", "kbOpnNoDirForFiles()"},
                    "",
                    ""},
        FailureCase{"NoPinArray",
                    false,
                    [] { tlk::FailSortedArray(5); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbCfgOpenAnyFile(DEMO,devices,lst,w)", "kbUtlGetSortedObjArray(3)",
                     "kbUtlFreeArray()", "kbUtlGetSortedObjArray(5)"},
                    kParts,
                    ""},
        FailureCase{"SeparateDeviceFileNotOpened",
                    true,
                    [] { tlk::FailOpen("RES", "dvf"); },
                    3,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbOpnDirForFiles(dvf)", "kbUtlGetSortedObjArray(3)",
                     "kbCfgOpenAnyFile(DEMO,AND2,dvf,w)", "kbCfgOpenAnyFile(DEMO,RES,dvf,w)",
                     "kbOpnNoDirForFiles()", "kbUtlFreeArray()"},
                    "",
                    ""},
        FailureCase{"PartListDiskFull",
                    false,
                    [] { tlk::RedirectOpen("parts", "lst", nltest::RefusingFile().c_str()); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbCfgOpenAnyFile(DEMO,devices,lst,w)", "kbUtlGetSortedObjArray(3)",
                     "kbUtlFreeArray()", "kbUtlGetSortedObjArray(5)", "kbUtlFreeArray()"},
                    "<missing>",
                    "GND;R1^2,U1^7\n\nN1;R1^1,U1^1,U2^1\n\nN2;U1^2\n\nN3;U1^3\n\n"
                    "N4;U1^4\n\nN5;U1^5\n\nN6;U1^6\n\nVCC;U1^14\n"},
        FailureCase{"NetListDiskFull",
                    false,
                    [] { tlk::RedirectOpen("nets", "lst", nltest::RefusingFile().c_str()); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbCfgOpenAnyFile(DEMO,devices,lst,w)", "kbUtlGetSortedObjArray(3)",
                     "kbUtlFreeArray()", "kbUtlGetSortedObjArray(5)", "kbUtlFreeArray()"},
                    kParts,
                    "<missing>"},
        FailureCase{"CombinedDeviceFileDiskFull",
                    false,
                    [] { tlk::RedirectOpen("devices", "lst", nltest::RefusingFile().c_str()); },
                    0,
                    {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbCfgOpenAnyFile(DEMO,devices,lst,w)", "kbUtlGetSortedObjArray(3)",
                     "kbUtlFreeArray()"},
                    "",
                    ""},
        FailureCase{
            "SeparateDeviceFileDiskFull",
            true,
            [] { tlk::RedirectOpen("AND2", "dvf", nltest::RefusingFile().c_str()); },
            0,
            {"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
             "kbOpnDirForFiles(dvf)", "kbUtlGetSortedObjArray(3)",
             "kbCfgOpenAnyFile(DEMO,AND2,dvf,w)", "kbOpnNoDirForFiles()", "kbUtlFreeArray()"},
            "",
            ""}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(Writer, SeparateDeviceFileFailureKeepsEarlierRecords) {
    Separate();
    BuildRes(*b);
    BuildAnd2(*b);
    tlk::FailOpen("RES", "dvf");
    EXPECT_EQ(Run(), 3);
    EXPECT_EQ(dir.Read(std::string("dvf/") + nltest::kAnd2File), kAnd2Record);
    EXPECT_FALSE(dir.Exists(std::string("dvf/") + nltest::kResFile));
}

TEST_F(Writer, DiskFullWhileWritingStopsTheRun) {
    // Large enough that the writes themselves fail, not only the close.
    for (int i = 0; i < 3000; i++) {
        const std::string name = "U" + std::to_string(i);
        kbObj c = Comp(name.c_str(), "AND2", "DIP14");
        Pin(c, "1", "N1");
    }
    tlk::RedirectOpen("parts", "lst", nltest::RefusingFile().c_str());
    EXPECT_EQ(Run(), 0);
    // The net list is never reached.
    EXPECT_EQ(Calls(),
              Lines({"kbCfgOpenAnyFile(DEMO,parts,lst,w)", "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                     "kbCfgOpenAnyFile(DEMO,devices,lst,w)", "kbUtlGetSortedObjArray(3)",
                     "kbUtlFreeArray()"}));
}

// ---- the wrap rule on its own ----

TEST(WrapLine, WidthIsOneMoreThanTheLine) {
    struct Step {
        size_t entry;
        const char *separator;
        int64_t width;
    };
    // W = 18 after the 7-character head "AB;K;U1".
    WrapLine line(18);
    line.Begin(7);
    EXPECT_EQ(line.Width(), 8);
    for (const Step &s : {Step{2, ",", 11}, Step{2, ",", 14}, Step{4, ",\n ", 6}, Step{9, ",", 16},
                          Step{1, ",\n ", 3}}) {
        EXPECT_STREQ(line.Separator(s.entry), s.separator);
        EXPECT_EQ(line.Width(), s.width);
    }
}

TEST(WrapLine, LongLinesDoNotOverflow) {
    WrapLine line(2147483647);
    line.Begin(1);
    // 2 + 3 * (10^9 + 1) passes the 32-bit range only on the third entry.
    for (int i = 0; i < 3; i++) EXPECT_STREQ(line.Separator(1000000000), i < 2 ? "," : ",\n ");
}

}  // namespace
