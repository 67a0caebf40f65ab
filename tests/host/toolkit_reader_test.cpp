// The readers of the design file, the board configuration and the constraint
// file: what a good file builds, and every error as FILE:LINE: message.
#include <algorithm>

#include "toolkit_test_util.h"

using namespace tlktest;

namespace {

// The fixture gives each test a view that is already initialized with the default configuration,
// holds a board named D and sends its console messages to the capture buffer. Tests compare that
// buffer with the exact messages they expect.
class ToolkitReader : public ToolkitTest {
protected:
    // The base class goes first. The capture function is set before Init so that a message from
    // Init or CreateBoard is recorded as well. A failed ASSERT in SetUp makes GoogleTest skip the
    // test body, so the bodies can rely on a board being there.
    void SetUp() override {
        ToolkitTest::SetUp();
        view.m_pConsoleMsgFunc = CaptureFunc();
        ASSERT_TRUE(view.Init("D", ".", nullptr));
        ASSERT_TRUE(view.CreateBoard("D"));
    }
    // GoogleTest builds a new fixture object for each test, so a board or configuration left here
    // by one test is not seen by the next. Within one test the view is shared by all rows of a
    // table.
    ToolkitView view;
};

// One row of the table of rejected designs: a label for the failure trace, the whole text of the
// file, and what the reader must report for it.
struct BadDesign {
    const char *what;
    const char *text;
    // The complete list in the order reported. A missing, extra or reordered message fails the
    // row, so a row also proves that one mistake does not cause follow-up errors.
    std::vector<std::string> messages;
};

const BadDesign kBadDesigns[] = {
    {"unknown statement",
     "design D\nwire X\n",
     {"t.design:2: unknown statement \"wire\" (expected design, symbol, pindef, component, pin or "
      "function)"}},
    {"keyword in quotes is no keyword",
     "design D\n\"component\" U1 - -\n",
     {"t.design:2: unknown statement \"component\" (expected design, symbol, pindef, component, "
      "pin or function)"}},
    {"missing design name", "design\n", {"t.design:1: missing field NAME in \"design NAME\""}},
    {"missing grouping",
     "design D\ncomponent U1 AND2\n",
     {"t.design:2: missing field GROUP in \"component NAME DEVTYPE GROUP [ATTR=VALUE...]\""}},
    {"missing device type",
     "design D\ncomponent U1\n",
     {"t.design:2: missing field DEVTYPE in \"component NAME DEVTYPE GROUP [ATTR=VALUE...]\""}},
    {"missing net",
     "design D\ncomponent U1 - -\n  pin 1\n",
     {"t.design:3: missing field NET in \"pin NAME NET [signal] [nc]\""}},
    {"missing symbol of a function",
     "design D\ncomponent U1 - -\n  function\n",
     {"t.design:3: missing field SYMBOL in \"function SYMBOL [PIN...]\""}},
    {"missing symbol tag",
     "design D\nsymbol\n",
     {"t.design:2: missing field TAG in \"symbol TAG\""}},
    {"extra field", "design D E\n", {"t.design:1: unexpected field \"E\" after \"design NAME\""}},
    {"bad pin word",
     "design D\ncomponent U1 - -\n  pin 1 N sig\n",
     {"t.design:3: unexpected field \"sig\" in \"pin NAME NET [signal] [nc]\" (expected signal or "
      "nc)"}},
    {"pin word twice",
     "design D\ncomponent U1 - -\n  pin 1 N nc nc\n",
     {"t.design:3: nc given twice"}},
    {"attribute without value",
     "design D\ncomponent U1 - - CLASS\n",
     {"t.design:2: unexpected field \"CLASS\" in \"component NAME DEVTYPE GROUP [ATTR=VALUE...]\" "
      "(an attribute is "
      "NAME=VALUE)"}},
    {"attribute twice",
     "design D\nsymbol A\n  pindef A PINTYPE=IN PINTYPE=OUT\n",
     {"t.design:3: attribute PINTYPE given twice"}},
    // a line break in a name a message shows is written \n: one report, one line
    {"attribute with a line feed twice",
     "design D\ncomponent U1 X - \"A\\nB=1\" \"A\\nB=2\"\n",
     {"t.design:2: attribute A\\nB given twice"}},
    {"pin before any component", "design D\npin 1 N\n", {"t.design:2: pin outside a component"}},
    {"pin after a symbol",
     "design D\ncomponent U1 - -\nsymbol A\n  pin 1 N\n",
     {"t.design:4: pin outside a component"}},
    {"function before any component",
     "design D\nfunction A\n",
     {"t.design:2: function outside a component"}},
    {"pindef before any symbol", "design D\npindef A\n", {"t.design:2: pindef outside a symbol"}},
    {"pindef after a component",
     "design D\nsymbol A\ncomponent U1 - -\n  pindef B\n",
     {"t.design:4: pindef outside a symbol"}},
    {"unknown symbol",
     "design D\ncomponent U1 - -\n  pin 1 N\n  function B 1\n",
     {"t.design:4: function names unknown symbol \"B\""}},
    {"unknown pin",
     "design D\nsymbol A\ncomponent U1 - -\n  pin 1 N\n  function A 1 2\n",
     {"t.design:5: function names unknown pin \"2\" of component \"U1\""}},
    {"pin of another component",
     "design D\nsymbol A\ncomponent U1 - -\n  pin 1 N\ncomponent U2 - -\n  function A 1\n",
     {"t.design:6: function names unknown pin \"1\" of component \"U2\""}},
    {"duplicate component",
     "design D\ncomponent U1 - -\ncomponent U1 - -\n",
     {"t.design:3: duplicate component \"U1\" (first at line 2)"}},
    {"duplicate pin",
     "design D\ncomponent U1 - -\n  pin 1 N\n  pin 1 M\n",
     {"t.design:4: duplicate pin \"1\" in component \"U1\" (first at line 3)"}},
    {"duplicate symbol",
     "design D\nsymbol A\nsymbol A\n",
     {"t.design:3: duplicate symbol \"A\" (first at line 2)"}},
    {"';' in a component name",
     "design D\ncomponent U;1 - -\n",
     {"t.design:2: component name \"U;1\" holds ';', which the outputs use as a separator"}},
    {"',' in a pin name",
     "design D\ncomponent U1 - -\n  pin 1,2 N\n",
     {"t.design:3: pin name \"1,2\" holds ',', which the outputs use as a separator"}},
    {"'^' in a net name",
     "design D\ncomponent U1 - -\n  pin 1 N^1\n",
     {"t.design:3: net name \"N^1\" holds '^', which the outputs use as a separator"}},
    {"line feed in a device type",
     "design D\ncomponent U1 \"A\\nB\" -\n",
     {"t.design:2: device type \"A\\nB\" holds a line feed, which the outputs use as a separator"}},
    {"carriage return in a grouping name",
     "design D\ncomponent U1 - \"G\\r\"\n",
     {"t.design:2: grouping name \"G\\r\" holds a carriage return, which the outputs use as a "
      "separator"}},
    {"separator in a symbol tag",
     "design D\nsymbol A,B\n",
     {"t.design:2: symbol tag \"A,B\" holds ',', which the outputs use as a separator"}},
    {"separator in a pin definition",
     "design D\nsymbol A\n  pindef x^\n",
     {"t.design:3: pin definition name \"x^\" holds '^', which the outputs use as a separator"}},
    {"separator in an attribute value",
     "design D\ncomponent U1 - - CLASS=\"a;b\"\n",
     {"t.design:2: value of attribute CLASS \"a;b\" holds ';', which the outputs use as a "
      "separator"}},
    {"separator in the design name",
     "design D;1\n",
     {"t.design:1: design name \"D;1\" holds ';', which the outputs use as a separator"}},
    {"absent component name",
     "design D\ncomponent - - -\n",
     {"t.design:2: a component name cannot be absent (\"-\")"}},
    {"empty pin name",
     "design D\ncomponent U1 - -\n  pin \"\" N\n",
     {"t.design:3: empty pin name"}},
    {"empty net name",
     "design D\ncomponent U1 - -\n  pin 1 \"\"\n",
     {"t.design:3: empty net name (write - for none)"}},
    {"absent pin of a function",
     "design D\ncomponent U1 - -\n  function - -\n",
     {"t.design:3: a pin name cannot be absent (\"-\")"}},
    {"unterminated quote", "design D\ncomponent \"U1 - -\n", {"t.design:2: unterminated quote"}},
    {"unknown escape",
     "design D\ncomponent \"U\\1\" - -\n",
     {"t.design:2: unknown escape \"\\1\" in quotes (write \\\\ for a backslash)"}},
    {"statement before the design",
     "# a design\ncomponent U1 - -\ndesign D\n",
     {"t.design:2: the first statement must be \"design NAME\"",
      "t.design:3: the design statement must come first"}},
    {"second design",
     "design D\ndesign E\n",
     {"t.design:2: second design statement (the first is at line 1)"}},
    {"no statement at all", "# nothing\n\n", {"t.design:1: missing design statement"}},
    {"empty file", "", {"t.design:1: missing design statement"}},
    {"several errors in line order",
     "design D\nsymbol A\ncomponent U1 X -\n  function A 9\n  pin 1 N;\nbad\n",
     {"t.design:4: function names unknown pin \"9\" of component \"U1\"",
      "t.design:5: net name \"N;\" holds ';', which the outputs use as a separator",
      "t.design:6: unknown statement \"bad\" (expected design, symbol, pindef, component, pin or "
      "function)"}},
    {"a bad owner line does not make its members stray",
     "design D\nsymbol A B\n  pindef X\ncomponent U1\n  pin 1 N\n",
     {"t.design:2: unexpected field \"B\" after \"symbol TAG\"",
      "t.design:4: missing field DEVTYPE in \"component NAME DEVTYPE GROUP [ATTR=VALUE...]\""}},
};

// All rows run against one view, so a row that was wrongly accepted would also disturb the rows
// after it. Comparing the board handle before and after shows that a failed read neither replaces
// nor removes the board.
TEST_F(ToolkitReader, DesignErrorsFailAsAWhole) {
    kbObj before = view.GetBoardID();
    for (const BadDesign &c : kBadDesigns) {
        SCOPED_TRACE(c.what);
        // The buffer collects across calls, so without this each row would also see the messages
        // of the rows before it.
        Messages().clear();
        EXPECT_EQ(tlk::ReadDesignText(&view, c.text, "t.design"), 0);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(view.GetBoardID(), before);  // nothing changed
    }
}

// A NUL byte must be reported as an error at its line, rather than silently cutting the text short
// there.
TEST_F(ToolkitReader, DesignWithNulByte) {
    // The length has to be given: 9 bytes for the first line and 17 for the second make 26. Built
    // from the literal alone, the string would end at the NUL, after 20 bytes, and the test would
    // lose the byte it is about.
    std::string text("design D\ncomponent U\0 - -\n", 26);
    // ReadDesignText takes a C string; the file reader sees every byte.
    TempDir dir;
    Spit(dir / "D.design", text);
    SSession session(dir.Path().c_str());
    Darvel2ToolkitConverter conv;
    EXPECT_EQ(conv.Darvel2ToolkitNew(&view, nullptr, &session), 0);
    // The / operator binds tighter than +, so the directory and file name are joined first and the
    // rest of the message is appended to that path.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{dir / "D.design" + ":2: NUL byte in the line"}));
}

TEST_F(ToolkitReader, TooManyErrorsAreCut) {
    std::string text = "design D\n";
    for (int i = 0; i < 60; ++i) text += "bad\n";
    EXPECT_EQ(tlk::ReadDesignText(&view, text.c_str(), "t.design"), 0);
    ASSERT_EQ(Messages().size(), 51u);
    EXPECT_EQ(Messages()[49].substr(0, 12), "t.design:51:");
    EXPECT_EQ(Messages()[50], "t.design:52: too many errors, no more are shown");
}

// One accepted file that gathers the lenient parts of the syntax: forward references, a trailing
// comment, a tab as indentation, a CR LF line end, quoted names with spaces, a # inside quotes
// that starts no comment, and - for an absent value. GoodDesignBuildsTheBoard checks the result
// item by item, so a change here needs a matching change there.
const char kGood[] =
    "# a small board\n"
    "design DEMO\n"
    "component U1 AND2 DIP14 CLASS=TTL\n"
    "  function A 1 2 3       # the symbol and pins may come later\n"
    "  pin 1 N1\n"
    "  pin 2 N2\n"
    "  pin 3 N3\n"
    "  pin 7 GND signal\n"
    "  pin 8 - nc\n"
    "  pin \"x y\" \"N 4\" signal nc\n"
    "\tfunction - 1\n"
    "component \"R#1\" - -\r\n"
    "  pin 1 N1\n"
    "symbol A\n"
    "  pindef A PINTYPE=IN\n"
    "  pindef B\n"
    "  pindef Y PINTYPE=\"OUT X\"\n";

// Collects the names of an object's children of one kind in iteration order, so callers can check
// content and order in one comparison. A null name becomes "(null)" because building a std::string
// from a null pointer is undefined. If there are no children the result is an empty vector.
std::vector<std::string> Walk(kbObj object, int kind) {
    std::vector<std::string> out;
    kbIter it;
    for (kbObj o = kbUtlGetFirstObj(object, kind, &it); o; o = kbUtlGetNextObj(&it))
        out.push_back(kpbGetName(o) ? kpbGetName(o) : "(null)");
    return out;
}

// Follows the board built from kGood from the top down: components, nets, attributes, pins,
// functions and finally symbols.
TEST_F(ToolkitReader, GoodDesignBuildsTheBoard) {
    ASSERT_EQ(tlk::ReadDesignText(&view, kGood, "t.design"), 1);
    EXPECT_TRUE(Messages().empty());
    kbObj board = view.GetBoardID();
    EXPECT_STREQ(kpbGetName(board), "DEMO");
    EXPECT_EQ(Walk(board, KB_KIND_COMPONENT), (std::vector<std::string>{"U1", "R#1"}));
    // Nets come in the order the pins first name them. N1 appears once although U1 and R#1 both
    // use it, and pin 8, whose net is -, adds no entry.
    EXPECT_EQ(Walk(board, KB_KIND_NET), (std::vector<std::string>{"N1", "N2", "N3", "GND", "N 4"}));
    kbIter it;
    kbObj u1 = kbUtlGetFirstObj(board, KB_KIND_COMPONENT, &it);
    kbObj r1 = kbUtlGetNextObj(&it);
    EXPECT_STREQ(kpbGetDevType(u1), "AND2");
    EXPECT_STREQ(kpbGetName(kpbGet(u1, KB_KIND_GROUPING)), "DIP14");
    // A - in the file comes back as a null pointer, not as the text "-". The same holds for the
    // grouping on the next line.
    EXPECT_EQ(kpbGetDevType(r1), nullptr);
    EXPECT_EQ(kpbGet(r1, KB_KIND_GROUPING), nullptr);
    // Attribute values are fetched by number, not by name. The name is looked up in the view's
    // configuration together with its object type, and the id found is converted to the form that
    // kbUtlGetAttrVal takes.
    int classId =
        kbAlsConvertOldToNew(kbCfgGetGeneralId(view.GetCfgID(), 10, kpbConvertObjType(3, "CLASS")));
    int typeId = kbAlsConvertOldToNew(
        kbCfgGetGeneralId(view.GetCfgID(), 10, kpbConvertObjType(17, "PINTYPE")));
    EXPECT_STREQ(kbUtlGetAttrVal(u1, classId), "TTL");
    // R#1 sets no CLASS, and an attribute that was not given reads as null.
    EXPECT_EQ(kbUtlGetAttrVal(r1, classId), nullptr);

    EXPECT_EQ(Walk(u1, KB_KIND_PIN), (std::vector<std::string>{"1", "2", "3", "7", "8", "x y"}));
    // Both lists are filled in pin order, so entry 3 describes pin 7 and entry 4 pin 8. Each flag
    // pair is signal first, then not connected.
    std::vector<std::vector<int>> flags;
    std::vector<std::string> nets;
    for (kbObj p = kbUtlGetFirstObj(u1, KB_KIND_PIN, &it); p; p = kbUtlGetNextObj(&it)) {
        flags.push_back({kpbIsSignal(p), kpbIsNotCon(p)});
        // Pin 8 has no net, so the name is null and must be replaced before it goes into a
        // std::string.
        nets.push_back(kpbGetName(kpbGet(p, KB_KIND_NET)) ? kpbGetName(kpbGet(p, KB_KIND_NET))
                                                          : "-");
        // The link from a pin back to its owner must agree with the walk down from the component.
        EXPECT_EQ(kbUtlFGet(p, KB_KIND_COMPONENT), u1);
    }
    // Pin 7 is marked signal and gives {1, 0}, pin 8 is marked nc and gives {0, 1}, and "x y"
    // carries both words and gives {1, 1}. The two words are independent of each other.
    EXPECT_EQ(flags,
              (std::vector<std::vector<int>>{{0, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(nets, (std::vector<std::string>{"N1", "N2", "N3", "GND", "-", "N 4"}));

    // The first function stands in the file before its pins and before symbol A, so finding both
    // here shows that names are resolved after the later lines are read. The second has no symbol
    // and shares pin 1 with the first, which is allowed.
    kbObj f1 = kbUtlGetFirstObj(u1, KB_KIND_FUNCTION, &it);
    kbObj f2 = kbUtlGetNextObj(&it);
    EXPECT_EQ(kbUtlGetNextObj(&it), nullptr);
    EXPECT_EQ(Walk(f1, KB_KIND_PIN), (std::vector<std::string>{"1", "2", "3"}));
    kbIter sit;
    kbObj sym = kbUtlGetFirstObj(f1, KB_KIND_SYMBOL, &sit);
    EXPECT_STREQ(kbObjObtSymTag(sym), "A");
    EXPECT_EQ(kbUtlGetFirstObj(f2, KB_KIND_SYMBOL, &sit), nullptr);
    EXPECT_EQ(Walk(f2, KB_KIND_PIN), (std::vector<std::string>{"1"}));
    EXPECT_EQ(Walk(sym, KB_KIND_PINDEF), (std::vector<std::string>{"A", "B", "Y"}));
    // Pin definition B has no PINTYPE. It must still hold its place in the list, or the types
    // would no longer line up with A, B and Y.
    std::vector<std::string> types;
    for (kbObj d = kbUtlGetFirstObj(sym, KB_KIND_PINDEF, &it); d; d = kbUtlGetNextObj(&it))
        types.push_back(kbUtlGetAttrVal(d, typeId) ? kbUtlGetAttrVal(d, typeId) : "(null)");
    EXPECT_EQ(types, (std::vector<std::string>{"IN", "(null)", "OUT X"}));
}

// A design larger than the reader's batches of net lookups: every pin keeps
// its own net, the nets keep the order they first appear in, and functions
// name their pins across the batches.
TEST_F(ToolkitReader, LargeDesignKeepsEveryPinsNet) {
    // Sixty components with three pins each give 180 pins. The expected nets are recorded while
    // the text is written, so the check does not depend on the reader's own order.
    std::string text = "design D\nsymbol S\n  pindef A\n";
    std::vector<std::string> pinNets, netOrder;
    for (int c = 0; c < 60; ++c) {
        text += "component U" + std::to_string(c) + " - -\n";
        for (int p = 0; p < 3; ++p) {
            // Spreads the pins over 29 values so that nets recur far apart in the file. Component
            // 0 gets 0, 3 and 6, that is no net, N3 and N6; component 1 gets 7, 10 and 13. Sixty
            // components cover all 29 values, and since 0 means no net, the board ends up with 28
            // nets.
            int k = (c * 7 + p * 3) % 29;
            // This is the net as written in the file, with quotes where the name has a space. The
            // next line holds the same net as it reads back, without them. Value 1 first turns up
            // at pin 1 of component 8: 8 * 7 + 3 = 59, and 59 % 29 = 1.
            std::string net = k == 0 ? "-" : k == 1 ? "\"N 1\"" : "N" + std::to_string(k);
            std::string name = k == 0 ? "-" : k == 1 ? "N 1" : net;
            text += "  pin " + std::to_string(p) + " " + net + "\n";
            pinNets.push_back(name);
            // Keeps the first appearance of each name and leaves out absent nets, which is the
            // order the board's net list must have.
            if (name != "-" && std::find(netOrder.begin(), netOrder.end(), name) == netOrder.end())
                netOrder.push_back(name);
        }
        // The pins are named in reverse so that the check below can tell the function's own order
        // from the order of the component's pins.
        text += "  function S 2 0\n";
    }
    ASSERT_EQ(tlk::ReadDesignText(&view, text.c_str(), "t.design"), 1);
    kbObj board = view.GetBoardID();
    EXPECT_EQ(Walk(board, KB_KIND_NET), netOrder);
    std::vector<std::string> got;
    // The loops are nested, so each level needs an iterator of its own. Sharing one would make the
    // pin walk overwrite the position in the component walk.
    kbIter it, pit;
    for (kbObj c = kbUtlGetFirstObj(board, KB_KIND_COMPONENT, &it); c; c = kbUtlGetNextObj(&it)) {
        for (kbObj p = kbUtlGetFirstObj(c, KB_KIND_PIN, &pit); p; p = kbUtlGetNextObj(&pit)) {
            const char *net = kpbGetName(kpbGet(p, KB_KIND_NET));
            got.push_back(net ? net : "-");
        }
        kbIter fit;
        EXPECT_EQ(Walk(kbUtlGetFirstObj(c, KB_KIND_FUNCTION, &fit), KB_KIND_PIN),
                  (std::vector<std::string>{"2", "0"}));
    }
    EXPECT_EQ(got, pinNets);
}

// ---- the design through the converter ----

TEST_F(ToolkitReader, UnreadableDesignBuildsNoBoard) {
    // The directory is still empty, so the first conversion fails on the missing file. Unlike
    // ReadDesignText alone, which leaves the board in place, a failed conversion leaves the view
    // without one.
    TempDir dir;
    SSession session(dir.Path().c_str());
    Darvel2ToolkitConverter conv;
    EXPECT_EQ(conv.Darvel2ToolkitNew(&view, nullptr, &session), 0);
    EXPECT_EQ(view.GetBoardID(), nullptr);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{dir / "D.design" +
                                        ":0: cannot read the file: No such file or directory"}));

    // A bad design likewise, and its errors are appended to the error file too.
    Spit(dir / "errors.txt", "earlier\n");
    view.ChangeErrDefFnmeOver(CString((dir / "errors.txt").c_str()));
    Spit(dir / "D.design", "design D\ncomponent U1 - -\ncomponent U1 - -\n");
    Messages().clear();
    // The failed conversion above removed the board, and the converter needs one to read into.
    ASSERT_TRUE(view.CreateBoard("D"));
    EXPECT_EQ(conv.Darvel2ToolkitNew(&view, nullptr, &session), 0);
    EXPECT_EQ(view.GetBoardID(), nullptr);
    std::string line = dir / "D.design" + ":3: duplicate component \"U1\" (first at line 2)";
    EXPECT_EQ(Messages(), (std::vector<std::string>{line}));
    EXPECT_EQ(Slurp(dir / "errors.txt"), "earlier\n" + line + "\n");

    // No session, or no board to read into.
    EXPECT_EQ(conv.Darvel2ToolkitNew(&view, nullptr, nullptr), 0);
    // The file is good now, so the failure on the next line comes from the missing board: the last
    // failed conversion dropped it and none was created since.
    Spit(dir / "D.design", "design D\n");
    EXPECT_EQ(conv.Darvel2ToolkitNew(&view, nullptr, &session), 0);
}

// The null second argument means a conversion without constraints, which is accepted. The board
// was created as D, and the name in the file replaces that.
TEST_F(ToolkitReader, ConverterReadsTheSessionsDesign) {
    TempDir dir;
    Spit(dir / "D.design", kGood);
    SSession session(dir.Path().c_str());
    Darvel2ToolkitConverter conv;
    EXPECT_EQ(conv.Darvel2ToolkitNew(&view, nullptr, &session), 1);
    EXPECT_STREQ(kpbGetName(view.GetBoardID()), "DEMO");  // the name the design gives
    EXPECT_TRUE(Messages().empty());
}

// ---- the board configuration ----

TEST_F(ToolkitReader, ConfigurationDefaults) {
    // SetUp passed no configuration file to Init, so these are the built-in values. The type
    // behind the returned pointer depends on the token: text for the six in the list, an int for
    // 22. Callers must cast accordingly.
    kbCfgInfoST *cfg = view.GetCfgID();
    const std::pair<int, const char *> texts[] = {{51, "parts"}, {59, "lst"},     {32, "nets"},
                                                  {23, "lst"},   {30, "devices"}, {26, "lst"}};
    for (const auto &t : texts)
        EXPECT_STREQ(static_cast<const char *>(kbCfgObtainTokVal(cfg, t.first)), t.second)
            << t.first;
    EXPECT_EQ(*static_cast<int *>(kbCfgObtainTokVal(cfg, 22)), 80);
    // An unknown token, like a null configuration below, gives a null pointer, so callers have to
    // test before they dereference.
    EXPECT_EQ(kbCfgObtainTokVal(cfg, 99), nullptr);
    EXPECT_NE(kbCfgGetStatFlag(cfg, 73), 0);
    EXPECT_NE(kbCfgGetStatFlag(cfg, 74), 0);
    EXPECT_EQ(kbCfgGetStatFlag(cfg, 75), 0);
    EXPECT_EQ(kbCfgTblIdx(cfg, 17), 0);
    EXPECT_EQ(kbCfgObtainTokVal(nullptr, 22), nullptr);
}

// The file overrides just what it names: token 59 is not in it and keeps its default "lst". The
// quotes in the output line begin in the middle of a field, and the whole must still count as one
// field, because a second one would be an error.
TEST_F(ToolkitReader, ConfigurationFile) {
    TempDir dir;
    Spit(dir / "b.cfg",
         "# board configuration\n"
         "output out/\"net lists\"\n"
         "token 51 \"part list\"\n"
         "token 22 -5\n"
         "flag 73 on\n"
         "flag 74 off\n"
         "table 17 1\n");
    ToolkitView v;
    ASSERT_EQ(v.Init("D", "/design", (dir / "b.cfg").c_str()), 1);
    kbCfgInfoST *cfg = v.GetCfgID();
    EXPECT_STREQ(static_cast<const char *>(kbCfgObtainTokVal(cfg, 51)), "part list");
    EXPECT_STREQ(static_cast<const char *>(kbCfgObtainTokVal(cfg, 59)), "lst");
    // A negative width is a valid whole number to the reader and is stored as given. Code that
    // uses the width has to cope with it.
    EXPECT_EQ(*static_cast<int *>(kbCfgObtainTokVal(cfg, 22)), -5);
    EXPECT_NE(kbCfgGetStatFlag(cfg, 73), 0);
    EXPECT_EQ(kbCfgGetStatFlag(cfg, 74), 0);
    EXPECT_EQ(kbCfgTblIdx(cfg, 17), 1);
    EXPECT_STREQ(v.GetDesignName(), "D");
    EXPECT_STREQ(v.GetDesignPath(), "/design");
    EXPECT_TRUE(Messages().empty());
}

// Like BadDesign, but with a single message, as each of these texts must produce exactly one
// error.
struct BadConfig {
    const char *what;
    const char *text;
    std::string message;
};

const BadConfig kBadConfigs[] = {
    {"unknown statement", "width 80\n",
     "b.cfg:1: unknown statement \"width\" (expected output, token, flag or table)"},
    {"missing field", "token 22\n", "b.cfg:1: missing field in \"token NUMBER VALUE\""},
    {"extra field", "output a b\n", "b.cfg:1: unexpected field \"b\" after \"output DIR\""},
    {"unknown token", "\ntoken 21 x\n",
     "b.cfg:2: unknown token \"21\" (tokens are 51, 59, 32, 23, 30, 26 and 22)"},
    {"width not a number", "token 22 wide\n",
     "b.cfg:1: token 22 (the line width) needs a whole number, not \"wide\""},
    {"width too large", "token 22 99999999999\n",
     "b.cfg:1: token 22 (the line width) needs a whole number, not \"99999999999\""},
    {"empty name part", "token 59 \"\"\n",
     "b.cfg:1: empty value of token 59 (a part of a file name)"},
    {"unknown flag", "flag 72 on\n", "b.cfg:1: unknown flag \"72\" (flags are 73 and 74)"},
    {"flag value", "flag 73 yes\n", "b.cfg:1: flag 73 is on or off, not \"yes\""},
    {"unknown table", "table 16 1\n", "b.cfg:1: unknown table \"16\" (the table is 17)"},
    {"negative index", "table 17 -1\n",
     "b.cfg:1: table 17 needs an index of 0 or more, not \"-1\""},
    {"empty output", "output \"\"\n", "b.cfg:1: empty output directory"},
    {"bad quote", "output \"x\n", "b.cfg:1: unterminated quote"},
    {"two outputs in one file", "token 51 nets\n",
     "b.cfg:1: the part list and the net list would be the same file nets.lst"},
    {"device file on a list", "token 30 parts\ntoken 22 60\n",
     "b.cfg:1: the part list and the device file would be the same file parts.lst"},
};

TEST_F(ToolkitReader, ConfigurationErrors) {
    TempDir dir;
    for (const BadConfig &c : kBadConfigs) {
        SCOPED_TRACE(c.what);
        Messages().clear();
        EXPECT_EQ(tlk::ReadConfigText(&view, c.text, "b.cfg"), 0);
        EXPECT_EQ(Messages(), (std::vector<std::string>{c.message}));
        // The last row holds a valid width of 60 beside its error. Reading 80 here shows that a
        // valid line of a rejected file is not applied either.
        EXPECT_EQ(*static_cast<int *>(kbCfgObtainTokVal(view.GetCfgID(), 22)),
                  80);  // nothing changed
    }
    // Without a combined device file its name may equal another's.
    Messages().clear();
    // This is the same device name that was refused in the last row. With flag 74 off no combined
    // device file is made, so parts.lst is no longer claimed twice.
    EXPECT_EQ(tlk::ReadConfigText(&view, "token 30 parts\nflag 74 off\n", "b.cfg"), 1);
    EXPECT_TRUE(Messages().empty());

    // A file that cannot be read fails Init and keeps the view as it was.
    ToolkitView v;
    // This view is separate from the fixture's and has not been initialized, so the capture
    // function must be set before Init for its errors to be recorded.
    v.m_pConsoleMsgFunc = CaptureFunc();
    Messages().clear();
    EXPECT_EQ(v.Init("D", ".", (dir / "none.cfg").c_str()), 0);
    // Init never succeeded on this view, so it still has no configuration at all.
    EXPECT_EQ(v.GetCfgID(), nullptr);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{dir / "none.cfg" +
                                        ":0: cannot read the file: No such file or directory"}));
    Spit(dir / "bad.cfg", "flag 74 of\n");
    Messages().clear();
    EXPECT_EQ(v.Init("D", ".", (dir / "bad.cfg").c_str()), 0);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{dir / "bad.cfg" + ":1: flag 74 is on or off, not \"of\""}));
}

// ---- the constraint file ----

TEST_F(ToolkitReader, ConstraintsReachTheBoardsNets) {
    // Follows rule sets from the constraint file to the nets: LoadCns keeps them in the
    // constraints object, and a conversion or Constraints2Toolkit puts them on the board.
    TempDir dir;
    Spit(dir / "c.cns",
         "ruleset POWER\n  WIDTH 0.5\nruleset FAST\n  DELAY 1\nassign GND POWER\nassign NX FAST\n");
    Spit(dir / "D.design", "design D\ncomponent U1 - -\n  pin 1 GND\n  pin 2 N1\n");
    CTlkCmsInt cms;
    EXPECT_EQ(cms.LoadCns((dir / "c.cns").c_str()), 1);
    EXPECT_TRUE(cms.IsBackAnnoOn());
    // Turning back annotation off must not stop the constraints from reaching the board: GND still
    // gets its rule set from the conversion below.
    cms.SetCnsNoBackAnno();
    EXPECT_FALSE(cms.IsBackAnnoOn());
    SSession session(dir.Path().c_str());
    Darvel2ToolkitConverter conv;
    ASSERT_EQ(conv.Darvel2ToolkitNew(&view, &cms, &session), 1);
    kbIter it;
    kbObj gnd = kbUtlGetFirstObj(view.GetBoardID(), KB_KIND_NET, &it);
    kbObj n1 = kbUtlGetNextObj(&it);
    EXPECT_STREQ(tlk::NetRuleSet(gnd), "POWER");
    EXPECT_EQ(tlk::NetRuleSet(n1), nullptr);  // NX is not on the board: left out

    // Constraints2Toolkit applies what is loaded now.
    Spit(dir / "d.cns", "ruleset SLOW\nassign N1 SLOW\n");
    // The board is not rebuilt here, so n1 stays valid and the new rule set shows up on the same
    // net object.
    EXPECT_EQ(cms.LoadCns((dir / "d.cns").c_str()), 1);
    EXPECT_EQ(conv.Constraints2Toolkit(&view, &session, &cms), 1);
    EXPECT_STREQ(tlk::NetRuleSet(n1), "SLOW");

    // Loading no file drops what an earlier load brought.
    EXPECT_EQ(cms.LoadCns(nullptr), 1);
    // Reads the same design into a new board. The net handles from before belong to the old board,
    // so gnd has to be fetched again.
    ASSERT_TRUE(view.CreateBoard("D"));
    ASSERT_EQ(conv.Darvel2ToolkitNew(&view, &cms, &session), 1);
    gnd = kbUtlGetFirstObj(view.GetBoardID(), KB_KIND_NET, &it);
    EXPECT_EQ(tlk::NetRuleSet(gnd), nullptr);
}

// LoadCns is given no view, so it cannot use a view's message function or error file. It reports
// through the process-wide defaults set here.
TEST_F(ToolkitReader, ConstraintErrorsGoToTheDefaultChannel) {
    TempDir dir;
    tlk::SetDefaultConsoleMsgFunc(&Capture);
    tlk::SetDefaultErrorFile((dir / "err.txt").c_str());
    // The journal is shared by the whole process, and the exact comparison at the end needs it to
    // start empty.
    tlk::JournalClear();
    CTlkCmsInt cms;
    EXPECT_EQ(cms.LoadCns(nullptr), 1);
    EXPECT_EQ(cms.LoadCns(""), 1);
    EXPECT_TRUE(Messages().empty());
    Spit(dir / "c.cns", "ruleset A\nassign N1 B\n");
    EXPECT_EQ(cms.LoadCns((dir / "c.cns").c_str()), 0);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].substr(0, (dir / "c.cns:2: ").size()), dir / "c.cns:2: ");
    // The error file receives the same line as the console, with a line feed after it.
    EXPECT_EQ(Slurp(dir / "err.txt"), Messages()[0] + "\n");
    Messages().clear();
    EXPECT_EQ(cms.LoadCns((dir / "none.cns").c_str()), 0);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  dir / "none.cns:0: cannot read the file: No such file or directory"}));
    // Calls are journaled in order whether they succeed or fail, and a null path is written as
    // "(null)". The closing parenthesis sits inside the file name literal because / binds tighter
    // than +, so the path is joined first.
    EXPECT_EQ(tlk::JournalEntries(),
              (std::vector<std::string>{"CTlkCmsInt::LoadCns((null))", "CTlkCmsInt::LoadCns()",
                                        "CTlkCmsInt::LoadCns(" + dir / "c.cns)",
                                        "CTlkCmsInt::LoadCns(" + dir / "none.cns)"}));
}

}  // namespace
