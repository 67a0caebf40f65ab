// The design database and the toolkit's classes: sessions, views, the
// converter from a design file to a board, and the constraint interface.
#include <new>

#include "kicad.h"
#include "lines.h"
#include "model.h"
#include "toolkit/builder.h"

using namespace tlk;

// ---- sessions ----

SSession::SSession(const char *directory, bool synchronized)
    : m_strPath(directory), m_bSynchronized(synchronized) {}

const char *SSession::GetPath() const {
    return m_strPath;
}
bool SSession::IsSynchronized() const {
    return m_bSynchronized;
}
void SSession::SetSynchronized(bool synchronized) {
    m_bSynchronized = synchronized;
}

// One name and file pair is kept per session, so a second call replaces the first, whichever
// design it named.
void SSession::SetDesignFile(const char *designName, const char *file) {
    m_strDesignName = designName;
    m_strDesignFile = file;
}

// The registered file counts only for the design name it was registered with. After
// SetDesignFile("cpu", "rev2.txt"), "cpu" gives "rev2.txt", while "alu" falls through to
// "alu.design".
CString SSession::DesignFileOf(const char *designName) const {
    if (designName && !m_strDesignFile.IsEmpty() && m_strDesignName == designName)
        return m_strDesignFile;
    return CString(designName) + ".design";
}

int CTlkDarvelInt::IsRQSynchronized(SSession *session) {
    Journal(Call("CTlkDarvelInt::IsRQSynchronized", {session ? session->GetPath() : nullptr}));
    return session && session->IsSynchronized() ? 1 : 0;
}

// ---- the constraint interface ----

CTlkCmsInt::CTlkCmsInt() : m_pImpl(new Impl) {}
CTlkCmsInt::~CTlkCmsInt() {
    delete m_pImpl;
}

// Returns 1 when the set in force is the one asked for, including the empty set for a null or
// empty name. On 0 the constraints loaded earlier stay in force.
int CTlkCmsInt::LoadCns(const char *cnsFile) {
    Journal(Call("CTlkCmsInt::LoadCns", {cnsFile}));
    if (!cnsFile || !*cnsFile) {  // no constraints for this run, nor those of an earlier one
        m_pImpl->constraints.Clear();
        return 1;
    }
    try {
        // Parsing goes into a local object that is swapped in only after success, so a file that
        // fails halfway cannot leave a mixture of old and new constraints.
        CCmsConstraints read;
        CStringList messages;
        std::string sys = ResolvePath(cnsFile), given = cnsFile;
        if (!CmsReadConstraintFile(sys.c_str(), read, messages)) {
            // The messages name the file as the system saw it (escaped);
            // show it as given.
            const std::string shownSys = hosttext::Escaped(sys),
                              shownGiven = hosttext::Escaped(given);
            for (POSITION pos = messages.GetHeadPosition(); pos;) {
                std::string m = (const char *)messages.GetNext(pos);
                // Only a message that begins with the escaped system path is rewritten; its tail
                // is kept. Others are reported as they came.
                if (m.compare(0, shownSys.size(), shownSys) == 0)
                    m = shownGiven + m.substr(shownSys.size());
                Report(nullptr, m);
            }
            return 0;
        }
        m_pImpl->constraints.Swap(read);
        return 1;
    } catch (const std::bad_alloc &) {
        Report(nullptr, std::string(cnsFile) + ": out of memory while reading the constraints");
        return 0;
    }
}

// The flag only goes from on to off here; LoadCns does not touch it, so loading another file does
// not turn it on again.
void CTlkCmsInt::SetCnsNoBackAnno() {
    Journal(Call("CTlkCmsInt::SetCnsNoBackAnno", {}));
    m_pImpl->backAnno = false;
}

bool CTlkCmsInt::IsBackAnnoOn() const {
    return m_pImpl->backAnno;
}

namespace tlk {

namespace {
// The bits of a net with that rule set.
uint32_t RuleSetNumber(const char *name) {
    ProcessState &state = State();
    // Growing the list first means the push_back below needs no allocation. If memory runs out, it
    // does so before the map holds a number that has no list entry.
    state.ruleSets.reserve(state.ruleSets.size() + 1);  // so that the lists stay alike
    auto found =
        state.ruleSetNumbers.emplace(name ? name : "", (uint32_t)state.ruleSets.size() + 1);
    if (found.second) state.ruleSets.push_back(found.first->first.c_str());
    return found.first->second;
}
}  // namespace

// Assignments are applied in order, so the last one for a net wins. Nets without an assignment
// keep the bits they had.
void ApplyConstraints(Board &board, const CCmsConstraints &constraints) {
    for (int i = 0; i < constraints.GetAssignmentCount(); ++i) {
        const char *net = constraints.GetAssignedNet(i);
        CCmsConsSetInst *set = constraints.GetAssignedRuleSet(i);
        Net *found = net ? board.FindNet(net) : nullptr;
        if (found && set)  // nets not on the board are left out
            found->bits = RuleSetNumber((const char *)set->GetName());
    }
}

// Reverses RuleSetNumber: bits of 2 read index 1. Null is the answer for a null object, an object
// that is not a net, and a net with no rule set.
const char *NetRuleSet(kbObj net) {
    if (!net || net->kind != KB_KIND_NET || net->bits == 0) return nullptr;
    return State().ruleSets[net->bits - 1];
}

}  // namespace tlk

// ---- views ----

namespace {
// Declared ahead because Init calls it before its definition below.
int InitView(ToolkitView *view, const char *designName, const char *designPath,
             const char *initArg);
}

ToolkitView::ToolkitView() : m_pConsoleMsgFunc(nullptr), m_pImpl(new Impl) {
    Journal(Call("ToolkitView::ToolkitView", {}));
}

ToolkitView::~ToolkitView() {
    Journal(Call("ToolkitView::~ToolkitView", {}));
    delete m_pImpl;
}

int ToolkitView::Init(const char *designName, const char *designPath, const char *initArg) {
    Journal(Call("ToolkitView::Init", {designName, designPath, initArg}));
    try {
        return InitView(this, designName, designPath, initArg);
    } catch (const std::bad_alloc &) {
        Report(this, "cannot initialise the view: out of memory");
        return 0;
    }
}

namespace {

// The configuration is built apart from the view and moved in at the end. A missing name, an
// unreadable file or a rejected configuration returns 0 before anything in the view has changed.
int InitView(ToolkitView *view, const char *designName, const char *designPath,
             const char *initArg) {
    ToolkitView::Impl *impl = view->m_pImpl;
    if (!designName || !*designName) {
        Report(view, "cannot initialise the view: no design name");
        return 0;
    }
    std::unique_ptr<kbCfgInfoST> cfg(new kbCfgInfoST);
    cfg->SetDefaults();
    cfg->view = view;
    cfg->designPath = designPath ? designPath : "";
    // Without an init file the defaults set above stand as they are.
    if (initArg && *initArg) {
        std::string text, error;
        if (!ReadWholeFile(initArg, text, error)) {
            Report(view, hosttext::Report(initArg, 0, "cannot read the file: " + error));
            return 0;
        }
        if (!ReadConfig(view, *cfg, text, initArg)) return 0;
    }
    impl->cfg = std::move(cfg);
    impl->designName = designName;
    impl->designPath = designPath;
    impl->initialised = true;
    return 1;
}

int ReadDesignOf(ToolkitView *view, CTlkCmsInt *cms, SSession *session);

}  // namespace

bool ToolkitView::CreateBoard(const char *designName) {
    Journal(Call("ToolkitView::CreateBoard", {designName}));
    try {
        // The new board is complete before it replaces the old one, so running out of memory
        // leaves the view's earlier board in place.
        std::unique_ptr<Board> board(new Board);
        board->name = board->arena.Dup(designName);
        m_pImpl->board = std::move(board);
        return true;
    } catch (const std::bad_alloc &) {
        Report(this, "cannot create the board: out of memory");
        return false;
    }
}

int ToolkitView::TranslateNames() {
    Journal(Call("ToolkitView::TranslateNames", {}));
    // The names of a board read from a design file are final already.
    return m_pImpl->board ? 1 : 0;
}

// The design name and path, the back-annotation mode and the error file name survive; only the
// board, the configuration and the initialised mark go.
void ToolkitView::Unload() {
    Journal(Call("ToolkitView::Unload", {}));
    m_pImpl->board.reset();
    m_pImpl->cfg.reset();
    m_pImpl->initialised = false;
}

void ToolkitView::SetBackAnnoMode(int mode) {
    // The temporary from to_string lives until the end of this statement, long enough for the
    // journal call to read its characters.
    Journal(Call("ToolkitView::SetBackAnnoMode", {std::to_string(mode).c_str()}));
    m_pImpl->backAnnoMode = mode;
}

void ToolkitView::ChangeErrDefFnmeOver(CString errorFileName) {
    Journal(Call("ToolkitView::ChangeErrDefFnmeOver", {errorFileName}));
    m_pImpl->errorFile = (const char *)errorFileName;
}

// The view keeps ownership. The pointer dies when CreateBoard or a design read replaces the board,
// when a read fails, and on Unload.
kbObj ToolkitView::GetBoardID() {
    Journal(Call("ToolkitView::GetBoardID", {}));
    return m_pImpl->board.get();
}

kbCfgInfoST *ToolkitView::GetCfgID() {
    Journal(Call("ToolkitView::GetCfgID", {}));
    return m_pImpl->cfg.get();
}

// Points into the view's own string, so a later Init or the view's destruction can invalidate it.
const char *ToolkitView::GetDesignName() {
    Journal(Call("ToolkitView::GetDesignName", {}));
    return m_pImpl->designName.c_str();
}

CString ToolkitView::GetDesignPath() {
    Journal(Call("ToolkitView::GetDesignPath", {}));
    return m_pImpl->designPath;
}

// ---- the converter ----

int Darvel2ToolkitConverter::Darvel2ToolkitNew(ToolkitView *view, CTlkCmsInt *cms,
                                               SSession *session) {
    Journal(Call("Darvel2ToolkitConverter::Darvel2ToolkitNew",
                 {session ? session->GetPath() : nullptr}));
    if (!view) return 0;
    try {
        return ReadDesignOf(view, cms, session);
    } catch (const std::bad_alloc &) {
        // Leaves the same state as any other failed read: no board in the view.
        view->m_pImpl->board.reset();
        Report(view, "cannot read the design " + view->m_pImpl->designName + ": out of memory");
        return 0;
    }
}

namespace {

// Needs Init, then CreateBoard, to have run. The three checks up front leave the view's board
// alone; once loading starts, the outcome is either a new board or none.
int ReadDesignOf(ToolkitView *view, CTlkCmsInt *cms, SSession *session) {
    if (!session) {
        Report(view, "cannot read the design: no design-database session");
        return 0;
    }
    const std::string &name = view->m_pImpl->designName;
    if (name.empty()) {
        Report(view, "cannot read the design: the view has no design name (Init first)");
        return 0;
    }
    // The existing board serves only as proof that CreateBoard ran; the board read below replaces
    // it whole.
    if (!view->m_pImpl->board) {
        Report(view,
               "cannot read the design " + name + ": the view has no board (CreateBoard first)");
        return 0;
    }
    std::string dir = SysPath(session->GetPath());
    std::string file = SysPath(static_cast<const char *>(session->DesignFileOf(name.c_str())));
    // An absolute file name ignores the session directory. Otherwise "/work" and "cpu.design" join
    // to "/work/cpu.design", and "/work/" gets no second slash.
    std::string path =
        dir.empty() || file[0] == '/' ? file : dir + (dir.back() == '/' ? "" : "/") + file;
    FileText text;
    std::string error;
    std::unique_ptr<Board> board;
    // The text itself, not the file name, decides between the KiCad netlist reader and the design
    // reader. A failed load leaves board null and so shares the exit below.
    if (!text.Load(path, error))
        Report(view, hosttext::Report(path, 0, "cannot read the file: " + error));
    else if (IsKicadNetlist(text.Text())) board = ReadKicadNetlist(view, text.Text(), path, name);
    else board = ReadDesign(view, text.Text(), path, &text);
    if (!board) {
        view->m_pImpl->board.reset();  // a design that cannot be read builds no board
        return 0;
    }
    // Done while the board is still local, so the view never holds a board with only part of its
    // rule sets.
    if (cms) ApplyConstraints(*board, cms->m_pImpl->constraints);
    view->m_pImpl->board = std::move(board);
    return 1;
}

}  // namespace

// Applies the constraints to a board already in the view. The session is only journalled, and a
// missing view, board or constraint interface gives 0 without a report.
int Darvel2ToolkitConverter::Constraints2Toolkit(ToolkitView *view, SSession *session,
                                                 CTlkCmsInt *cms) {
    Journal(Call("Darvel2ToolkitConverter::Constraints2Toolkit",
                 {session ? session->GetPath() : nullptr}));
    if (!view || !view->m_pImpl->board || !cms) return 0;
    try {
        ApplyConstraints(*view->m_pImpl->board, cms->m_pImpl->constraints);
        return 1;
    } catch (const std::bad_alloc &) {
        // Nets handled before memory ran out keep their new rule sets; nothing is rolled back.
        Report(view, "cannot apply the constraints: out of memory");
        return 0;
    }
}
