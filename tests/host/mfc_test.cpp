// Tests of the MFC-compatible layer: strings, string lists in blocks, runtime
// classes, and the module chain through which a loaded library's classes are
// found by name.

#include "afx.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// ---- CString ----

TEST(CStringBasics, NeverNull) {
    // Three ways to build a string from nothing: no argument, a null pointer, and a null pointer
    // with a length. In the last the length of 5 must be ignored, since there are no bytes to
    // read.
    CString a;
    CString b(nullptr);
    CString c(static_cast<const char *>(nullptr), 5);
    // The braced list holds addresses because a list of CString values would check copies instead
    // of a, b and c themselves.
    for (const CString *s : {&a, &b, &c}) {
        ASSERT_NE(static_cast<const char *>(*s), nullptr);
        EXPECT_STREQ(*s, "");
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->GetLength(), 0);
    }
}

// The length is an upper bound. The text ends at that count or at the first NUL, whichever comes
// first, so "ab\0cd" with 5 gives "ab", and a count of 0 or -4 gives the empty string.
TEST(CStringBasics, LengthConstructorStopsAtLengthOrNul) {
    struct Case {
        const char *text;
        int length;
        const char *expected;
    } cases[] = {
        {"abcdef", 3, "abc"}, {"abc", 3, "abc"}, {"ab\0cd", 5, "ab"},
        {"abc", 0, ""},       {"abc", -4, ""},
    };
    for (const Case &c : cases) {
        CString s(c.text, c.length);
        EXPECT_STREQ(s, c.expected) << c.text << " " << c.length;
        // The text comparison stops at a NUL, so it would pass even if the string still counted 5
        // for "ab\0cd". The stored length is therefore checked on its own.
        EXPECT_EQ(s.GetLength(), static_cast<int>(std::strlen(c.expected)));
    }
}

// Covers copy construction and copy assignment, each followed by a change to the source or the
// copy. If two strings shared one buffer, the append would show up in a and Empty would clear c.
TEST(CStringBasics, CopiesAreIndependent) {
    CString a("net");
    CString b(a);
    b += "1";
    EXPECT_STREQ(a, "net");
    EXPECT_STREQ(b, "net1");
    CString c;
    c = b;
    b.Empty();
    EXPECT_STREQ(c, "net1");
    EXPECT_STREQ(b, "");
}

// A moved-from string must stay usable: it still converts to a non-null pointer and reports length
// 0, for move construction as well as move assignment.
TEST(CStringBasics, MoveLeavesSourceEmpty) {
    CString a("GND");
    CString b(std::move(a));
    EXPECT_STREQ(b, "GND");
    EXPECT_STREQ(a, "");  // NOLINT: a moved-from CString is the empty string
    CString c("x");
    c = std::move(b);
    EXPECT_STREQ(c, "GND");
    EXPECT_EQ(b.GetLength(), 0);
}

// Each step takes its source from the string's own buffer, so the operators must read the source
// before they free, move or overwrite that buffer.
TEST(CStringBasics, AssignAndAppendFromOwnText) {
    CString s("abcdef");
    s = static_cast<const char *>(s) + 2;  // the source lies inside the old buffer
    EXPECT_STREQ(s, "cdef");
    s += s;
    EXPECT_STREQ(s, "cdefcdef");
    // Offset 6 of the eight characters "cdefcdef" is "ef", which makes ten. Growing the buffer may
    // move it, and the source pointer would then dangle if it were read afterwards.
    s += static_cast<const char *>(s) + 6;
    EXPECT_STREQ(s, "cdefcdefef");
    // Assigning through a reference is still self-assignment: source and target are one object,
    // and the text must survive.
    CString &self = s;
    s = self;
    EXPECT_STREQ(s, "cdefcdefef");
}

TEST(CStringBasics, AppendCharacter) {
    CString s("U");
    s += '1';
    // A NUL appends nothing. If it were stored, the length would be 3 while the text still read as
    // two characters.
    s += '\0';
    EXPECT_STREQ(s, "U1");
    EXPECT_EQ(s.GetLength(), 2);
}

// Index 2 equals the length, one past the last character. Indexes beyond either end read as NUL
// instead of ending the process, unlike a null position in CStringList.
TEST(CStringBasics, GetAtOutsideIsNul) {
    CString s("AB");
    EXPECT_EQ(s.GetAt(0), 'A');
    EXPECT_EQ(s.GetAt(1), 'B');
    EXPECT_EQ(s.GetAt(2), '\0');
    EXPECT_EQ(s.GetAt(-1), '\0');
    EXPECT_EQ(CString().GetAt(0), '\0');
}

// A null on the right counts as the empty string, so "abc" is greater than it and an empty CString
// equals it. For unequal texts just the sign of the result is promised, as with strcmp.
TEST(CStringBasics, CompareAndEquality) {
    CString a("abc");
    EXPECT_EQ(a.Compare("abc"), 0);
    EXPECT_LT(a.Compare("abd"), 0);
    EXPECT_GT(a.Compare("ab"), 0);
    EXPECT_GT(a.Compare(nullptr), 0);
    EXPECT_EQ(CString().Compare(nullptr), 0);
    EXPECT_TRUE(a == "abc");
    EXPECT_FALSE(a == "ABC");  // case matters
    EXPECT_TRUE(a != "ab");
    EXPECT_TRUE(a == CString("abc"));
    EXPECT_TRUE(a != CString("abcd"));
    EXPECT_TRUE(CString() == nullptr);
    // High bytes order as unsigned, as strcmp does.
    EXPECT_GT(CString("\xC4").Compare("a"), 0);
}

// Operator + builds a new string and leaves its operands alone, so a is still "U" at the end. The
// chained case has a temporary as its left operand, and a null adds nothing.
TEST(CStringBasics, Concatenation) {
    CString a("U");
    EXPECT_STREQ(a + CString("12"), "U12");
    EXPECT_STREQ(a + "^" + "3", "U^3");
    EXPECT_STREQ(a + static_cast<const char *>(nullptr), "U");
    EXPECT_STREQ(a, "U");
}

// ---- CStringList ----

std::vector<std::string> contents(const CStringList &list) {
    std::vector<std::string> out;
    // GetNext returns the element at pos and moves pos on, to null after the last one, so the loop
    // has no step of its own. An empty list starts at null and gives an empty vector.
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        out.push_back(static_cast<const char *>(list.GetNext(pos)));
    return out;
}

// The default block size is 10, but no block is allocated until something is added, hence a block
// count of 0.
TEST(CStringListBasics, EmptyList) {
    CStringList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    EXPECT_EQ(list.GetBlockSize(), 10);
    EXPECT_EQ(list.GetBlockCount(), 0);
    EXPECT_EQ(list.Find("x"), nullptr);
}

// "A" is added third yet comes first, because AddHead puts it before "B" and "C". Equal texts are
// kept as separate elements, and a null is stored as an empty string rather than skipped.
TEST(CStringListBasics, OrderOfAddsAndDuplicates) {
    CStringList list;
    list.AddTail("B");
    list.AddTail(CString("C"));
    list.AddHead("A");
    list.AddTail("B");
    list.AddTail(static_cast<const char *>(nullptr));
    EXPECT_EQ(contents(list), (std::vector<std::string>{"A", "B", "C", "B", ""}));
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_STREQ(list.GetAt(list.GetTailPosition()), "");
    EXPECT_STREQ(list.GetAt(list.GetHeadPosition()), "A");
}

// The list keeps its own text, so the caller may reuse its buffer after the add. The position
// returned by AddTail keeps naming the new element.
TEST(CStringListBasics, ElementsAreCopies) {
    char buffer[] = "N1";
    CStringList list;
    POSITION pos = list.AddTail(buffer);
    buffer[1] = '2';
    EXPECT_STREQ(list.GetAt(pos), "N1");
    list.GetAt(pos) = "N3";  // the element itself is writable
    EXPECT_STREQ(list.GetAt(list.GetHeadPosition()), "N3");
}

// Without a position the search starts at the head; with one it starts after that element. Passing
// the last match therefore steps to the next, where a search starting at the match itself would
// return p0 again and again.
TEST(CStringListBasics, FindStepsThroughMatches) {
    CStringList list;
    POSITION p0 = list.AddTail("X");
    list.AddTail("Y");
    POSITION p2 = list.AddTail("X");
    EXPECT_EQ(list.Find("X"), p0);
    EXPECT_EQ(list.Find("X", p0), p2);
    EXPECT_EQ(list.Find("X", p2), nullptr);
    EXPECT_EQ(list.Find("x"), nullptr);
}

TEST(CStringListBlocks, NodesComeInBlocks) {
    // Block size n: the first add allocates a block, the (n+1)-th the second.
    for (int blockSize : {1, 3, 10}) {
        CStringList list(blockSize);
        EXPECT_EQ(list.GetBlockSize(), blockSize);
        // Going to 2n + 1 elements crosses two block limits, so the start of a first, second and
        // third block is seen.
        for (int i = 1; i <= 2 * blockSize + 1; ++i) {
            list.AddTail(std::to_string(i).c_str());
            // The expected count is i / blockSize rounded up. With size 3, element 3 gives (3 + 2)
            // / 3 = 1, element 4 gives 6 / 3 = 2 and element 7 gives 9 / 3 = 3.
            EXPECT_EQ(list.GetBlockCount(), (i + blockSize - 1) / blockSize)
                << "block size " << blockSize << ", element " << i;
        }
        EXPECT_EQ(list.GetCount(), 2 * blockSize + 1);
    }
}

// A block of 0 or -5 nodes could hold no element. Two adds that take two blocks show that the size
// of 1 is really used for allocation and not just reported.
TEST(CStringListBlocks, BlockSizeBelowOneCountsAsOne) {
    for (int blockSize : {0, -5}) {
        CStringList list(blockSize);
        EXPECT_EQ(list.GetBlockSize(), 1);
        list.AddTail("a");
        list.AddTail("b");
        EXPECT_EQ(list.GetBlockCount(), 2);
        EXPECT_EQ(contents(list), (std::vector<std::string>{"a", "b"}));
    }
}

// Three elements in blocks of 2 take two blocks. RemoveAll must reset both ends of the list, or
// the AddHead and AddTail that follow would link new nodes to released ones.
TEST(CStringListBlocks, RemoveAllReleasesBlocksAndListIsReusable) {
    CStringList list(2);
    for (const char *s : {"a", "b", "c"}) list.AddTail(s);
    EXPECT_EQ(list.GetBlockCount(), 2);
    list.RemoveAll();
    EXPECT_EQ(list.GetBlockCount(), 0);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    list.AddHead("z");
    list.AddTail("y");
    EXPECT_EQ(contents(list), (std::vector<std::string>{"z", "y"}));
    EXPECT_EQ(list.GetBlockCount(), 1);
}

// A null position is a caller's error that ends the process with a message. EXPECT_DEATH runs its
// statement in a child process, so the second check still runs, and googletest runs suites named
// with the DeathTest suffix before the others.
TEST(CStringListDeathTest, NullPositionAborts) {
    CStringList list;
    // GetNext advances its argument through a reference, so it needs a variable here, while GetAt
    // takes the literal.
    POSITION pos = nullptr;
    EXPECT_DEATH(list.GetNext(pos), "null position");
    EXPECT_DEATH(list.GetAt(nullptr), "null position");
}

TEST(CStringListBasics, RuntimeClassAndCreation) {
    CStringList list;
    CRuntimeClass *rc = list.GetRuntimeClass();
    EXPECT_EQ(rc, &CStringList::classCStringList);
    EXPECT_STREQ(rc->m_lpszClassName, "CStringList");
    EXPECT_EQ(rc->m_nObjectSize, static_cast<int>(sizeof(CStringList)));
    EXPECT_EQ(rc->m_pBaseClass, &CObject::classCObject);
    EXPECT_TRUE(list.IsKindOf(&CObject::classCObject));
    CObject *made = rc->CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), rc);
    // The cast relies on the check above, which ties the object to CStringList's record. The block
    // size of 10 shows that the object was built with the default.
    EXPECT_EQ(static_cast<CStringList *>(made)->GetBlockSize(), 10);
    delete made;
}

// ---- CObject and CRuntimeClass ----

#if defined(__GNUC__)
// Under the Itanium C++ ABI (GCC's, on MinGW too) a pointer to a virtual
// member function holds 1 + the byte offset of its slot in the virtual table.
template <typename Pmf> std::uintptr_t vtableSlot(Pmf pmf) {
    // Mirrors the two words of such a member pointer: the function word, then the adjustment
    // applied to the this pointer, which is not used here.
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(raw) == sizeof(pmf), "Itanium member pointer");
    // The bytes are copied because a member function pointer cannot be cast to an integer.
    std::memcpy(&raw, &pmf, sizeof raw);
    // Valid for virtual functions alone, as the word of another function is its address. With
    // 8-byte pointers a word of 25 gives (25 - 1) / 8 = slot 3.
    return (raw.ptr - 1) / sizeof(void *);
}

TEST(CObjectLayout, VirtualTableOrder) {
    // GetRuntimeClass, the destructor (two entries: complete and deleting),
    // Serialize, AssertValid, Dump.
    EXPECT_EQ(vtableSlot(&CObject::GetRuntimeClass), 0u);
    // Slots 1 and 2 belong to the destructor, whose address cannot be taken, so they show up just
    // as the gap between 0 and 3. Code compiled against CObject calls by slot number, so adding or
    // moving a virtual function would send its calls to the wrong one.
    EXPECT_EQ(vtableSlot(&CObject::Serialize), 3u);
    EXPECT_EQ(vtableSlot(&CObject::AssertValid), 4u);
    EXPECT_EQ(vtableSlot(&CObject::Dump), 5u);
}
#endif

// A class with a record written by hand. The record is not passed to AfxClassInit, so the tests
// reach it by address and not by name. CreateThrowing gives the tests a creation function that
// fails for lack of memory.
class CThing : public CObject {
public:
    CRuntimeClass *GetRuntimeClass() const override { return &classCThing; }
    static CObject *Create() { return new CThing; }
    static CObject *CreateThrowing() { throw std::bad_alloc(); }
    static CRuntimeClass classCThing;
};
CRuntimeClass CThing::classCThing = {"CThing",       sizeof(CThing),         0xFFFF,
                                     CThing::Create, &CObject::classCObject, nullptr};

class CSubThing : public CThing {
public:
    CRuntimeClass *GetRuntimeClass() const override { return &classCSubThing; }
    static CRuntimeClass classCSubThing;
};
// The base link names CThing, not CObject, so a check against CObject has two steps to climb. The
// null creation function makes the class impossible to create by its record, even though it
// inherits Create.
CRuntimeClass CSubThing::classCSubThing = {"CSubThing", sizeof(CSubThing),    0xFFFF,
                                           nullptr,     &CThing::classCThing, nullptr};

TEST(CRuntimeClassBasics, CObjectRecord) {
    CRuntimeClass &rc = CObject::classCObject;
    EXPECT_STREQ(rc.m_lpszClassName, "CObject");
    EXPECT_EQ(rc.m_pBaseClass, nullptr);
    EXPECT_EQ(rc.m_pfnCreateObject, nullptr);
    EXPECT_EQ(rc.CreateObject(), nullptr);  // CObject is not creatable
}

// The answers follow the base links upwards from the object's own record, so a base object is not
// a kind of its derived class. A null argument is no match, although the links end in null at
// CObject.
TEST(CRuntimeClassBasics, Derivation) {
    CSubThing sub;
    EXPECT_TRUE(sub.IsKindOf(&CSubThing::classCSubThing));
    EXPECT_TRUE(sub.IsKindOf(&CThing::classCThing));
    EXPECT_TRUE(sub.IsKindOf(&CObject::classCObject));
    EXPECT_FALSE(sub.IsKindOf(&CStringList::classCStringList));
    EXPECT_FALSE(sub.IsKindOf(nullptr));
    CThing thing;
    EXPECT_FALSE(thing.IsKindOf(&CSubThing::classCSubThing));
}

TEST(CRuntimeClassBasics, CreateObject) {
    CObject *made = CThing::classCThing.CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass(), &CThing::classCThing);
    delete made;                                                   // through the virtual destructor
    EXPECT_EQ(CSubThing::classCSubThing.CreateObject(), nullptr);  // no creation function

    // Works on a copy, so that the shared record of CThing keeps its working creation function for
    // the other tests.
    CRuntimeClass failing = CThing::classCThing;
    failing.m_pfnCreateObject = CThing::CreateThrowing;
    // The bad_alloc must not leave CreateObject; the caller gets null, as for a class without a
    // creation function.
    EXPECT_EQ(failing.CreateObject(), nullptr);
}

// ---- the module state and the chain ----

// Every test of the chain starts from, and restores, the process's state.
class ModuleChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(AfxGetModuleChain(), nullptr);
        // Saved by value, because the tests link records that live on their stack into the class
        // list. Without putting this copy back in TearDown, the list would go on pointing to
        // records that are gone.
        saved_ = *AfxGetModuleState();
    }
    // Deleting a CDynLinkLibrary takes it out of the chain, so each round finds a new head and the
    // loop ends. This also cleans up after a test that a failed ASSERT has cut short.
    void TearDown() override {
        while (CDynLinkLibrary *dll = AfxGetModuleChain()) delete dll;
        *AfxGetModuleState() = saved_;
    }
    // Makes a record for tests of lookup and linking, without a creation function. The lists link
    // records by address, so the caller must keep the result in a variable for as long as it is
    // listed.
    static CRuntimeClass record(const char *name) {
        return CRuntimeClass{name, 8, 0xFFFF, nullptr, &CObject::classCObject, nullptr};
    }
    AFX_MODULE_STATE saved_{};
};

// The list reads B, A, then what was there before. Putting A at the head a second time would point
// A to B while B still points to A, and a walk along the list would never end.
TEST_F(ModuleChain, ClassInitAddsAtHeadOnce) {
    CRuntimeClass a = record("A"), b = record("B");
    AFX_MODULE_STATE *ms = AfxGetModuleState();
    CRuntimeClass *before = ms->m_pClassInit;
    AfxClassInit(&a);
    AfxClassInit(&b);
    AfxClassInit(&a);  // already there: no cycle, no move
    AfxClassInit(nullptr);
    EXPECT_EQ(ms->m_pClassInit, &b);
    EXPECT_EQ(b.m_pNextClass, &a);
    EXPECT_EQ(a.m_pNextClass, before);
}

// Plays a library's load step by step. Registrations go to m_pClassInit; prepare parks the host's
// list in the pending field and leaves an empty one, init hands the new list to the module's
// record and puts the host's back, and CDynLinkLibrary makes the record's classes findable.
TEST_F(ModuleChain, LibraryLoadSequence) {
    AFX_MODULE_STATE *ms = AfxGetModuleState();
    CRuntimeClass host = record("CHostThing");
    AfxClassInit(&host);
    CRuntimeClass *hostList = ms->m_pClassInit;

    // The library's load: prepare, register, init, insert.
    AfxPrepareExtensionModule();
    EXPECT_EQ(ms->m_pClassInit, nullptr);
    EXPECT_EQ(ms->m_pPendingClassInit, hostList);
    CRuntimeClass lib = record("CLibThing");
    AfxClassInit(&lib);
    EXPECT_EQ(lib.m_pNextClass, nullptr);  // the library's list holds only its own
    EXPECT_EQ(CRuntimeClass::FromName("CHostThing"), &host);  // found while loading too
    EXPECT_EQ(CRuntimeClass::FromName("CLibThing"), &lib);

    AFX_EXTENSION_MODULE ext = {false, nullptr, nullptr, nullptr, nullptr};
    int handle = 0;
    // The address of a local int is enough for a module handle here, as it just has to be non-null
    // and come back unchanged.
    ASSERT_TRUE(AfxInitExtensionModule(ext, &handle));
    EXPECT_TRUE(ext.bInitialized);
    EXPECT_EQ(ext.hModule, &handle);
    EXPECT_EQ(ext.pFirstSharedClass, &lib);
    EXPECT_EQ(ms->m_pClassInit, hostList);  // the host's list is back
    EXPECT_EQ(ms->m_pPendingClassInit, nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("CLibThing"), nullptr);  // not yet in the chain

    // The constructor itself links the object in at the head of the chain, which is why other
    // tests can drop the pointer.
    CDynLinkLibrary *dll = new CDynLinkLibrary(ext);
    EXPECT_EQ(AfxGetModuleChain(), dll);
    EXPECT_EQ(dll->m_hModule, &handle);
    EXPECT_EQ(CRuntimeClass::FromName("CLibThing"), &lib);
    EXPECT_EQ(CRuntimeClass::FromName("CHostThing"), &host);
    EXPECT_EQ(CRuntimeClass::FromName("clibthing"), nullptr);  // names are case-sensitive

    AfxTermExtensionModule(ext);
    EXPECT_EQ(AfxGetModuleChain(), nullptr);
    EXPECT_FALSE(ext.bInitialized);
    EXPECT_EQ(CRuntimeClass::FromName("CLibThing"), nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("CHostThing"), &host);
    AfxTermExtensionModule(ext);  // a second termination does nothing
    EXPECT_EQ(ms->m_pClassInit, hostList);
}

// The factory list makes the same trip as the class list: parked by prepare, handed to the
// module's record by init, then put back. The test compares pointers, so the addresses of two ints
// will do.
TEST_F(ModuleChain, FactoriesMoveWithClasses) {
    AFX_MODULE_STATE *ms = AfxGetModuleState();
    int hostFactory = 0, libFactory = 0;
    ms->m_pFactoryInit = &hostFactory;
    AfxPrepareExtensionModule();
    EXPECT_EQ(ms->m_pFactoryInit, nullptr);
    EXPECT_EQ(ms->m_pPendingFactoryInit, &hostFactory);
    ms->m_pFactoryInit = &libFactory;
    AFX_EXTENSION_MODULE ext = {false, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(AfxInitExtensionModule(ext, &ext));
    EXPECT_EQ(ext.pFirstSharedFactory, &libFactory);
    EXPECT_EQ(ms->m_pFactoryInit, &hostFactory);
    EXPECT_EQ(ms->m_pPendingFactoryInit, nullptr);
}

TEST_F(ModuleChain, InitWithoutModuleFailsAndRestoresTheState) {
    AFX_MODULE_STATE *ms = AfxGetModuleState();
    CRuntimeClass host = record("CHostThing");
    AfxClassInit(&host);
    AfxPrepareExtensionModule();
    CRuntimeClass lib = record("CLibThing");
    AfxClassInit(&lib);
    AFX_EXTENSION_MODULE ext = {false, nullptr, nullptr, nullptr, nullptr};
    // The null module makes init fail, yet it must still undo what prepare did.
    EXPECT_FALSE(AfxInitExtensionModule(ext, nullptr));
    EXPECT_FALSE(ext.bInitialized);
    EXPECT_EQ(ext.pFirstSharedClass, nullptr);
    // The host's classes are back; the failed library's are in no list, so
    // the next library's load cannot lose the host's list either.
    EXPECT_EQ(ms->m_pClassInit, &host);
    EXPECT_EQ(ms->m_pPendingClassInit, nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("CLibThing"), nullptr);
    // Prepare parks whatever m_pClassInit holds, so finding the host's record in the pending field
    // shows that the failed load left nothing in front of it.
    AfxPrepareExtensionModule();
    EXPECT_EQ(ms->m_pPendingClassInit, &host);
}

// Removes the libraries in the order they were loaded, so the first removal has to unlink an entry
// behind the head. Code that simply dropped the head would lose CB and keep CA.
TEST_F(ModuleChain, TermRemovesOnlyItsOwnLibrary) {
    CRuntimeClass a = record("CA"), b = record("CB");
    AFX_EXTENSION_MODULE extA = {false, nullptr, nullptr, nullptr, nullptr};
    // Copied while still blank. The address of each record, passed as its handle below, tells the
    // two modules apart.
    AFX_EXTENSION_MODULE extB = extA;
    AfxPrepareExtensionModule();
    AfxClassInit(&a);
    ASSERT_TRUE(AfxInitExtensionModule(extA, &extA));
    CDynLinkLibrary *dllA = new CDynLinkLibrary(extA);
    // Each load needs its own prepare. The first init put the host's list back, so without this
    // call b would be added to that list.
    AfxPrepareExtensionModule();
    AfxClassInit(&b);
    ASSERT_TRUE(AfxInitExtensionModule(extB, &extB));
    CDynLinkLibrary *dllB = new CDynLinkLibrary(extB);
    EXPECT_EQ(AfxGetModuleChain(), dllB);  // most recent first
    EXPECT_EQ(dllB->m_pNextDLL, dllA);
    EXPECT_EQ(CRuntimeClass::FromName("CA"), &a);
    EXPECT_EQ(CRuntimeClass::FromName("CB"), &b);

    AfxTermExtensionModule(extA);  // the older library, behind the newer one
    EXPECT_EQ(AfxGetModuleChain(), dllB);
    EXPECT_EQ(dllB->m_pNextDLL, nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("CA"), nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("CB"), &b);
    AfxTermExtensionModule(extB);
    EXPECT_EQ(AfxGetModuleChain(), nullptr);
}

TEST_F(ModuleChain, TermAllEmptiesTheChain) {
    AFX_EXTENSION_MODULE extA = {false, nullptr, nullptr, nullptr, nullptr};
    AFX_EXTENSION_MODULE extB = extA;
    ASSERT_TRUE(AfxInitExtensionModule(extA, &extA));
    new CDynLinkLibrary(extA);
    ASSERT_TRUE(AfxInitExtensionModule(extB, &extB));
    new CDynLinkLibrary(extB);
    // With true as the second argument the whole chain goes, although just extA is named. No
    // classes are registered here, since the test concerns the chain alone.
    AfxTermExtensionModule(extA, true);
    EXPECT_EQ(AfxGetModuleChain(), nullptr);
}

// Two records share one name so that the result tells which list is searched first: the host's
// wins over the library's. The layer's own classes are found although this test registers none of
// them, and a null or empty name finds nothing.
TEST_F(ModuleChain, HostClassComesFirstAndLayerClassesLast) {
    CRuntimeClass hostRec = record("CShared"), libRec = record("CShared");
    AfxClassInit(&hostRec);
    AfxPrepareExtensionModule();
    AfxClassInit(&libRec);
    AFX_EXTENSION_MODULE ext = {false, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(AfxInitExtensionModule(ext, &ext));
    new CDynLinkLibrary(ext);
    EXPECT_EQ(CRuntimeClass::FromName("CShared"), &hostRec);
    EXPECT_EQ(CRuntimeClass::FromName("CObject"), &CObject::classCObject);
    EXPECT_EQ(CRuntimeClass::FromName("CStringList"), &CStringList::classCStringList);
    EXPECT_EQ(CRuntimeClass::FromName("CDynLinkLibrary"), &CDynLinkLibrary::classCDynLinkLibrary);
    EXPECT_EQ(CRuntimeClass::FromName(nullptr), nullptr);
    EXPECT_EQ(CRuntimeClass::FromName(""), nullptr);
    AfxTermExtensionModule(ext);
}

// Runs the load sequence for real: the plugin's static constructors prepare, register and insert
// during dlopen, and its static destructors undo that during dlclose, so the test calls none of
// those functions itself.
TEST_F(ModuleChain, LoadedLibraryIsFoundByNameAndGoneAfterUnload) {
    CRuntimeClass *hostList = AfxGetModuleState()->m_pClassInit;
    void *lib = dlopen(MFC_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // The plugin exports both functions as extern "C", so dlsym finds them by their plain names.
    // The compiler cannot check these casts; the types must be kept in step with the plugin by
    // hand.
    auto recordOf = reinterpret_cast<AFX_EXTENSION_MODULE *(*)()>(dlsym(lib, "mfcPluginRecord"));
    auto magicOf = reinterpret_cast<int (*)(CObject *)>(dlsym(lib, "mfcPluginMagic"));
    ASSERT_NE(recordOf, nullptr);
    ASSERT_NE(magicOf, nullptr);

    AFX_EXTENSION_MODULE *ext = recordOf();
    EXPECT_TRUE(ext->bInitialized);
    ASSERT_NE(AfxGetModuleChain(), nullptr);
    EXPECT_EQ(AfxGetModuleChain()->m_hModule, ext->hModule);
    EXPECT_EQ(AfxGetModuleState()->m_pClassInit, hostList);  // the host's list untouched

    CRuntimeClass *rc = CRuntimeClass::FromName("CPluginThing");
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc, ext->pFirstSharedClass);
    EXPECT_EQ(rc->m_pNextClass, nullptr);  // its module's only class
    EXPECT_TRUE(rc->IsDerivedFrom(&CObject::classCObject));
    CObject *object = rc->CreateObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetRuntimeClass(), rc);
    // The plugin's class sets this number in a member initializer, so reading it back shows that
    // the object was constructed and not merely allocated.
    EXPECT_EQ(magicOf(object), 4711);
    // Must come before dlclose, because the destructor's code and the virtual table lie in the
    // library. The same goes for ext and rc, which point into it and are not used after the
    // unload.
    delete object;

    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(AfxGetModuleChain(), nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("CPluginThing"), nullptr);
    EXPECT_EQ(AfxGetModuleState()->m_pClassInit, hostList);
}

}  // namespace
