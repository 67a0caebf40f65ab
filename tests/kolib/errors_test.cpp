// Error objects, chains and reference counts, building from catalogue
// messages, try frames, signalling and the fatal path.
#include "errors_test_util.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kolib/error.h"
#include "kolib/msg.h"
#include "msgfile_test_util.h"

using namespace errtest;

namespace {

// A catalogue of prefix cases, written as a message file.
const msgtest::Message kTestMessages[] = {
    {1, "[w]Disk low"}, {2, "[ I ]Done"},       {3, "[Q]x"},       {4, "No bracket"},
    {5, "[E]"},         {6, "[W unclosed"},     {7, "[  ]blank"},  {8, "[]]F]boom"},
    {9, "[]]]"},        {10, "[Z]%s and %d"},   {11, "[s]status"}, {12, "[D]quiet"},
    {13, "[E]%s"},      {14, "[e]bad %q here"}, {15, "[W]"},
};

// Library texts broken on purpose (used in a child process only).
const msgtest::Message kBrokenLibrary[] = {{1101, "no prefix either"}, {1107, "[E]"}};

// The first call installs and opens the catalogue, and later calls return the same handle, so
// tests may use it in any order. The handle is a static, which lets the atexit lambda reach it
// without a capture; a lambda with captures would not convert to the plain function pointer atexit
// takes.
koMsgFile *testCatalogue() {
    static koMsgFile *cat = nullptr;
    if (cat == nullptr) {
        // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_EQ(msgtest::InstallCatalogue("errtest", kTestMessages,
                                            (int)(sizeof kTestMessages / sizeof kTestMessages[0])),
                  0);
        cat = koMsgFileOpen("errtest", nullptr, nullptr, nullptr, nullptr);
        // Closed before the catalogue directory is removed at exit (a handler
        // registered earlier): Windows removes no open file.
        atexit(+[] { koMsgFileClose(cat); });
    }
    return cat;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation, chains, ownership

class ErrChain : public ErrorsTest {};

// The error must own copies of its strings, so the test spoils its own buffers after the creation
// and then reads the error. Note the argument order of koErrCreate: context comes before facility.
TEST_F(ErrChain, CreateCopiesStringsAndStartsWithOneReference) {
    char facility[] = "fac", context[] = "ctx", text[] = "txt";
    koErr *e = koErrCreate(context, facility, 42, KO_SEV_NOTE, text);
    // Had the error kept pointers to the buffers, the facility would now read "Xac" and the
    // comparisons below would fail.
    facility[0] = context[0] = text[0] = 'X';
    EXPECT_EQ(str(e->facility), "fac");
    EXPECT_EQ(str(e->context), "ctx");
    EXPECT_EQ(str(e->text), "txt");
    EXPECT_EQ(e->number, 42);
    EXPECT_EQ(koErrNumber(e), 42);
    EXPECT_EQ(koErrSeverity(e), KO_SEV_NOTE);
    EXPECT_EQ(str(koErrFacility(e)), "fac");
    EXPECT_EQ(e->refCount, 1);
    EXPECT_EQ(e->next, nullptr);
    koErrRelease(e);

    // Null strings stay null and are not turned into empty ones, so code that reads these fields
    // has to test for null. The number is 0 when an error is made from text alone.
    koErr *t = koErrCreateText(nullptr, KO_SEV_WARNING, nullptr);
    EXPECT_EQ(t->facility, nullptr);
    EXPECT_EQ(t->context, nullptr);
    EXPECT_EQ(t->text, nullptr);
    EXPECT_EQ(t->number, 0);
    koErrRelease(t);
    // Release ignores a null and AddRef hands it back, so callers may pass an empty chain without
    // a check.
    koErrRelease(nullptr);
    EXPECT_EQ(koErrAddRef(nullptr), nullptr);
}

// Append walks to the end of the first chain and returns its head. It takes over the caller's
// reference to what it appends, which is why only the heads are released here.
TEST_F(ErrChain, AppendGoesBehindTheLastNodeAndAddRefCountsEveryNode) {
    koErr *a = koErrCreateText("f", 0, "a");
    koErr *b = koErrCreateText("f", 0, "b");
    koErr *c = koErrCreateText("f", 0, "c");
    EXPECT_EQ(koErrAppend(a, b), a);
    EXPECT_EQ(koErrAppend(a, c), a);
    // ASSERT, because the next lines follow the next pointers and would crash on a shorter chain.
    ASSERT_EQ(chainLength(a), 3);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(koErrAppend(a, nullptr), a);
    EXPECT_EQ(chainLength(a), 3);

    // A node already in either chain is not appended: no loop is made.
    EXPECT_EQ(koErrAppend(a, b), a);
    // c is the last node of a's chain, so putting a behind it would give c -> a -> b -> c. The
    // call must leave both chains as they were and still return its first argument.
    EXPECT_EQ(koErrAppend(c, a), c);
    EXPECT_EQ(chainLength(a), 3);
    EXPECT_EQ(c->next, nullptr);

    // A reference to the head is a reference to the whole chain: one AddRef takes the three counts
    // from 1 to 2, and one release takes them back to 1.
    EXPECT_EQ(koErrAddRef(a), a);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(b->refCount, 2);
    EXPECT_EQ(c->refCount, 2);
    koErrRelease(a);
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(c->refCount, 1);
    koErrRelease(a);

    // Two chains that share their tail node: neither goes behind the other.
    koErr *x = koErrCreateText("f", 0, "x");
    // The two chains will be x -> tail and y -> tail. Putting y behind tail would close the loop
    // tail -> y -> tail, although y itself is not yet in x's chain; the check therefore has to
    // look at the nodes of both chains.
    koErr *y = koErrCreateText("f", 0, "y");
    koErr *tail = koErrCreateText("f", 0, "tail");
    koErrAppend(x, tail);
    // Each chain needs its own reference to the tail. Without the AddRef the tail would have a
    // count of 1 and be released twice at the end of the test.
    koErrAppend(y, koErrAddRef(tail));
    EXPECT_EQ(koErrAppend(x, y), x);
    ASSERT_EQ(chainLength(x), 2);  // a loop would hang what follows
    EXPECT_EQ(koErrAppend(y, x), y);
    ASSERT_EQ(chainLength(y), 2);
    koErrRelease(x);
    koErrRelease(y);
}

// The counts before the release are a 1, b 2, c 2. Releasing a takes one from each node, leaving
// 0, 1 and 1, so only a may be freed.
TEST_F(ErrChain, ReleaseOfSharedSecondNodeFreesOnlyTheFirst) {
    koErr *a = koErrCreateText("f", 0, "first");
    koErr *b = koErrCreateText("f", 0, "second");
    koErr *c = koErrCreateText("f", 0, "third");
    koErrAppend(koErrAppend(a, b), c);
    koErrAddRef(b);  // b and c now also held elsewhere
    koErrRelease(a);
    // a is gone; b and c survive with one reference fewer. New errors reuse
    // freed nodes first, so they must not land on b or c.
    koErr *reuse1 = koErrCreateText("g", 0, "reuse1");
    koErr *reuse2 = koErrCreateText("g", 0, "reuse2");
    EXPECT_NE(reuse1, b);
    EXPECT_NE(reuse1, c);
    EXPECT_NE(reuse2, b);
    EXPECT_NE(reuse2, c);
    // The two new errors are given back before the counts are read; b and c must have kept their
    // fields while freed nodes were handed out again.
    koErrRelease(reuse1);
    koErrRelease(reuse2);
    EXPECT_EQ(b->refCount, 1);
    EXPECT_EQ(c->refCount, 1);
    EXPECT_EQ(str(b->text), "second");
    EXPECT_EQ(b->next, c);
    // This is the last reference to b and c, so both nodes go here.
    koErrRelease(b);
}

// koErrDiscardBefore takes the address of the slot because it moves the slot on: it drops the
// slot's reference to each node in front of kept and leaves the slot pointing at kept, or at null
// if kept is not found.
TEST_F(ErrChain, DiscardBefore) {
    // kept is the head: nothing changes.
    koErr *a = koErrCreateText("f", 0, "a");
    koErr *b = koErrCreateText("f", 0, "b");
    koErrAppend(a, b);
    koErr *slot = a;
    koErrDiscardBefore(&slot, a);
    EXPECT_EQ(slot, a);
    EXPECT_EQ(chainLength(a), 2);

    // kept in the middle: the nodes in front go, kept and the rest stay.
    koErr *c = koErrCreateText("f", 0, "c");
    koErrAppend(c, a);  // c -> a -> b
    // The slot now stands for the reference held through c. After the call c must not be touched,
    // since its count was 1 and it is gone.
    slot = c;
    koErrDiscardBefore(&slot, a);
    EXPECT_EQ(slot, a);
    // Dropping c must not cost a a reference: a still has the 1 it had before, now held by the
    // slot.
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(chainLength(slot), 2);
    EXPECT_EQ(str(slot->next->text), "b");

    // kept not in the chain: all of it goes.
    koErr *other = koErrCreateText("f", 0, "other");
    // The slot holds a -> b, and neither is the wanted node, so both are released and the local
    // pointers a and b are stale from here on. The unrelated node is not changed and stays the
    // test's to release.
    koErrDiscardBefore(&slot, other);
    EXPECT_EQ(slot, nullptr);
    koErrRelease(other);

    // an empty slot with a null kept stays empty.
    koErrDiscardBefore(&slot, nullptr);
    EXPECT_EQ(slot, nullptr);

    // A node in front of kept that is also held elsewhere survives with its
    // whole chain: only the slot's reference goes.
    koErr *older = koErrCreateText("f", 0, "older");
    koErr *newer = koErrCreateText("f", 0, "newer");
    koErrAppend(newer, older);
    koErr *held = koErrAddRef(newer);  // both nodes now have two holders
    slot = newer;
    // Only the slot's reference to newer goes, from 2 to 1. The count of older stays 2, because it
    // is now held once by the slot and once through the surviving chain newer -> older.
    koErrDiscardBefore(&slot, older);
    EXPECT_EQ(slot, older);
    EXPECT_EQ(held->next, older);
    EXPECT_EQ(held->refCount, 1);
    EXPECT_EQ(older->refCount, 2);
    // Frees newer and takes older from 2 to 1, which leaves the slot as its only holder.
    koErrRelease(held);
    EXPECT_EQ(older->refCount, 1);
    koErrRelease(slot);
}

// ---------------------------------------------------------------------------
// Context buffer

class ErrContext : public ErrorsTest {};

// An empty name and a null name both give a null context, not an empty string or a sentence
// without a name. Callers can pass the result straight on to koErrCreate.
TEST_F(ErrContext, RoutineAndTextContexts) {
    EXPECT_EQ(str(koErrRoutineContext("koMsgFileOpen")), "in call to routine koMsgFileOpen()");
    EXPECT_EQ(koErrRoutineContext(""), nullptr);
    EXPECT_EQ(koErrRoutineContext(nullptr), nullptr);
    EXPECT_EQ(koErrTextContext(""), nullptr);
    EXPECT_EQ(koErrTextContext(nullptr), nullptr);
    EXPECT_EQ(str(koErrTextContext("\\dir\\file.kmb")), "\\dir\\file.kmb");

    // Both share one buffer, overwritten by the next call.
    const char *r = koErrRoutineContext("a");
    const char *t = koErrTextContext("b");
    EXPECT_EQ(r, t);

    // Creation copies it at once; a null context gives an error without one.
    koErr *e = koErrCreate(koErrRoutineContext("first"), "f", 0, 0, "x");
    // Overwrites the shared buffer after the error was made. An error that had kept the pointer
    // would now show "second".
    koErrRoutineContext("second");
    EXPECT_EQ(str(e->context), "in call to routine first()");
    koErrRelease(e);
    e = koErrCreate(koErrRoutineContext(""), "f", 0, 0, "x");
    EXPECT_EQ(e->context, nullptr);
    koErrRelease(e);
}

// The limit applies to the finished text, not to the name put into it, and a text that is too long
// is cut without an error.
TEST_F(ErrContext, LongTextsAreCutTo511Characters) {
    std::string longName(600, 'n');
    // The std::string keeps its own copy, since the next context call overwrites the shared
    // buffer.
    std::string ctx = str(koErrRoutineContext(longName.c_str()));
    EXPECT_EQ(ctx.size(), 511u);
    // The leading words take 19 characters, so 492 of the 600 letters remain and the closing "()"
    // is cut off. The expected string can leave the brackets out for that reason.
    EXPECT_EQ(ctx, ("in call to routine " + longName).substr(0, 511));
    std::string longText(600, 't');
    EXPECT_EQ(str(koErrTextContext(longText.c_str())), std::string(511, 't'));
    // Exactly 511 characters fit whole.
    std::string fits(511, 'f');
    // The boundary case: 511 characters plus the terminator must fit, so a limit that is one too
    // low shows here.
    EXPECT_EQ(str(koErrTextContext(fits.c_str())), fits);
}

// ---------------------------------------------------------------------------
// Building from catalogue messages

class ErrBuild : public ErrorsTest {};

// One well-formed message: its number in kTestMessages, the severity its prefix must give and the
// text that must remain once the prefix is taken off.
struct PrefixCase {
    int number;
    int severity;
    const char *text;
};

// The cases fix how lenient the prefix is. A small letter counts like a capital ("[w]"), blanks
// around the letter are passed over ("[ I ]"), and an unknown letter gives an error ("[Q]").
// Closing brackets right after the opening one do not end the prefix, so "[]]F]boom" is fatal with
// the text "boom".
TEST_F(ErrBuild, SeverityPrefixes) {
    const PrefixCase cases[] = {
        {1, KO_SEV_WARNING, "Disk low"}, {2, KO_SEV_NOTE, "Done"},
        {3, KO_SEV_ERROR, "x"},          {8, KO_SEV_FATAL, "boom"},
        {11, KO_SEV_STATUS, "status"},   {12, KO_SEV_DISABLED, "quiet"},
    };
    for (const PrefixCase &c : cases) {
        SCOPED_TRACE(c.number);
        koErr *e = koErrBuild("where", testCatalogue(), c.number);
        EXPECT_EQ(e->severity, c.severity);
        EXPECT_EQ(str(e->text), c.text);
        EXPECT_EQ(e->number, c.number);
        EXPECT_EQ(str(e->facility), "errtest");
        EXPECT_EQ(str(e->context), "where");
        // A good prefix gives a single node; a second one would mean that a library error about
        // the prefix was put in front.
        EXPECT_EQ(e->next, nullptr);
        koErrRelease(e);
    }
}

// Message 10 is "[Z]%s and %d": the prefix is taken off and sets the severity, and the arguments
// fill the rest.
TEST_F(ErrBuild, ArgumentsAreFormattedIntoTheText) {
    koErr *e = koErrBuild(nullptr, testCatalogue(), 10, "two", 3);
    EXPECT_EQ(e->severity, KO_SEV_INTERNAL);
    EXPECT_EQ(str(e->text), "two and 3");
    EXPECT_EQ(e->context, nullptr);
    koErrRelease(e);

    // A text longer than the message buffer's first size comes back whole.
    std::string longArg(300, 'L');
    // Message 13 is "[E]%s", so the finished text is exactly the argument, and a lost or cut
    // character shows in the comparison.
    e = koErrBuild(nullptr, testCatalogue(), 13, longArg.c_str());
    EXPECT_EQ(str(e->text), longArg);
    koErrRelease(e);
    // A much longer text as well, so that growing the buffer by one small step is not enough to
    // pass.
    std::string longer(5000, 'M');
    e = koErrBuild(nullptr, testCatalogue(), 13, longer.c_str());
    EXPECT_EQ(str(e->text), longer);
    koErrRelease(e);
}

// One message whose prefix cannot be used: the library's number for the fault, and what the node
// with the raw message must hold.
struct MalformedCase {
    int number;
    int code;
    const char *raw;
    int rawSeverity;  // what the prefix had set when the fault was found
};

// A bad prefix must not lose the message. koErrBuild returns a chain of two: the library's error
// about the prefix, then the message with its text untouched. The raw severity depends on how far
// the reading got: "[W]" has a complete prefix and only lacks text, so it stays a warning, while
// "[W unclosed" never completes one and stays at the error level.
TEST_F(ErrBuild, MalformedPrefixPutsALibraryErrorInFront) {
    const MalformedCase cases[] = {
        {4, KOMSG_ERR_NOPREFIX, "No bracket", KO_SEV_ERROR},
        {5, KOMSG_ERR_NOTEXT, "[E]", KO_SEV_ERROR},
        {15, KOMSG_ERR_NOTEXT, "[W]", KO_SEV_WARNING},
        {6, KOMSG_ERR_UNCLOSED, "[W unclosed", KO_SEV_ERROR},
        {9, KOMSG_ERR_UNCLOSED, "[]]]", KO_SEV_ERROR},
        {7, KOMSG_ERR_EMPTYPREFIX, "[  ]blank", KO_SEV_ERROR},
    };
    for (const MalformedCase &c : cases) {
        SCOPED_TRACE(c.number);
        koErr *e = koErrBuild("ctx", testCatalogue(), c.number);
        ASSERT_EQ(chainLength(e), 2);
        EXPECT_EQ(str(e->facility), "kolib");
        EXPECT_EQ(e->number, c.code);
        // The caller's context belongs to the raw message only, so the library error in front
        // carries none.
        EXPECT_EQ(e->context, nullptr);
        EXPECT_EQ(e->severity, KO_SEV_ERROR);
        ASSERT_NE(e->text, nullptr);
        EXPECT_NE(e->text[0], '[');  // the library message's own prefix is gone
        // The raw message stays whole behind it.
        koErr *raw = e->next;
        EXPECT_EQ(str(raw->facility), "errtest");
        EXPECT_EQ(raw->number, c.number);
        EXPECT_EQ(str(raw->context), "ctx");
        EXPECT_EQ(str(raw->text), c.raw);
        EXPECT_EQ(raw->severity, c.rawSeverity);
        // Releasing the head gives back both nodes.
        koErrRelease(e);
    }
}

// Reporting a bad prefix takes a text from the library catalogue, and here that text has no prefix
// either. Instead of reporting that in turn without end, koErrBuild puts a fixed text in front,
// with number 0 and severity 0, and stops at two nodes. The pattern "^$" demands that the child
// writes nothing to stderr, and _exit leaves it without running atexit handlers.
TEST_F(ErrBuild, MalformedLibraryMessageAboutMalformedMessagesDoesNotRecurse) {
    // Runs in a child: the library catalogue gets broken texts there only.
    EXPECT_EXIT(
        {
            koMsgLib();
            CHILD_CHECK(msgtest::InstallCatalogue("kolib", kBrokenLibrary, 2, "kolib", "5.0") == 0,
                        "register");
            koMsgFileClose(koMsgLib());  // opened again from the broken file
            koMsgLib();
            koErr *e = koErrBuild(nullptr, koMsgLib(), 1101);
            CHILD_CHECK(chainLength(e) == 2, "two nodes");
            CHILD_CHECK(str(e->facility) == "kolib" && e->number == 0 && e->severity == 0,
                        "outer fields");
            CHILD_CHECK(str(e->context) == "in call to routine koErrBuildVa()", "context");
            CHILD_CHECK(str(e->text) ==
                            "Problem building internal Error Handling message.  Perhaps someone "
                            "should not have alterned the kolib message file.",
                        "text");
            CHILD_CHECK(e->next->number == 1101 && str(e->next->text) == "no prefix either",
                        "nested");
            koErrRelease(e);
            // Closed first: Windows removes no open file. The directory is the
            // parent's, which must not find it.
            koMsgFileClose(koMsgLib());
            CHILD_CHECK(msgtest::RemoveCatalogue("kolib"), "removed");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(ErrBuild, LibraryMessagesCarryNumberTextAndContext) {
    int mask = 0;
    koErr *e = catchErr(
        +[](void *) {
            // "%q" is passed as an argument, not as part of the format, so it must appear in the
            // text as it stands and not be read as a conversion.
            koErrRaiseMsg(KO_ERR_RUNTIME, koErrRoutineContext("koSprintf"), koMsgLib(),
                          KOMSG_FMT_BAD, "%q");
        },
        nullptr, &mask);
    ASSERT_NE(e, nullptr);
    // The mask is the class given to the raise as its first argument. It travels beside the chain
    // and is not a field of the error.
    EXPECT_EQ(mask, KO_ERR_RUNTIME);
    EXPECT_EQ(str(e->facility), "kolib");
    EXPECT_EQ(e->number, 1600);
    EXPECT_EQ(e->severity, KO_SEV_ERROR);
    EXPECT_EQ(str(e->context), "in call to routine koSprintf()");
    EXPECT_EQ(str(e->text), "Bad format `%q'.");
    koErrRelease(e);
}

// ---------------------------------------------------------------------------
// The least catalogue's failures

class MsgCatalogue : public ErrorsTest {};

// Opens of one name are counted on a shared handle, so each open needs its own close and the first
// of two closes must leave the catalogue usable.
TEST_F(MsgCatalogue, OpenTwiceSameHandleClosedAfterTwoCloses) {
    ASSERT_EQ(msgtest::InstallCatalogue("errtest2", kTestMessages, 3), 0);
    koMsgFile *a = koMsgFileOpen("errtest2", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(str(koMsgGetFilename(a)), "errtest2");
    koMsgFile *b = koMsgFileOpen("errtest2", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(a, b);
    koMsgFileClose(a);
    EXPECT_EQ(str(koMsgGetFilename(a)), "errtest2");  // still open
    koMsgFileClose(a);
    int mask = 0;
    koErr *e = catchErr(
        +[](void *h) { koMsgGetFilename(static_cast<koMsgFile *>(h)); }, a, &mask);
    ASSERT_NE(e, nullptr);
    // Using a closed handle is the caller's mistake, so it is raised as a usage error, whereas a
    // close of a handle that is not open is quietly ignored below.
    EXPECT_EQ(mask, KO_ERR_USAGE);
    EXPECT_EQ(e->number, 1020);
    EXPECT_EQ(str(e->context), "in call to routine koMsgGetFilename()");
    koErrRelease(e);
    // A handle that is not open is ignored (a never-opened address here: a
    // closed handle's memory may already serve another catalogue).
    static char notAHandle[64];
    koMsgFileClose(reinterpret_cast<koMsgFile *>(notAHandle));
    koMsgFileClose(nullptr);
}

// Covers three failures: a null name is a usage error, while a catalogue file or a message number
// that cannot be found is a runtime error. Each must name the routine that failed or what it was
// looking for.
TEST_F(MsgCatalogue, FailuresThrowTheirNumbers) {
    int mask = 0;
    koErr *e = catchErr(
        +[](void *) { koMsgFileOpen(nullptr, nullptr, nullptr, nullptr, nullptr); }, nullptr,
        &mask);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(mask, KO_ERR_USAGE);
    EXPECT_EQ(e->number, 1001);
    EXPECT_NE(str(e->text).find("kmb"), std::string::npos);
    koErrRelease(e);

    // A missing catalogue names its file. Closing the library catalogue first
    // makes the message open it afresh, and the longer name makes the text
    // outgrow the message buffer: neither may change the name in the text.
    struct NameCase {
        size_t length;
        int number;
        const char *quoted;  // how the text quotes the name
    };
    const NameCase names[] = {
        {9, 1003, "`%s.kmb'"},
        {240, 1003, "`%s.kmb'"},
        {250, 1003, "`%s.kmb'"},        // name.kmb has 254 characters
        {251, 1002, "`%s' and `kmb'"},  // 255: the file name cannot be formed
    };
    for (const NameCase &c : names) {
        SCOPED_TRACE(c.length);
        // "nosuchlib" has 9 characters, so the length 9 adds nothing and 251 adds 242 letters.
        // With ".kmb" the last two names come to 254 and 255 characters, one on each side of the
        // limit.
        std::string name = "nosuchlib" + std::string(c.length - 9, 'n');
        koMsgFileClose(koMsgLib());
        e = catchErr(
            +[](void *n) {
                koMsgFileOpen(static_cast<std::string *>(n)->c_str(), nullptr, nullptr, nullptr,
                              nullptr);
            },
            &name, &mask);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(mask, KO_ERR_RUNTIME);
        EXPECT_EQ(e->number, c.number);
        EXPECT_EQ(str(e->context), "in call to routine koMsgFileOpen()");
        std::string quoted = c.quoted;
        // Fills in the name by hand: the length 9 gives `nosuchlib.kmb' as the part to look for.
        quoted.replace(quoted.find("%s"), 2, name);
        // Looks only for the quoted part, so the rest of the wording may change without breaking
        // the test. The quotes around the name also catch a name that was cut or overwritten.
        EXPECT_NE(str(e->text).find(quoted), std::string::npos) << str(e->text);
        koErrRelease(e);
    }

    // Opens the catalogue before the frame is set up, so that the catch below covers the failing
    // build and not the installation.
    testCatalogue();
    e = catchErr(
        +[](void *) { koErrBuild(nullptr, testCatalogue(), 777); }, nullptr, &mask);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(mask, KO_ERR_RUNTIME);
    // Both the missing number and the catalogue's file name must be in the text, since neither
    // alone tells which message to look for.
    EXPECT_EQ(e->number, 1021);
    EXPECT_EQ(str(e->context), "in call to routine koMsgText()");
    EXPECT_NE(str(e->text).find("777"), std::string::npos);
    EXPECT_NE(str(e->text).find("errtest.kmb"), std::string::npos);
    koErrRelease(e);
}

// A number missing from another catalogue is an ordinary error that can be caught, as with 777
// above. When the library's own catalogue lacks the message, the program ends with status 3 and a
// fatal text instead.
TEST_F(MsgCatalogue, MissingLibraryMessageEndsWithTheBuiltInFatalText) {
    EXPECT_EXIT(koErrRaiseMsg(KO_ERR_RUNTIME, nullptr, koMsgLib(), 9999),
                ::testing::ExitedWithCode(3),
                "^\n\\*\\*\\* Fatal error encountered \\*\\*\\*\n"
                "kolib: Fatal: KOLIB Error 1021: Can't find message #9999 in message file "
                "kolib\\.kmb!\n\n"
                "Abnormal program termination\n$");
}

// Message 14 holds "%q", which the formatter does not accept. The error therefore comes from kolib
// with number 1600, in place of the errtest message that was asked for.
TEST_F(MsgCatalogue, BadFormatInAMessageThrows1600) {
    koErr *e = catchErr(+[](void *) { koErrBuild(nullptr, testCatalogue(), 14); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->number, 1600);
    EXPECT_EQ(str(e->facility), "kolib");
    koErrRelease(e);
}

// ---------------------------------------------------------------------------
// Throwing and try frames

class ErrTry : public ErrorsTest {};

// Checks both kinds of block when nothing is thrown: the frame is gone afterwards, and neither the
// handler nor the cleanup has run.
TEST_F(ErrTry, NormalCompletionPopsTheFrame) {
    volatile int ran = 0;
    KO_TRY {
        EXPECT_NE(koErrFrameTop, nullptr);
        ran = 1;
    }
    KO_CATCH {
        ran = 2;
    }
    KO_END_CATCH;
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(koErrFrameTop, nullptr);

    // break ends the protected statements early; the frame is still popped.
    ran = 0;
    KO_TRY {
        ran = 1;
        if (ran) break;
        ran = 2;
    }
    KO_CLEANUP {
        ran = 3;
    }
    KO_END_CLEANUP;
    // Still 1: the cleanup part runs only for an error, so it is no place for work that must also
    // be done after a normal end or a break.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(koErrFrameTop, nullptr);
}

TEST_F(ErrTry, ThrowLandsInTheHandlerWithChainAndMask) {
    // These locals change after the frame's setjmp. Without volatile their values would be
    // indeterminate once a longjmp has come back to this function.
    volatile int afterThrow = 0;
    volatile int handled = 0;
    KO_TRY {
        koErrRaise(KO_ERR_USAGE, "koRegexp", KO_SEV_ERROR, "bad");
        afterThrow = 1;
    }
    KO_CATCH {
        handled = 1;
        EXPECT_EQ(koErrCurrentMask, KO_ERR_USAGE);
        ASSERT_NE(koErrCurrent, nullptr);
        EXPECT_EQ(str(koErrCurrent->text), "bad");
        EXPECT_EQ(koErrFrameTop, nullptr);  // the thrower popped the frame
    }
    KO_END_CATCH;
    EXPECT_EQ(afterThrow, 0);
    EXPECT_EQ(handled, 1);
    // The handler does not own the chain. Whoever wants to keep it past this point must take a
    // reference inside the handler.
    EXPECT_EQ(koErrCurrent, nullptr);  // released by the catching end
    EXPECT_EQ(koErrCurrentMask, 0);
}

// The unused pointer parameter gives the function the form catchErr calls, so it can be passed
// there or called directly.
static void throwA(void *) {
    koErrRaise(KO_ERR_RUNTIME, "f", KO_SEV_ERROR, "A");
}

// Throws B from the cleanup of A. A is still pending at that moment, so B must carry it along and
// not replace it.
static void throwBWhileACleansUp(void *) {
    KO_TRY {
        throwA(nullptr);
    }
    KO_CLEANUP {
        koErrRaise(KO_ERR_RUNTIME, "f", KO_SEV_ERROR, "B");
    }
    KO_END_CLEANUP;
}

TEST_F(ErrTry, ThrowWhileAnotherIsPendingChainsNewestFirst) {
    koErr *e = catchErr(throwBWhileACleansUp);
    ASSERT_EQ(chainLength(e), 2);
    EXPECT_EQ(str(e->text), "B");
    EXPECT_EQ(str(e->next->text), "A");
    // Rendered with 1, the chain gives one line per node, and the older one is marked with a
    // leading "+".
    EXPECT_EQ(std::string(koErrRender(e, 1)), "f: Error: B\n+f: Error: A");
    koErrRelease(e);
}

// A log of the cleanups in decimal digits: each one shifts the value left by a digit and adds its
// own.
static volatile int cleanupsRun = 0;

// The end of a cleanup block throws the pending error on to the next frame outwards, so one throw
// runs both cleanups in turn.
static void rethrowThroughTwoFrames(void *) {
    KO_TRY {
        KO_TRY {
            throwA(nullptr);
        }
        KO_CLEANUP {
            cleanupsRun = cleanupsRun * 10 + 1;
        }
        KO_END_CLEANUP;
    }
    KO_CLEANUP {
        cleanupsRun = cleanupsRun * 10 + 2;
    }
    KO_END_CLEANUP;
}

TEST_F(ErrTry, RethrowAppendsNothing) {
    cleanupsRun = 0;
    koErr *e = catchErr(rethrowThroughTwoFrames);
    // 0 becomes 1 in the inner cleanup and then 1 * 10 + 2 = 12 in the outer one. The wrong order
    // would give 21, and a skipped cleanup a single digit.
    EXPECT_EQ(cleanupsRun, 12);  // innermost first
    ASSERT_NE(e, nullptr);
    // The error passed through two cleanup ends and is still one node: passing it on must not
    // chain it behind itself.
    EXPECT_EQ(chainLength(e), 1);
    EXPECT_EQ(str(e->text), "A");
    koErrRelease(e);
}

// A frame opened inside a handler starts with A already pending. B is chained in front of it, and
// the inner end must drop B alone and make A pending again with its count of 1.
TEST_F(ErrTry, CatchingEndRestoresTheErrorPendingAtTheOpen) {
    volatile int innerSawChain = 0;
    KO_TRY {
        throwA(nullptr);
    }
    KO_CATCH {
        koErr *a = koErrCurrent;
        KO_TRY {
            koErrRaise(KO_ERR_RUNTIME, "f", KO_SEV_ERROR, "B");
        }
        KO_CATCH {
            innerSawChain = chainLength(koErrCurrent) == 2 && koErrCurrent->next == a;
        }
        KO_END_CATCH;
        EXPECT_EQ(koErrCurrent, a);  // B released, A pending again
        EXPECT_EQ(a->next, nullptr);
        EXPECT_EQ(a->refCount, 1);
    }
    KO_END_CATCH;
    // The result leaves the inner handler through a flag, so the test also fails if that handler
    // never ran.
    EXPECT_EQ(innerSawChain, 1);
}

// Like the test before, but the inner handler takes a reference to B -> A. The inner end may then
// give up only its own reference to B and must not cut the link to A, or the kept chain would lose
// its tail.
TEST_F(ErrTry, CatchingEndLeavesAKeptChainWhole) {
    // The volatile belongs to the pointer itself, not to the error it points to: the variable is
    // set after the setjmp and read after the block.
    koErr *volatile kept = nullptr;
    KO_TRY {
        throwA(nullptr);
    }
    KO_CATCH {
        koErr *a = koErrCurrent;
        KO_TRY {
            koErrRaise(KO_ERR_RUNTIME, "f", KO_SEV_ERROR, "B");
        }
        KO_CATCH {
            kept = koErrAddRef(koErrCurrent);  // B then A
        }
        KO_END_CATCH;
        EXPECT_EQ(koErrCurrent, a);
        ASSERT_EQ(chainLength(kept), 2);
        EXPECT_EQ(kept->next, a);
        EXPECT_EQ(a->refCount, 2);  // pending again, and in the kept chain
    }
    KO_END_CATCH;
    ASSERT_EQ(chainLength(kept), 2);
    EXPECT_EQ(str(kept->text), "B");
    EXPECT_EQ(str(kept->next->text), "A");
    // The outer end gave up the pending reference to A, taking it from 2 to 1, so the kept chain
    // is now the only holder of both nodes.
    EXPECT_EQ(kept->refCount, 1);
    EXPECT_EQ(kept->next->refCount, 1);
    koErrRelease(kept);
}

// The inner frame is opened by hand so that its mask can be narrowed to usage errors. The runtime
// error finds no match there and goes on to the outer frame, and the frame it passed must be
// popped as well, or the top would point at a frame nobody ends.
TEST_F(ErrTry, FramesWhoseMaskDoesNotMatchArePassedAndPopped) {
    volatile int outer = 0;
    KO_TRY {
        koErrTry usageOnly;
        koErrTryOpen(&usageOnly);
        usageOnly.frame.mask = KO_ERR_USAGE;
        if (setjmp(usageOnly.frame.jump) == 0) {
            koErrRaise(KO_ERR_RUNTIME, "f", 0, "runtime");
        }
        outer = 99;  // never reached: the usage frame does not take runtime errors
    }
    KO_CATCH {
        outer = 1;
        EXPECT_EQ(koErrFrameTop, nullptr);
    }
    KO_END_CATCH;
    EXPECT_EQ(outer, 1);
}

// The leaked frame is still on top when the block ends, so the block finds a frame that is not its
// own. It ends the program with status 3, since going on would leave the stack pointing at a dead
// local.
TEST_F(ErrTry, DeathFrameLeftOpenIsABrokenProtocol) {
    EXPECT_EXIT(
        {
            KO_TRY {
                koErrTry leaked;
                koErrTryOpen(&leaked);  // never popped, as after a return
            }
            KO_CATCH {}
            KO_END_CATCH;
        },
        ::testing::ExitedWithCode(3), "koErr: Internal Error: Try frame stack broken");
}

// ---------------------------------------------------------------------------
// Signalling and the default handler

class ErrSignal : public ErrorsTest {};

static koErr *hookGot = nullptr;
// Starts at -1, so that a 0 found later shows the hook was really called with no flags.
static int hookFlags = -1;
// The hook becomes the owner of the error. This one only stores it, so the test that installs it
// has to do the release.
static void keepHook(int flags, koErr *e) {
    hookFlags = flags;
    hookGot = e;
}

static std::string displayed;
static int displayCount = 0;
// Copies the rendered text into a string for later comparison. It does not release the error, as a
// display hook only shows it.
static void displayHook(int, koErr *e) {
    displayed = koErrRenderFor(e, KO_ERR_CNTX_STDERR);
    displayCount++;
}

TEST_F(ErrSignal, SignalPassesOwnershipToTheHook) {
    koErrSignalHook = keepHook;
    hookGot = nullptr;
    koErrSignalContext("ctx", "fac", KO_SEV_WARNING, "careful");
    ASSERT_NE(hookGot, nullptr);
    EXPECT_EQ(hookFlags, 0);
    EXPECT_EQ(str(hookGot->context), "ctx");
    EXPECT_EQ(hookGot->number, 0);
    EXPECT_EQ(hookGot->refCount, 1);
    // The signal hook did not release the error, so its single reference is given back here.
    koErrRelease(hookGot);

    // koErrReport bypasses the hook.
    hookGot = nullptr;
    captureConsole();
    koErrReport("fac", KO_SEV_NOTE, "noted");
    // The pointer was cleared before the report, so a null proves that the hook was not called;
    // the text reaches stderr by the default way.
    EXPECT_EQ(hookGot, nullptr);
    EXPECT_EQ(captured().stderrText, "fac: Note: noted\n");
}

TEST_F(ErrSignal, DefaultHandlerShowsByDisplayHookOrErrorPrint) {
    captureConsole();
    koErrSignal(0, koErrCreate("in here", "fac", 7, KO_SEV_WARNING, "w"));
    // The number follows the severity and the context comes before the text. In the next case both
    // are absent, and the line shrinks to "fac: Status: s" with no gap left for them.
    EXPECT_EQ(captured().stderrText, "fac: Warning 7: in here: w\n");

    captured().stderrText.clear();
    koErrSignal(0, koErrCreateText("fac", KO_SEV_STATUS, "s"));
    EXPECT_EQ(captured().stderrText, "fac: Status: s\n");

    // Emptied so that the final check speaks only for the signal sent after the display hook is
    // installed.
    captured().stderrText.clear();
    koErrDisplayHook = displayHook;
    displayCount = 0;
    koErrSignal(0, koErrCreateText("fac", KO_SEV_ERROR, "e"));
    EXPECT_EQ(displayCount, 1);
    EXPECT_EQ(displayed, "fac: Error: e");
    // The display hook replaces the printing and does not add to it, so the error is not shown
    // twice.
    EXPECT_EQ(captured().stderrText, "");
}

// Runs the disabled severity through both ways of showing an error, first with a display hook and
// then without one, because each could let it slip through.
TEST_F(ErrSignal, DisabledIsNeitherPrintedNorDisplayed) {
    captureConsole();
    koErrDisplayHook = displayHook;
    displayCount = 0;
    koErrSignal(0, koErrCreateText("fac", KO_SEV_DISABLED, "hidden"));
    EXPECT_EQ(displayCount, 0);
    koErrDisplayHook = nullptr;
    koErrSignal(0, koErrCreateText("fac", KO_SEV_DISABLED, "hidden"));
    EXPECT_EQ(captured().stderrText, "");
}

// Reporting from inside a handler uses up the pending error: A goes behind B, is shown with it,
// and koErrCurrent becomes null. The catching end must then find nothing left to release.
TEST_F(ErrSignal, PendingErrorIsAppendedToAReportedOne) {
    captureConsole();
    KO_TRY {
        throwA(nullptr);
    }
    KO_CATCH {
        koErrDefaultHandler(0, nullptr);  // no error: the pending one stays
        EXPECT_NE(koErrCurrent, nullptr);
        koErrReport("g", KO_SEV_WARNING, "B");
        EXPECT_EQ(koErrCurrent, nullptr);  // consumed with B
    }
    KO_END_CATCH;
    EXPECT_EQ(captured().stderrText, "g: Warning: B\n+f: Error: A\n");
}

// The wrapper takes over the pending reference to A, as append does not add one. The default
// handler must notice that A is already in the chain and just clear koErrCurrent: appending it
// would show A twice, and releasing it separately would be one release too many.
TEST_F(ErrSignal, SignallingAChainThatHoldsThePendingErrorTakesItOnce) {
    captureConsole();
    KO_TRY {
        throwA(nullptr);
    }
    KO_CATCH {
        koErr *wrap = koErrCreateText("g", KO_SEV_NOTE, "wrapped");
        koErrSignal(0, koErrAppend(wrap, koErrCurrent));
        EXPECT_EQ(koErrCurrent, nullptr);
    }
    KO_END_CATCH;
    EXPECT_EQ(captured().stderrText, "g: Note: wrapped\n+f: Error: A\n");
}

// ---------------------------------------------------------------------------
// Uncaught and fatal errors

class ErrFatalDeath : public ErrorsTest {};

// With no frame open, a raise shows the error and ends the program. EXPECT_EXIT runs the statement
// in a child process, so the test program itself goes on and can check the status and the output.
TEST_F(ErrFatalDeath, UncaughtErrorIsShownAndEndsWithStatus3) {
    EXPECT_EXIT(koErrRaise(KO_ERR_RUNTIME, "koRegexp", KO_SEV_ERROR, "bad pattern"),
                ::testing::ExitedWithCode(3),
                "^koRegexp: Error: bad pattern\nAbnormal program termination\n$");
}

// Its frame does not catch. At the cleanup end the error is thrown on, and with no outer frame
// open that ends the program.
static void cleanupWrites(void *) {
    KO_TRY {
        koErrRaiseMsg(KO_ERR_RUNTIME, koErrRoutineContext("koSprintf"), koMsgLib(), KOMSG_FMT_BAD,
                      "%y");
    }
    KO_CLEANUP {
        koSysDefault.writeStderr("cleanup\n", 8);
    }
    KO_END_CLEANUP;
}

// The order of the lines is the point: the error is shown only after the cleanup has written its
// own, although no frame further out would ever have caught it.
TEST_F(ErrFatalDeath, UncaughtAfterCleanupFramesRan) {
    EXPECT_EXIT(
        cleanupWrites(nullptr), ::testing::ExitedWithCode(3),
        "^cleanup\nkolib: Error 1600: in call to routine koSprintf\\(\\): Bad format `%y'\\.\n"
        "Abnormal program termination\n$");
}

// Being uncaught ends the program whatever the severity, even for a warning. The pattern is
// anchored at both ends, so a second showing on stderr beside the hook's would fail the test.
TEST_F(ErrFatalDeath, UncaughtWarningIsDisplayedOnceThenEnds) {
    EXPECT_EXIT(
        {
            koErrDisplayHook = +[](int, koErr *e) {
                std::string s = std::string("[shown]") + koErrRenderFor(e, 0) + "\n";
                koSysDefault.writeStderr(s.c_str(), s.size());
            };
            koErrRaise(KO_ERR_RUNTIME, "fac", KO_SEV_WARNING, "only a warning");
        },
        ::testing::ExitedWithCode(3),
        "^\\[shown\\]fac: Warning: only a warning\nAbnormal program termination\n$");
}

// These two severities end the program although the error is only signalled or reported, not
// thrown. An ordinary severity would return to the caller after being shown.
TEST_F(ErrFatalDeath, SignalledFatalAndInternalShowTheBanner) {
    EXPECT_EXIT(koErrSignalContext(nullptr, "kolib", KO_SEV_FATAL, "boom"),
                ::testing::ExitedWithCode(3),
                "^\n\\*\\*\\* Fatal error encountered \\*\\*\\*\nkolib: Fatal: boom\n"
                "Abnormal program termination\n$");
    EXPECT_EXIT(koErrReport("koMem", KO_SEV_INTERNAL, "Attempt to free unallocated space - 10"),
                ::testing::ExitedWithCode(3),
                "^\n\\*\\*\\* Fatal error encountered \\*\\*\\*\n"
                "koMem: Internal Error: Attempt to free unallocated space - 10\n"
                "Abnormal program termination\n$");
}

// Writes straight to stderr, where the death tests match the output. The marks then show the order
// in which the hooks ran.
static void writeMark(const char *s) {
    koSysDefault.writeStderr(s, strlen(s));
}
// The handlers form a linked list through their first member. The second one is defined first
// because the head needs its address, and both are static so that the list stays valid until the
// program ends.
static koErrAbortHandler secondHandler = {nullptr, +[] { writeMark("[h2]"); }};
static koErrAbortHandler firstHandler = {&secondHandler, +[] { writeMark("[h1]"); }};

// In the first child the hook is asked for twice and then the abort follows, yet "[pre]" appears
// once, ahead of the handlers in list order. The second child shows that an uncaught error also
// runs the hook, and does so before the error is shown.
TEST_F(ErrFatalDeath, PreAbortHookRunsOnceThenAbortHandlersInListOrder) {
    EXPECT_EXIT(
        {
            koErrPreAbortHook = +[] {
                writeMark("[pre]");
                return 1;
            };
            koErrAbortHandlers = &firstHandler;
            koErrPreAbort();
            koErrPreAbort();
            koErrAbort();
        },
        ::testing::ExitedWithCode(3), "^\\[pre\\]\\[h1\\]\\[h2\\]Abnormal program termination\n$");
    EXPECT_EXIT(
        {
            koErrPreAbortHook = +[] {
                writeMark("[pre]");
                return 0;
            };
            koErrRaise(KO_ERR_RUNTIME, "f", 0, "x");
        },
        ::testing::ExitedWithCode(3), "^\\[pre\\]f: Error: x\nAbnormal program termination\n$");
}

// ---------------------------------------------------------------------------
// The library catalogue against its definition header

namespace {

// koMsgText delivers the text through a callback and passes the user pointer along. Copying it
// into the caller's string frees the test from caring how long the delivered text lives.
int copyTextCallback(void *user, const char *text) {
    *static_cast<std::string *>(user) = text;
    return 0;
}

// The conversions of a message text in order: d for integers, s for strings,
// g for doubles.
std::string argumentSignature(const std::string &text) {
    // "%s and %d" gives "sd", and "%5.2f%%" gives "g". The result is compared with the arguments
    // the library passes, since a wrong kind or count would make the formatter read arguments that
    // are not there.
    std::string sig;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') continue;
        // "%%" prints a percent sign and takes no argument. Both characters are passed over, or
        // the second would be taken for the start of another conversion.
        if (i + 1 < text.size() && text[i + 1] == '%') {
            i++;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && strchr("-+ #0123456789.*$hlL", text[j]) != nullptr) j++;
        // The text ends inside a conversion. The question mark occurs in no expected signature, so
        // the comparison fails instead of hiding the fault.
        if (j >= text.size()) return sig + "?";
        char c = text[j];
        // Letters outside the two groups are added as they are: "s" stays "s", and a conversion
        // the table does not foresee shows up under its own letter.
        sig += strchr("di", c) ? 'd' : strchr("eEfgG", c) ? 'g' : c;
        i = j;
    }
    return sig;
}

}  // namespace

// Three sources must agree: the table of passed arguments below, the definitions in the header and
// the texts served from the message file. A new library message therefore needs an entry in each
// of them.
TEST_F(MsgCatalogue, LibraryTextsMatchTheDefinitionHeaderAndTheirArguments) {
    // Every number the library raises, with the arguments it passes.
    struct Expected {
        int number;
        const char *args;
    };
    // The signature gives the arguments in order: 1320 with "sdd" takes a string and then two
    // integers, and an empty one takes none.
    const Expected expected[] = {
        {1001, "s"},   {1002, "ss"}, {1003, "s"},   {1004, "s"},   {1005, "s"},   {1006, "s"},
        {1007, "s"},   {1008, ""},   {1020, ""},    {1021, "ds"},  {1022, "ds"},  {1023, "ds"},
        {1101, ""},    {1102, ""},   {1103, ""},    {1104, ""},    {1105, ""},    {1106, ""},
        {1107, ""},    {1108, ""},   {1109, ""},    {1110, ""},    {1120, ""},    {1200, ""},
        {1300, "ds"},  {1301, ""},   {1302, "s"},   {1306, "ss"},  {1310, ""},    {1311, ""},
        {1320, "sdd"}, {1400, "s"},  {1401, "sdd"}, {1402, "s"},   {1403, "sgg"}, {1404, "ss"},
        {1405, "s"},   {1407, "s"},  {1408, "ss"},  {1414, "s"},   {1415, "s"},   {1416, "s"},
        {1417, "s"},   {1418, "s"},  {1419, "s"},   {1420, "sss"}, {1600, "s"},
    };

    // number -> text of the definition lines ("#define NAME NUMBER /* "text" */").
    FILE *f = fopen(KOLIB_MSG_HEADER, "r");
    ASSERT_NE(f, nullptr) << KOLIB_MSG_HEADER;
    std::vector<std::pair<int, std::string>> defined;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
        char name[128];
        int number = 0, used = 0;
        // %n does not count towards the result of sscanf, so 2 only says that a name and a number
        // were read. The offset is set only if the opening of the quoted comment matched too; a
        // plain "#define NAME 5" leaves it at 0 and is skipped.
        if (sscanf(line, "#define %127s %d /* \"%n", name, &number, &used) != 2 || used == 0)
            continue;
        std::string rest = line + used;
        // Searches from the end, so quotes inside the message text do not cut it short.
        size_t close = rest.rfind("\" */");
        ASSERT_NE(close, std::string::npos) << line;
        defined.emplace_back(number, rest.substr(0, close));
    }
    fclose(f);
    // The loop below finds numbers that the header lacks; this count finds the opposite, a
    // definition that was added without a row in the table.
    ASSERT_EQ(defined.size(),
              sizeof expected / sizeof expected[0] + 3);  // + version, identity, label

    for (const Expected &e : expected) {
        SCOPED_TRACE(e.number);
        auto it =
            std::find_if(defined.begin(), defined.end(),
                         [&](const std::pair<int, std::string> &d) { return d.first == e.number; });
        ASSERT_NE(it, defined.end()) << "not defined in the header";
        const std::string &text = it->second;
        // Three characters for the prefix and at least one of text, which also makes the three
        // index reads below valid.
        ASSERT_GE(text.size(), 4u);
        EXPECT_EQ(text[0], '[');
        // The library's own texts are held to a stricter form than koErrBuild accepts: one capital
        // letter from this set and no blanks in the brackets.
        EXPECT_NE(strchr("DEFISWZ", text[1]), nullptr);
        EXPECT_EQ(text[2], ']');
        EXPECT_EQ(argumentSignature(text), e.args) << text;

        std::string served;
        // koMsgText serves the raw text with its prefix still on, so it can be compared directly
        // with the whole text from the header.
        koMsgText(koMsgLib(), e.number, copyTextCallback, &served);
        EXPECT_EQ(served, text) << "the message file differs from the header";
    }
    // Nothing in the header that the message file lacks.
    for (const auto &d : defined) {
        if (d.first <= 0) continue;
        std::string served;
        koMsgText(koMsgLib(), d.first, copyTextCallback, &served);
        EXPECT_EQ(served, d.second) << d.first;
    }
}
