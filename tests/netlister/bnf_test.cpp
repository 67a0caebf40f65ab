// Tests of the parser-class members the netlister library carries: what they
// do themselves, and what they hand to the parser library (its journal).

#include "bnf/BnfParser.h"
#include "bnf/journal.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Copies the call names out in journal order. The count goes on past the journal's capacity while
// BnfJournalAt gives null there, so use this helper for runs that stay within BNF_JOURNAL_MAX
// entries.
std::vector<std::string> journalNames() {
    std::vector<std::string> out;
    for (int i = 0; i < BnfJournalCount(); ++i) out.push_back(BnfJournalAt(i)->what);
    return out;
}

class Bnf : public ::testing::Test {
protected:
    // The journal and the remove result are kept outside the fixture, so they outlive a test;
    // without this reset OidRemObjectForwardsRemoveOne would leave its last result, -7, to the
    // next test.
    void SetUp() override {
        BnfJournalClear();
        BnfSetRemoveResult(1);
    }
};

// ---- layouts ----

template <typename T, typename F> std::ptrdiff_t offsetIn(const T &object, const F &field) {
    // Measures on a live object, since offsetof is only conditionally supported for classes with
    // virtual functions. The field must be a member of that same object, or the difference means
    // nothing.
    return reinterpret_cast<const char *>(&field) - reinterpret_cast<const char *>(&object);
}

TEST_F(Bnf, FieldLayouts) {
    EXPECT_EQ(sizeof(sBnfMemoryManager), 16u);

    CBnfParserBuffer buffer{};
    EXPECT_EQ(offsetIn(buffer, buffer.m_pBuffer), 0);
    EXPECT_EQ(offsetIn(buffer, buffer.m_nBufferInd), static_cast<std::ptrdiff_t>(sizeof(char *)));

    CBnfParser parser;
    // The output name is declared right after the input name.
    EXPECT_EQ(offsetIn(parser, parser.m_strOfname) - offsetIn(parser, parser.m_strIfname),
              static_cast<std::ptrdiff_t>(sizeof(CString)));
    EXPECT_GT(offsetIn(parser, parser.m_nErrno), offsetIn(parser, parser.m_strOfname));

    // After the virtual table pointer: the parser pointer, then 32-bit fields.
    CBnfOid oid;
    // The table pointer takes the first w bytes. With 8-byte pointers the parser pointer is at 8,
    // m_nData2 at 16, the flags at 24 after two 4-byte fields, and m_nData9 at 44 after seven;
    // with 4-byte pointers they are at 4, 8, 16 and 36.
    const std::ptrdiff_t w = sizeof(void *);
    EXPECT_EQ(offsetIn(oid, oid.m_pParser), w);
    EXPECT_EQ(offsetIn(oid, oid.m_nData2), 2 * w);
    EXPECT_EQ(offsetIn(oid, oid.m_nFlags), 2 * w + 8);
    EXPECT_EQ(offsetIn(oid, oid.m_nData9), 2 * w + 28);
}

// ---- sBnfMemoryManager, CBnfParserBuffer ----

TEST_F(Bnf, MemoryManagerAssignmentCopiesFourFields) {
    sBnfMemoryManager a{}, b{}, c{};
    a.m_nField1 = 1;
    a.m_nField2 = -2;
    a.m_nField3 = 0x7FFFFFFF;
    a.m_nField4 = 4;
    // The chain feeds the result of one assignment into the next, so b and c must both end with
    // a's four values. Comparing addresses tells a reference to the target from a returned copy.
    sBnfMemoryManager &r = (c = b = a);
    EXPECT_EQ(&r, &c);
    for (const sBnfMemoryManager *m : {&b, &c}) {
        EXPECT_EQ(m->m_nField1, 1);
        EXPECT_EQ(m->m_nField2, -2);
        EXPECT_EQ(m->m_nField3, 0x7FFFFFFF);
        EXPECT_EQ(m->m_nField4, 4);
    }
}

TEST_F(Bnf, ParserBufferAccessorsAndBlockCopy) {
    // A writable array, since the test later changes a character through b. The text has 11
    // characters and its terminator makes 12, which are the length and size set below.
    char text[] = "rule := a b";
    CBnfParserBuffer a{};
    a.m_pBuffer = text;
    a.m_nBufferInd = 5;
    a.m_nBufferSize = 12;
    a.m_nBufferLen = 11;
    a.m_nLine = 3;
    EXPECT_EQ(a.GetBuffer(), text);
    EXPECT_EQ(a.GetBufferInd(), 5);

    CBnfParserBuffer b{};
    CBnfParserBuffer &r = (b = a);
    EXPECT_EQ(&r, &b);
    EXPECT_EQ(b.GetBuffer(), text);  // the same buffer, not a copy of it
    EXPECT_EQ(b.GetBufferInd(), 5);
    EXPECT_EQ(b.m_nBufferSize, 12);  // the rest of the record too
    EXPECT_EQ(b.m_nBufferLen, 11);
    EXPECT_EQ(b.m_nLine, 3);
    b.GetBuffer()[0] = 'R';
    EXPECT_EQ(a.GetBuffer()[0], 'R');

    CBnfParserBuffer &self = b;
    b = self;
    EXPECT_EQ(b.GetBuffer(), text);
    EXPECT_EQ(b.m_nLine, 3);
}

// ---- CBnfParser ----

TEST_F(Bnf, ParserDefaultConstructionForwardsTheDefaults) {
    {
        CBnfParser parser;
        ASSERT_EQ(BnfJournalCount(), 1);
        const BnfCall *c = BnfJournalAt(0);
        EXPECT_STREQ(c->what, "CBnfParser::CBnfParser");
        EXPECT_EQ(c->object, &parser);
        EXPECT_EQ(c->pointer, nullptr);
        EXPECT_EQ(c->args[0], 4);
        EXPECT_EQ(c->args[1], 0xFFFF);
        EXPECT_EQ(c->args[2], 0);
        EXPECT_EQ(c->args[3], 0);
        EXPECT_EQ(c->args[4], 1);
    }
    EXPECT_EQ(journalNames(),
              (std::vector<std::string>{"CBnfParser::CBnfParser", "CBnfParser::~CBnfParser"}));
}

TEST_F(Bnf, ParserConstructorWithArguments) {
    // Any distinct non-null address serves as the grammar: it is compared and not read here. The
    // five other arguments differ from one another, so two passed in the wrong order would show.
    bnfParserS *grammar = reinterpret_cast<bnfParserS *>(&journalNames);
    CBnfParser parser(grammar, 7, 8, 'x', 9, 10);
    ASSERT_EQ(BnfJournalCount(), 1);
    const BnfCall *c = BnfJournalAt(0);
    EXPECT_EQ(c->pointer, grammar);
    EXPECT_EQ(c->args[0], 7);
    EXPECT_EQ(c->args[1], 8);
    EXPECT_EQ(c->args[2], 'x');
    EXPECT_EQ(c->args[3], 9);
    EXPECT_EQ(c->args[4], 10);
}

TEST_F(Bnf, ParserNamesAndErrno) {
    CBnfParser parser;
    EXPECT_EQ(parser.GetErrno(), 0);
    parser.m_nErrno = 42;
    EXPECT_EQ(parser.GetErrno(), 42);

    char in[] = "grammar.bnf";
    parser.SetIfname(in);
    in[0] = 'X';  // the name was copied
    parser.SetOfname("out.c");
    EXPECT_STREQ(parser.GetIfname(), "grammar.bnf");
    EXPECT_STREQ(parser.GetOfname(), "out.c");
    EXPECT_EQ(&parser.GetIfname(), &parser.m_strIfname);  // references to the fields
    EXPECT_EQ(&parser.GetOfname(), &parser.m_strOfname);
    parser.GetOfname() = "other.c";
    EXPECT_STREQ(parser.m_strOfname, "other.c");
    EXPECT_STREQ(parser.GetIfname(), "grammar.bnf");  // the two names are apart
    parser.SetIfname(nullptr);
    EXPECT_STREQ(parser.GetIfname(), "");
}

class ReportingParser : public CBnfParser {
public:
    void ErrorSummary() override { ++summaries; }
    int summaries = 0;
};

TEST_F(Bnf, ErrorSummaryDoesNothingAndCanBeReplaced) {
    CBnfParser parser;
    parser.SetIfname("in");
    parser.m_nErrno = 3;
    BnfJournalClear();
    parser.ErrorSummary();
    EXPECT_EQ(BnfJournalCount(), 0);
    EXPECT_EQ(parser.GetErrno(), 3);
    EXPECT_STREQ(parser.GetIfname(), "in");

    ReportingParser derived;
    CBnfParser &base = derived;
    base.ErrorSummary();  // through the virtual table
    EXPECT_EQ(derived.summaries, 1);
}

// ---- CBnfOid ----

class CDerivedOid : public CBnfOid {
public:
    CDerivedOid() = default;
    ~CDerivedOid() override { ++destroyed; }
    // Static, because it is read after the object is gone; a test that checks it sets it to 0
    // first.
    static int destroyed;
    // Makes this class larger than CBnfOid, so the size handed to operator delete tells which of
    // the two classes was meant.
    char extra[24] = {};
};
int CDerivedOid::destroyed = 0;

// Gives the fields base plus their place in the declaration: with base 100, m_nData2 gets 102, the
// flags 104 and m_nData9 109. As the values differ, a copy that skips or swaps fields is caught by
// expectFields.
void fill(CBnfOid &o, CBnfParser *parser, int base) {
    o.m_pParser = parser;
    o.m_nData2 = base + 2;
    o.m_nData3 = base + 3;
    o.m_nFlags = base + 4;
    o.m_nData5 = base + 5;
    o.m_nData6 = base + 6;
    o.m_nData7 = base + 7;
    o.m_nData8 = base + 8;
    o.m_nData9 = base + 9;
}

void expectFields(const CBnfOid &o, CBnfParser *parser, int base) {
    EXPECT_EQ(o.m_pParser, parser);
    EXPECT_EQ(o.m_nData2, base + 2);
    EXPECT_EQ(o.m_nData3, base + 3);
    EXPECT_EQ(o.m_nFlags, base + 4);
    EXPECT_EQ(o.m_nData5, base + 5);
    EXPECT_EQ(o.m_nData6, base + 6);
    EXPECT_EQ(o.m_nData7, base + 7);
    EXPECT_EQ(o.m_nData8, base + 8);
    EXPECT_EQ(o.m_nData9, base + 9);
}

TEST_F(Bnf, OidDefaultConstructionForwardsNull) {
    CBnfOid oid;
    ASSERT_EQ(BnfJournalCount(), 1);
    EXPECT_STREQ(BnfJournalAt(0)->what, "CBnfOid::CBnfOid");
    EXPECT_EQ(BnfJournalAt(0)->object, &oid);
    EXPECT_EQ(BnfJournalAt(0)->pointer, nullptr);
    EXPECT_EQ(oid.GetParser(), nullptr);
}

TEST_F(Bnf, OidAccessors) {
    CBnfParser parser;
    const CBnfOid oid(&parser);
    // Entry 0 is the parser's constructor, so the object's own is entry 1.
    EXPECT_EQ(BnfJournalAt(1)->pointer, &parser);
    EXPECT_EQ(oid.GetParser(), &parser);
    EXPECT_EQ(oid.GetFlags(), 0);
    oid.SetFlags(0x12345678);  // writes even through a const object
    EXPECT_EQ(oid.GetFlags(), 0x12345678);
    EXPECT_EQ(oid.m_nFlags, 0x12345678);
    // Sets all 32 bits, so a store wider than the field would spill into m_nData5, checked below.
    oid.SetFlags(-1);
    EXPECT_EQ(oid.GetFlags(), -1);
    EXPECT_EQ(oid.m_nData3, 0);  // the neighbours are untouched
    EXPECT_EQ(oid.m_nData5, 0);
}

TEST_F(Bnf, OidCopyConstructionGivesTheClassTable) {
    CBnfParser parser;
    CDerivedOid source;
    fill(source, &parser, 100);
    BnfJournalClear();
    // The cast picks the base part of the source; the copy is a plain CBnfOid whatever the
    // source's class, and takes the fields but not the table pointer.
    CBnfOid copy(static_cast<const CBnfOid &>(source));
    EXPECT_EQ(BnfJournalCount(), 0);  // no constructor of the parser library
    EXPECT_EQ(typeid(copy), typeid(CBnfOid));
    // Through a reference typeid looks at the object's own table pointer, while for the named
    // object the compiler may answer from the declared type.
    const CBnfOid &asBase = copy;
    EXPECT_EQ(typeid(asBase), typeid(CBnfOid));
    expectFields(copy, &parser, 100);
}

TEST_F(Bnf, OidAssignmentKeepsTheTargetsTable) {
    CBnfParser parser;
    CBnfOid source(&parser);
    fill(source, &parser, 200);
    CDerivedOid target;
    BnfJournalClear();
    // The base reference selects CBnfOid's assignment; CDerivedOid's own, which hides it, takes
    // just another CDerivedOid.
    CBnfOid &base = target;
    CBnfOid &r = (base = source);
    EXPECT_EQ(&r, &base);
    EXPECT_EQ(BnfJournalCount(), 0);
    EXPECT_EQ(typeid(base), typeid(CDerivedOid));  // still the derived object
    expectFields(target, &parser, 200);
}

TEST_F(Bnf, OidRemObjectForwardsRemoveOne) {
    const CBnfOid oid;
    // The three results, a negative one among them, must come back unchanged. Clearing inside the
    // loop also drops the constructor's entry on the first pass.
    for (int result : {1, 0, -7}) {
        BnfJournalClear();
        BnfSetRemoveResult(result);
        EXPECT_EQ(oid.RemObject(), result);
        ASSERT_EQ(BnfJournalCount(), 1);
        EXPECT_STREQ(BnfJournalAt(0)->what, "CBnfOid::Remove");
        EXPECT_EQ(BnfJournalAt(0)->object, &oid);
        EXPECT_EQ(BnfJournalAt(0)->args[0], 1);
    }
}

TEST_F(Bnf, OidDeleteUsesTheClassDeleteWithTheObjectSize) {
    const CBnfOid *oid = new CBnfOid;
    BnfJournalClear();
    oid->Delete();
    ASSERT_EQ(journalNames(),
              (std::vector<std::string>{"CBnfOid::~CBnfOid", "CBnfOid::operator delete"}));
    EXPECT_EQ(BnfJournalAt(0)->object, oid);
    EXPECT_EQ(BnfJournalAt(1)->object, oid);
    EXPECT_EQ(BnfJournalAt(1)->size, sizeof(CBnfOid));
}

TEST_F(Bnf, OidDeleteOfDerivedObjectRunsItsDestructorAndSize) {
    CDerivedOid::destroyed = 0;
    CBnfOid *oid = new CDerivedOid;
    BnfJournalClear();
    oid->Delete();
    EXPECT_EQ(CDerivedOid::destroyed, 1);
    ASSERT_EQ(BnfJournalCount(), 2);
    // The virtual destructor hands operator delete the size of the object's real class, so it is
    // that of CDerivedOid although the call was made through a CBnfOid pointer.
    EXPECT_EQ(BnfJournalAt(1)->size, sizeof(CDerivedOid));
}

// Hosts call Delete on null pointers. The call itself is outside the
// language's rules, so this helper is kept out of the sanitizer's checks.
__attribute__((no_sanitize("undefined"), noinline)) void deleteThroughNull() {
    // The volatile pointer has to be read at run time, so the compiler cannot see that it is null
    // and drop or rewrite the call.
    const CBnfOid *volatile none = nullptr;
    none->Delete();
}

TEST_F(Bnf, OidDeleteOnNullDoesNothing) {
    deleteThroughNull();
    EXPECT_EQ(BnfJournalCount(), 0);
}

TEST_F(Bnf, OidArrayDelete) {
    CBnfOid *array = new CBnfOid[3];
    ASSERT_EQ(BnfJournalCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(BnfJournalAt(i)->what, "CBnfOid::CBnfOid");
        EXPECT_EQ(BnfJournalAt(i)->object, &array[i]);
        EXPECT_EQ(BnfJournalAt(i)->pointer, nullptr);
    }
    // The addresses, as numbers: the block is gone once the delete has run.
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(&array[0]);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(&array[2]);
    BnfJournalClear();
    delete[] array;
    ASSERT_EQ(journalNames(),
              (std::vector<std::string>{"CBnfOid::~CBnfOid", "CBnfOid::~CBnfOid",
                                        "CBnfOid::~CBnfOid", "CBnfOid::operator delete[]"}));
    auto address = [](int i) { return reinterpret_cast<std::uintptr_t>(BnfJournalAt(i)->object); };
    // Elements are destroyed last first.
    EXPECT_EQ(address(0), last);
    EXPECT_EQ(address(2), first);
#if defined(__GNUC__) && !defined(_WIN32)
    // The Itanium ABI puts the element count in a cookie of one size_t before
    // the elements, and the array delete gets the whole block.
    EXPECT_EQ(address(3), first - sizeof(std::size_t));
    // With 48-byte objects and an 8-byte size_t this is 3 * 48 + 8 = 152 bytes.
    EXPECT_EQ(BnfJournalAt(3)->size, 3 * sizeof(CBnfOid) + sizeof(std::size_t));
#endif
}

TEST_F(Bnf, JournalKeepsAtMostItsCapacity) {
    // One pass makes three calls: the temporary's constructor, Remove, and the destructor at the
    // end of the statement. All are counted, so the count can exceed what BnfJournalAt will give
    // back.
    for (int i = 0; i < BNF_JOURNAL_MAX + 3; ++i) CBnfOid().RemObject();
    EXPECT_EQ(BnfJournalCount(), 3 * (BNF_JOURNAL_MAX + 3));
    EXPECT_NE(BnfJournalAt(BNF_JOURNAL_MAX - 1), nullptr);
    EXPECT_EQ(BnfJournalAt(BNF_JOURNAL_MAX), nullptr);
    EXPECT_EQ(BnfJournalAt(-1), nullptr);
}

}  // namespace
