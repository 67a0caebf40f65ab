// CPCBNetlister: the three creation entries and their order of toolkit calls,
// the ownership of views, results, derived classes and the runtime class.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PCBNetlister.h"
#include "netlister_test_platform.h"
#include "netlister_test_util.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"
#include "toolkit/journal.h"

namespace {

using Lines = std::vector<std::string>;

// Reads the protected state of the netlister.
class Probe : public CPCBNetlister {
public:
    ToolkitView *View() const { return m_pView; }
    SSession *Session() const { return m_pSession; }
    std::string DesignName() const { return static_cast<const char *>(m_strDesignName); }
    std::string DesignPath() const { return static_cast<const char *>(m_strDesignPath); }
    std::string ErrorFile() const { return static_cast<const char *>(m_strErrorFileName); }
    std::string DbFile() const { return static_cast<const char *>(m_strDbFileName); }
    void *Console() const { return m_pConsoleMsgFunc; }
};

std::vector<std::string> messages;
// The netlister takes its callback as a bare function pointer with no context argument, so the
// collected text goes to a variable of this file; SetUp empties it.
void CollectMessage(const char *message) {
    messages.push_back(message);
}
void OtherCallback(const char *) {}

using nltest::kDesign;
using nltest::kNets;
using nltest::kParts;

// The toolkit calls the writer makes for kDesign without a configuration file, shared by the tests
// that check a whole run. The three outputs are opened before either sorted array is fetched, and
// the first array is freed before the second is asked for.
const Lines kWriterCalls = {"kbCfgOpenAnyFile(DEMO,parts,lst,w)",
                            "kbCfgOpenAnyFile(DEMO,nets,lst,w)",
                            "kbCfgOpenAnyFile(DEMO,devices,lst,w)",
                            "kbUtlGetSortedObjArray(3)",
                            "kbUtlFreeArray()",
                            "kbUtlGetSortedObjArray(5)",
                            "kbUtlFreeArray()"};

Lines Concat(Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool Has(const Lines &journal, const std::string &entry) {
    return std::find(journal.begin(), journal.end(), entry) != journal.end();
}

std::string Cwd() {
    std::vector<char> buf(PATH_MAX * 4);
    return getcwd(buf.data(), buf.size()) != nullptr ? buf.data() : "";
}

// Runs the entries over real files: db holds the design and the constraint file, out receives the
// listings. With two directories, an empty out.List() shows that no listing was written. The
// toolkit's journal, output directory and forced failures are process-wide, so the fixture resets
// the toolkit before and after a test.
class Entries : public ::testing::Test {
protected:
    void SetUp() override {
        tlk::ResetProcessState();
        ASSERT_FALSE(db.Path().empty());
        ASSERT_FALSE(out.Path().empty());
        db.Write("DEMO.design", kDesign);
        db.Write("rules.cns", "ruleset FAST\n  WIDTH 10\nassign N1 FAST\n");
        cns = db.File("rules.cns");
        errFile = db.File("errors.txt");
        tlk::SetOutputDirOverride(out.Path().c_str());
        messages.clear();
        session = std::make_unique<SSession>(db.Path().c_str(), true);
        net = std::make_unique<Probe>();
    }
    void TearDown() override {
        // The netlister goes first, because its destructor still calls into the toolkit to unload
        // an attached view. A test may already have reset it, as resetting an empty pointer does
        // nothing.
        net.reset();
        tlk::ResetProcessState();
    }

    // A board view built by the host, as a host application would.
    std::unique_ptr<ToolkitView> HostView(const char *design = kDesign) {
        auto v = std::make_unique<ToolkitView>();
        EXPECT_NE(v->Init("DEMO", db.Path().c_str(), nullptr), 0);
        EXPECT_TRUE(v->CreateBoard("DEMO"));
        EXPECT_NE(tlk::ReadDesignText(v.get(), design, "host.design"), 0);
        // Drops the entries of the building above, so a test that follows sees the netlister's own
        // calls.
        tlk::JournalClear();
        return v;
    }
    int Darvel(const char *initArg = nullptr, const char *cnsFile = nullptr) {
        tlk::JournalClear();
        return net->CreateNetlistFromDarvel(session.get(), "DEMO", initArg, cnsFile);
    }
    std::string SessionEntry() const {
        return "CTlkDarvelInt::IsRQSynchronized(" + db.Path() + ")";
    }
    // The design path is the current directory, not the session's, and a null third argument is
    // journalled as (null). The entry therefore fits runs without initArg made from the directory
    // the test is still in.
    std::string DarvelInit() const {
        return "ToolkitView::Init(DEMO," + nltest::WindowsForm(Cwd()) + ",(null))";
    }

    nltest::TempDir db, out;
    std::string cns, errFile;
    std::unique_ptr<SSession> session;
    std::unique_ptr<Probe> net;
};

// ---- from a design-database session ----

TEST_F(Entries, DarvelOrderOfCalls) {
    // Not synchronised, with an error file and a constraint file: the combination in which the
    // optional steps appear too.
    session->SetSynchronized(false);
    net->SetErrorFileName(CString(errFile.c_str()));
    net->SetConsoleMsgFunc(reinterpret_cast<void *>(&CollectMessage));
    ASSERT_EQ(Darvel(nullptr, cns.c_str()), 1);
    // The constraint file is loaded before a view exists, so a failed load has no view to undo.
    // The view gets its back-annotation mode and error file before Init, and the board is created
    // before the converter fills it; the names are translated after that, and the writer starts
    // last.
    EXPECT_EQ(
        tlk::JournalEntries(),
        Concat({"CTlkCmsInt::LoadCns(" + cns + ")", "ToolkitView::ToolkitView()",
                "ToolkitView::SetBackAnnoMode(0)", SessionEntry(), "CTlkCmsInt::SetCnsNoBackAnno()",
                "ToolkitView::ChangeErrDefFnmeOver(" + errFile + ")", DarvelInit(),
                "ToolkitView::CreateBoard(DEMO)",
                "Darvel2ToolkitConverter::Darvel2ToolkitNew(" + db.Path() + ")",
                "ToolkitView::TranslateNames()", "ToolkitView::GetBoardID()",
                "ToolkitView::GetCfgID()"},
               kWriterCalls));
    EXPECT_EQ(out.Read("parts.lst"), kParts);
    EXPECT_EQ(out.Read("nets.lst"), kNets);
    // The view stays attached, with the host's callback.
    ASSERT_NE(net->View(), nullptr);
    EXPECT_EQ(net->View()->m_pConsoleMsgFunc, reinterpret_cast<void *>(&CollectMessage));
    EXPECT_EQ(net->Session(), session.get());
    EXPECT_EQ(net->DesignName(), "DEMO");
    EXPECT_EQ(net->DesignPath(), nltest::WindowsForm(Cwd()));
}

TEST_F(Entries, DarvelSynchronisedWithoutErrorFile) {
    ASSERT_EQ(Darvel(), 1);
    const Lines j = tlk::JournalEntries();
    EXPECT_TRUE(Has(j, "CTlkCmsInt::LoadCns((null))"));
    EXPECT_TRUE(Has(j, SessionEntry()));
    EXPECT_FALSE(Has(j, "CTlkCmsInt::SetCnsNoBackAnno()"));
    for (const std::string &e : j) EXPECT_EQ(e.find("ChangeErrDefFnmeOver"), std::string::npos);
    // Without a callback of the netlister the view keeps its own.
    EXPECT_EQ(net->View()->m_pConsoleMsgFunc, nullptr);
}

TEST_F(Entries, DarvelNullSessionChangesNothing) {
    // The call bypasses Darvel(), so the journal is cleared here. An empty journal shows that the
    // session is checked before the constraint load, which is otherwise the first call.
    tlk::JournalClear();
    EXPECT_EQ(net->CreateNetlistFromDarvel(nullptr, "DEMO", nullptr, nullptr), 0);
    EXPECT_TRUE(tlk::JournalEntries().empty());
    EXPECT_EQ(net->View(), nullptr);
    EXPECT_EQ(net->Session(), nullptr);
    EXPECT_EQ(net->DesignName(), "");
    EXPECT_EQ(net->DesignPath(), "");
}

TEST_F(Entries, DarvelConstraintFileNotLoaded) {
    const std::string missing = db.File("missing.cns");
    EXPECT_EQ(Darvel(nullptr, missing.c_str()), 0);
    EXPECT_EQ(tlk::JournalEntries(), Lines({"CTlkCmsInt::LoadCns(" + missing + ")"}));
    EXPECT_EQ(net->View(), nullptr);
}

TEST_F(Entries, DarvelFailedInitKeepsViewUntilDestruction) {
    const std::string missing = db.File("missing.cfg");
    // The view is created before Init, so a failing Init leaves it attached. It is owned by the
    // netlister all the same, and the destructor unloads it before deleting it.
    EXPECT_EQ(Darvel(missing.c_str()), 0);
    const Lines j = tlk::JournalEntries();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back(),
              "ToolkitView::Init(DEMO," + nltest::WindowsForm(Cwd()) + "," + missing + ")");
    ASSERT_NE(net->View(), nullptr);
    tlk::JournalClear();
    net.reset();
    EXPECT_EQ(tlk::JournalEntries(),
              Lines({"ToolkitView::Unload()", "ToolkitView::~ToolkitView()"}));
}

// A design that cannot be converted gives 0, and no output is opened.
TEST_F(Entries, DarvelFailedConversionOpensNoOutput) {
    struct Case {
        const char *name;
        const char *design;  // null: no design file
    } cases[] = {
        {"missing", nullptr},
        {"malformed", "design DEMO\ncomponent U1 AND2 DIP14\n  bogus 1 2\n"},
        {"pin outside component", "design DEMO\n  pin 1 N1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp, or the previous case, may have left a design file here. Without the removal the
        // first case would convert the valid one.
        std::remove(db.File("DEMO.design").c_str());
        if (c.design != nullptr) db.Write("DEMO.design", c.design);
        net->SetConsoleMsgFunc(reinterpret_cast<void *>(&CollectMessage));
        messages.clear();
        EXPECT_EQ(Darvel(), 0);
        const Lines j = tlk::JournalEntries();
        ASSERT_FALSE(j.empty());
        EXPECT_EQ(j.back(), "Darvel2ToolkitConverter::Darvel2ToolkitNew(" + db.Path() + ")");
        EXPECT_TRUE(out.List().empty());
        EXPECT_FALSE(messages.empty()) << "the toolkit reports why";
    }
}

TEST_F(Entries, DarvelWriteErrorGivesZero) {
    // The open of the nets listing is redirected to a file meant to refuse writes, so the failure
    // comes from writing and has to reach the caller as 0.
    tlk::RedirectOpen("nets", "lst", nltest::RefusingFile().c_str());
    EXPECT_EQ(Darvel(), 0);
}

TEST_F(Entries, DarvelPassesTheWriterResult) {
    // With this configuration the device descriptions go to files of their own under dvf. The open
    // for RES is made to fail, the file for AND2 is still written, and the writer's 3 comes back
    // unchanged, so callers cannot take a nonzero result for plain success.
    db.Write("sep.cfg", "flag 74 off\n");
    const std::string cfg = db.File("sep.cfg");
    tlk::FailOpen("RES", "dvf");
    EXPECT_EQ(Darvel(cfg.c_str()), 3);
    EXPECT_EQ(out.Read(std::string("dvf/") + nltest::kAnd2File),
              "AND2;IC;2;DIP14\nPINORDER A; A,Y\nPINTYPE A; IN,OUT\nFUNCTION A; F1; 1,2\nEND\n");
}

TEST_F(Entries, SecondDarvelReleasesTheFirstView) {
    ASSERT_EQ(Darvel(), 1);
    ASSERT_EQ(Darvel(), 1);
    const Lines j = tlk::JournalEntries();
    ASSERT_GE(j.size(), 4u);
    // The old view is released after the constraint load and before the new view is built, so the
    // netlister does not hold two at once.
    EXPECT_EQ(Lines(j.begin(), j.begin() + 4),
              Lines({"CTlkCmsInt::LoadCns((null))", "ToolkitView::Unload()",
                     "ToolkitView::~ToolkitView()", "ToolkitView::ToolkitView()"}));
    tlk::JournalClear();
    net.reset();
    EXPECT_EQ(tlk::JournalEntries(),
              Lines({"ToolkitView::Unload()", "ToolkitView::~ToolkitView()"}));
}

// The current directory is read whole, beyond 256 characters: far beyond on
// POSIX; on Windows, whose current directory with its final separator must
// fit MAX_PATH (260, the terminator included), to 258.
TEST_F(Entries, DarvelReadsLongCurrentDirectory) {
    const std::string before = Cwd();
    const size_t length = nltest::kWindows ? 258 : 700;
    std::string deep = out.Path();
    while (deep.size() < length) {
        const size_t left = length - deep.size();
        // One character of what is left goes to the slash. If exactly one would remain after this
        // piece, the next pass would add a bare slash, so the piece gives up one: with 62 left, 60
        // becomes 59, which leaves 2 for a slash and one letter.
        size_t piece = std::min<size_t>(60, left - 1);
        if (left - 1 - piece == 1) piece--;  // never a last name of nothing
        deep += "/" + std::string(piece, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
    }
    ASSERT_EQ(deep.size(), length);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    // The run and the reading of its results happen inside the deep directory; the checks wait
    // until the test has gone back, because the current directory belongs to the process and would
    // carry over to later tests.
    const int r = Darvel();
    const std::string path = net->DesignPath();
    const Lines j = tlk::JournalEntries();
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(path, nltest::WindowsForm(deep));
    EXPECT_TRUE(Has(j, "ToolkitView::Init(DEMO," + nltest::WindowsForm(deep) + ",(null))"));
}

TEST_F(Entries, LoadConstraintsPassesTheStoredSession) {
    ASSERT_EQ(Darvel(), 1);
    nltest::TempDir other;
    // The argument names another directory on purpose. The journal shows db's path, so the session
    // stored by the Darvel run is used and the argument is not.
    SSession otherSession(other.Path().c_str());
    tlk::JournalClear();
    EXPECT_EQ(net->LoadConstraints(&otherSession), 1);
    EXPECT_EQ(tlk::JournalEntries(),
              Lines({"Darvel2ToolkitConverter::Constraints2Toolkit(" + db.Path() + ")"}));
}

// ---- from a host-built view ----

TEST_F(Entries, ToolkitWithConstraintsOrderOfCalls) {
    auto view = HostView();
    session->SetSynchronized(false);
    net->SetErrorFileName(CString(errFile.c_str()));
    ASSERT_EQ(net->CreateNetlistFromToolkit(view.get(), session.get(), cns.c_str()), 1);
    // The host's view is already initialised and filled, so there is no Init, CreateBoard or
    // conversion of the design. The board is asked for first, as the test of a usable view; the
    // constraint file is loaded next, and Constraints2Toolkit runs after the error file is set and
    // before the writer starts.
    EXPECT_EQ(
        tlk::JournalEntries(),
        Concat({"ToolkitView::GetBoardID()", "ToolkitView::GetDesignName()",
                "ToolkitView::GetDesignPath()", "CTlkCmsInt::LoadCns(" + cns + ")",
                "ToolkitView::SetBackAnnoMode(0)", SessionEntry(), "CTlkCmsInt::SetCnsNoBackAnno()",
                "ToolkitView::ChangeErrDefFnmeOver(" + errFile + ")",
                "Darvel2ToolkitConverter::Constraints2Toolkit(" + db.Path() + ")",
                "ToolkitView::GetBoardID()", "ToolkitView::GetCfgID()"},
               kWriterCalls));
    // The view was lent for the run: it is detached afterwards, so the netlister's destructor will
    // leave it alone.
    EXPECT_EQ(net->View(), nullptr);
    EXPECT_EQ(net->DesignName(), "DEMO");
    EXPECT_EQ(net->DesignPath(), static_cast<const char *>(view->GetDesignPath()));
    EXPECT_EQ(out.Read("parts.lst"), kParts);
    EXPECT_EQ(out.Read("nets.lst"), kNets);
}

TEST_F(Entries, ToolkitWithConstraintsMissingArguments) {
    struct Case {
        const char *name;
        bool withSession, withCns;
    } cases[] = {{"no constraint file", true, false},
                 {"no session", false, true},
                 {"neither", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto view = HostView();
        SSession *s = c.withSession ? session.get() : nullptr;
        ASSERT_EQ(net->CreateNetlistFromToolkit(view.get(), s, c.withCns ? cns.c_str() : nullptr),
                  1);
        const Lines j = tlk::JournalEntries();
        EXPECT_EQ(Has(j, "CTlkCmsInt::LoadCns(" + cns + ")"), c.withCns);
        // The query is made with the session as given, null included; null
        // counts as not synchronised.
        EXPECT_TRUE(
            Has(j, c.withSession ? SessionEntry() : "CTlkDarvelInt::IsRQSynchronized((null))"));
        // The session here is synchronised, so the mark is set just when there is none.
        // Constraints2Toolkit needs both a session and a constraint file, and each case lacks at
        // least one.
        EXPECT_EQ(Has(j, "CTlkCmsInt::SetCnsNoBackAnno()"), !c.withSession);
        for (const std::string &e : j) EXPECT_EQ(e.find("Constraints2Toolkit"), std::string::npos);
        EXPECT_EQ(net->View(), nullptr);
        EXPECT_EQ(net->Session(), s);
    }
}

TEST_F(Entries, ToolkitWithoutConstraintsOrderOfCalls) {
    ASSERT_EQ(Darvel(), 1);  // leaves a session stored and its own view attached
    auto view = HostView();
    net->SetErrorFileName(CString(errFile.c_str()));
    ASSERT_EQ(net->CreateNetlistFromToolkit(view.get()), 1);
    // The view of the Darvel run is released first, not lost.
    EXPECT_EQ(tlk::JournalEntries(),
              Concat({"ToolkitView::GetBoardID()", "ToolkitView::Unload()",
                      "ToolkitView::~ToolkitView()", "ToolkitView::GetDesignName()",
                      "ToolkitView::GetDesignPath()", "ToolkitView::SetBackAnnoMode(0)",
                      "ToolkitView::ChangeErrDefFnmeOver(" + errFile + ")",
                      "ToolkitView::GetBoardID()", "ToolkitView::GetCfgID()"},
                     kWriterCalls));
    EXPECT_EQ(net->View(), nullptr);
    // This overload takes no session and stores null, which drops the one from the Darvel run.
    EXPECT_EQ(net->Session(), nullptr);
}

TEST_F(Entries, ToolkitViewWithoutBoardChangesNothing) {
    ToolkitView empty;
    for (bool afterDarvel : {false, true}) {
        SCOPED_TRACE(afterDarvel);
        if (afterDarvel) {
            ASSERT_EQ(Darvel(), 1);
        }
        // Null on the first pass and the Darvel run's view on the second. A refused call must
        // leave either in place, so the board is checked before the old view is released.
        ToolkitView *const before = net->View();
        for (int entry = 0; entry < 2; entry++) {
            tlk::JournalClear();
            const int r = entry == 0
                              ? net->CreateNetlistFromToolkit(&empty)
                              : net->CreateNetlistFromToolkit(&empty, session.get(), cns.c_str());
            EXPECT_EQ(r, 0);
            EXPECT_EQ(tlk::JournalEntries(), Lines({"ToolkitView::GetBoardID()"}));
            EXPECT_EQ(net->View(), before);
        }
        EXPECT_EQ(net->CreateNetlistFromToolkit(nullptr), 0);
        EXPECT_EQ(net->CreateNetlistFromToolkit(nullptr, session.get(), cns.c_str()), 0);
        EXPECT_EQ(net->View(), before);
    }
}

TEST_F(Entries, ToolkitConstraintFailureDetachesTheHostView) {
    auto view = HostView();
    const std::string missing = db.File("missing.cns");
    // The failure path must leave no host view attached, since the destructor unloads and deletes
    // the view it finds there, and this one still belongs to the host.
    EXPECT_EQ(net->CreateNetlistFromToolkit(view.get(), session.get(), missing.c_str()), 0);
    EXPECT_EQ(net->View(), nullptr);
    tlk::JournalClear();
    net.reset();
    EXPECT_TRUE(tlk::JournalEntries().empty()) << "the host's view was touched";
    EXPECT_NE(view->GetBoardID(), nullptr);
}

TEST_F(Entries, ConsoleCallbackReachesEveryView) {
    for (bool withCallback : {false, true}) {
        for (int entry = 0; entry < 2; entry++) {
            SCOPED_TRACE(std::to_string(withCallback) + " entry " + std::to_string(entry));
            auto view = HostView();
            // The view brings a callback of its own. The netlister overwrites it when it has one,
            // and a null setting leaves the view's in place.
            view->m_pConsoleMsgFunc = reinterpret_cast<void *>(&OtherCallback);
            net->SetConsoleMsgFunc(withCallback ? reinterpret_cast<void *>(&CollectMessage)
                                                : nullptr);
            ASSERT_EQ(entry == 0
                          ? net->CreateNetlistFromToolkit(view.get())
                          : net->CreateNetlistFromToolkit(view.get(), session.get(), nullptr),
                      1);
            EXPECT_EQ(view->m_pConsoleMsgFunc,
                      reinterpret_cast<void *>(withCallback ? &CollectMessage : &OtherCallback));
        }
    }
}

// ---- derived classes replace the two virtual operations ----

class Derived : public CPCBNetlister {
public:
    int CreateNetlist(const char *name) override {
        names.push_back(name != nullptr ? name : "(null)");
        // Recorded during the call, because the toolkit entries detach the view again before they
        // return.
        attached.push_back(m_pView != nullptr);
        // Neither 0 nor 1, so it shows that the entries return the override's result unchanged.
        return 7;
    }
    int LoadConstraints(SSession *session) override {
        sessions.push_back(session);
        return 1;
    }
    std::vector<std::string> names;
    std::vector<bool> attached;
    std::vector<SSession *> sessions;
};

TEST_F(Entries, DerivedClassReplacesCreateNetlistAndLoadConstraints) {
    Derived d;
    // Destroyed before d, as it is declared later; that works because d has detached it by then.
    auto view = HostView();
    tlk::JournalClear();
    EXPECT_EQ(d.CreateNetlistFromDarvel(session.get(), "DEMO", nullptr, nullptr), 7);
    EXPECT_EQ(d.CreateNetlistFromToolkit(view.get(), session.get(), cns.c_str()), 7);
    EXPECT_EQ(d.CreateNetlistFromToolkit(view.get()), 7);
    EXPECT_EQ(d.names, Lines({"DEMO", "DEMO", "DEMO"}));
    EXPECT_EQ(d.attached, std::vector<bool>({true, true, true}));
    // One call in three runs: the entry with a constraint file makes it, while the Darvel entry
    // and the entry without constraints do not.
    EXPECT_EQ(d.sessions, std::vector<SSession *>({session.get()}));
    for (const std::string &e : tlk::JournalEntries()) {
        EXPECT_EQ(e.find("Constraints2Toolkit"), std::string::npos);
        EXPECT_EQ(e.find("kbCfgOpenAnyFile"), std::string::npos);
    }
    EXPECT_TRUE(out.List().empty());
}

// ---- settings, creation and the runtime class ----

TEST(Netlister, ConstructionAndSettings) {
    Probe p;
    EXPECT_EQ(p.View(), nullptr);
    EXPECT_EQ(p.Session(), nullptr);
    EXPECT_EQ(p.Console(), nullptr);
    EXPECT_EQ(p.ErrorFile(), "");
    EXPECT_EQ(p.DbFile(), "");
    p.SetErrorFileName(CString("err.txt"));
    p.SetDbFileName(CString("board.db"));
    p.SetConsoleMsgFunc(reinterpret_cast<void *>(&OtherCallback));
    EXPECT_EQ(p.ErrorFile(), "err.txt");
    EXPECT_EQ(p.DbFile(), "board.db");
    EXPECT_EQ(p.Console(), reinterpret_cast<void *>(&OtherCallback));
    // Without a view there is nothing to write.
    EXPECT_EQ(p.CreateNetlist("x"), 0);
}

TEST(Netlister, RuntimeClassRecord) {
    CRuntimeClass *rc = CPCBNetlister::GetThisClass();
    EXPECT_EQ(rc, &CPCBNetlister::classCPCBNetlister);
    EXPECT_STREQ(rc->m_lpszClassName, "CPCBNetlister");
    EXPECT_EQ(rc->m_nObjectSize, static_cast<int>(sizeof(CPCBNetlister)));
    EXPECT_EQ(rc->m_wSchema, 0xFFFFu);
    EXPECT_EQ(rc->m_pfnCreateObject, &CPCBNetlister::CreateObject);
    EXPECT_EQ(rc->m_pBaseClass, &CObject::classCObject);

    std::unique_ptr<CObject> obj(rc->CreateObject());
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->GetRuntimeClass(), rc);
    EXPECT_TRUE(obj->IsKindOf(&CObject::classCObject));
    EXPECT_TRUE(obj->IsKindOf(rc));
    // A fresh object has no view, so its netlist fails through the virtual table.
    EXPECT_EQ(static_cast<CPCBNetlister *>(obj.get())->CreateNetlist("x"), 0);
}

#if defined(__GNUC__)
// The virtual-table slot of a virtual member function: the Itanium C++ ABI
// represents a pointer to one as 1 + the slot's byte offset.
template <typename Member> long VirtualSlot(Member member) {
    // The ABI's two words: the function part and the adjustment of this. The bytes are copied with
    // memcpy, since reading the member pointer through another type would break the aliasing
    // rules.
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    static_assert(sizeof member == sizeof rep, "not an Itanium member pointer");
    memcpy(&rep, &member, sizeof rep);
    // An odd value marks a virtual function. With 8-byte pointers LoadConstraints has offset 48,
    // stored as 49, and (49 - 1) / 8 gives slot 6; an even value is an ordinary function and gives
    // -1.
    return rep.ptr & 1 ? static_cast<long>((rep.ptr - 1) / sizeof(void *)) : -1;
}

// A host calls through the table, so the slots are fixed: GetRuntimeClass, the
// destructor (two slots in this ABI), Serialize, AssertValid, Dump,
// LoadConstraints, CreateNetlist.
TEST(Netlister, VirtualTableOrder) {
    EXPECT_EQ(VirtualSlot(&CPCBNetlister::GetRuntimeClass), 0);
    // Slots 1 and 2 are the destructor's, whose address C++ does not let one take; they are
    // checked indirectly, by Serialize being at 3.
    EXPECT_EQ(VirtualSlot(&CPCBNetlister::Serialize), 3);
    EXPECT_EQ(VirtualSlot(&CPCBNetlister::AssertValid), 4);
    EXPECT_EQ(VirtualSlot(&CPCBNetlister::Dump), 5);
    EXPECT_EQ(VirtualSlot(&CPCBNetlister::LoadConstraints), 6);
    EXPECT_EQ(VirtualSlot(&CPCBNetlister::CreateNetlist), 7);
}
#endif

TEST(Netlister, ReplaceableClassPointer) {
    EXPECT_EQ(CPCBNetlister::GetClass(), nullptr);
    CRuntimeClass other = {"Other", 1, 0xFFFF, nullptr, nullptr, nullptr};
    // The pointer is static and other is a local here, so it must be taken out again before the
    // test ends. That also leaves null for a test that runs later.
    CPCBNetlister::SetNetlisterClass(&other);
    EXPECT_EQ(CPCBNetlister::GetClass(), &other);
    CPCBNetlister::SetNetlisterClass(nullptr);
    EXPECT_EQ(CPCBNetlister::GetClass(), nullptr);
}

}  // namespace
