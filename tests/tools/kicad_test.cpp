// pcbnetlist on KiCad netlist exports: hand-written netlists of KiCad 5
// (version "D", bare atoms) and KiCad 6 to 9 (version "E", quoted strings)
// against outputs written by hand from the mapping, and malformed files with
// their FILE:LINE messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_tool.h"
#include "support/files.h"

namespace {

using tooltest::Result;
using tooltest::RunTool;

const std::string kData = std::string(PCBN_TOOL_DATA) + "/kicad";

void ExpectOutputs(const support::TempDir &dir, const std::string &golden) {
    for (const char *f : {"parts.lst", "devices.lst", "nets.lst"})
        EXPECT_EQ(dir.Read(std::string("out/") + f), support::Slurp(kData + "/" + golden + "/" + f))
            << f;
    EXPECT_EQ(dir.List("out"), (std::vector<std::string>{"devices.lst", "nets.lst", "parts.lst"}));
}

// Both versions of the format, whatever the file's extension: the content
// says it is a KiCad netlist.
TEST(KicadNetlist, BothVersionsGiveTheHandWrittenOutputs) {
    struct Case {
        const char *file, *as, *golden;
    } cases[] = {
        {"amp.net", "amp.net", "amp"},  // version E: multi-unit part, power and no-connect pins
        {"filter.net", "filter.net", "filter"},  // version D: bare atoms, a CLASS field
        {"amp.net", "amp.txt", "amp"},
        {"filter.net", "filter", "filter"},  // no extension at all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.as);
        support::TempDir dir;
        ASSERT_TRUE(dir.Write(c.as, support::Slurp(kData + "/" + c.file)));
        Result r = RunTool(dir.Path(), {"-o", "out", c.as});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectOutputs(dir, c.golden);
    }
}

// A malformed netlist builds no board: the first line of standard error is
// the message, the run fails and writes nothing.
TEST(KicadNetlist, MalformedFilesAreReportedWithTheirLine) {
    struct Case {
        const char *what, *text, *message;
    } cases[] = {
        {"unbalanced parentheses",
         "(export (version \"E\")\n  (components\n    (comp (ref \"R1\"))\n",
         "bad.net:2: unbalanced parentheses: this '(' is never closed"},
        {"a closing parenthesis too many", "(export (version \"E\")))\n",
         "bad.net:1: unbalanced parentheses: ')' without an open '('"},
        {"unterminated string", "(export (version \"E\")\n  (components (comp (ref \"R1)))\n",
         "bad.net:2: unterminated quoted string"},
        {"a net node without pin",
         "(export (version \"E\")\n  (components (comp (ref \"R1\")))\n  (nets\n    (net (code "
         "\"1\") (name \"A\")\n"
         "      (node (ref \"R1\")))))\n",
         "bad.net:5: node of net \"A\" without (pin NUMBER)"},
        {"a node naming no component",
         "(export (version \"E\")\n  (components (comp (ref \"R1\")))\n  (nets\n    (net (code "
         "\"1\") (name \"A\")\n"
         "      (node (ref \"R1\") (pin \"1\"))\n      (node (ref \"U9\") (pin \"1\")))))\n",
         "bad.net:6: node of net \"A\" names unknown component \"U9\""},
        {"a separator in a reference",
         "(export (version \"E\")\n  (components (comp (ref \"U;1\"))))\n",
         "bad.net:2: component reference \"U;1\" holds ';', which the outputs use as a separator"},
        {"a separator in a net name",
         "(export (version D)\n  (components (comp (ref R1)))\n  (nets (net (code 1) (name A,B) "
         "(node (ref R1) (pin 1)))))\n",
         "bad.net:3: net name \"A,B\" holds ',', which the outputs use as a separator"},
        {"a duplicate reference",
         "(export (version D)\n  (components\n    (comp (ref R1))\n    (comp (ref R1))))\n",
         "bad.net:4: duplicate component \"R1\" (first at line 3)"},
        {"a pin on two nets",
         "(export (version D)\n  (components (comp (ref R1)))\n  (nets\n    (net (code 1) (name A) "
         "(node (ref R1) (pin 1)))\n"
         "    (net (code 2) (name B) (node (ref R1) (pin 1)))))\n",
         "bad.net:5: pin \"1\" of component \"R1\" is on net \"A\" (line 4) and on net \"B\""},
        {"another s-expression file", "(kicad_sch (version 20231120))\n",
         "bad.net:1: not a KiCad netlist: the file must be one (export ...) list"},
        {"text after the list", "(export (version D))\n(export (version D))\n",
         "bad.net:2: unexpected text after the (export ...) list"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir;
        ASSERT_TRUE(dir.Write("bad.net", c.text));
        Result r = RunTool(dir.Path(), {"-o", "out", "bad.net"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
        EXPECT_FALSE(dir.Exists("out/parts.lst"));
    }
}

// Nesting is bounded, so a hostile file cannot exhaust the stack.
TEST(KicadNetlist, DeepNestingIsRefused) {
    support::TempDir dir;
    ASSERT_TRUE(dir.Write("deep.net",
                          "(export " + std::string(100000, '(') + std::string(100001, ')') + "\n"));
    Result r = RunTool(dir.Path(), {"-o", "out", "deep.net"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "deep.net:1: lists nested deeper than 200 levels");
}

}  // namespace
