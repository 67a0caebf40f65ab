// The in-memory builder of boards for tests, and the reset of process state.
#include "toolkit/builder.h"
#include "kicad.h"
#include "lines.h"
#include "model.h"
#include "toolkit/control.h"
#include "toolkit/journal.h"

namespace tlk {

namespace {
// The pointer is looked up on each call rather than kept, so a builder follows the view when
// ReadDesignText swaps its board. It is null while the view has no board.
Board *BoardOf(ToolkitView *view) {
    return view->m_pImpl->board.get();
}
}  // namespace

BoardBuilder::BoardBuilder(ToolkitView &view, const char *boardName) : m_pView(&view) {
    ToolkitView::Impl *impl = view.m_pImpl;
    // A configuration already there is left alone, together with the design name and path: on a
    // view initialised as DEMO, building board X names only the board X and the design stays DEMO.
    if (!impl->cfg) {
        impl->cfg.reset(new kbCfgInfoST);
        impl->cfg->SetDefaults();
        impl->cfg->view = &view;
        impl->cfg->designPath = ".";
        impl->designName = boardName ? boardName : "";
        impl->designPath = ".";
        impl->initialised = true;
    }
    // Replacing the board destroys the earlier one, so handles taken from it must not be used
    // afterwards.
    impl->board.reset(new tlk::Board);
    impl->board->name = impl->board->arena.Dup(boardName);
}

kbObj BoardBuilder::Board() const {
    return BoardOf(m_pView);
}

kbObj BoardBuilder::Net(const char *name) {
    tlk::Board *b = BoardOf(m_pView);
    // Null skips the lookup by name, so two calls with null give two separate nets.
    return name ? b->NetNamed(name) : b->NewNet(nullptr);
}

kbObj BoardBuilder::Symbol(const char *tag) {
    return BoardOf(m_pView)->NewSymbol(tag);
}

kbObj BoardBuilder::PinDef(kbObj symbol, const char *name) {
    // The kind is checked because the static_cast below checks nothing; a wrong handle gives null
    // and adds nothing.
    if (!symbol || symbol->kind != KB_KIND_SYMBOL) return nullptr;
    return BoardOf(m_pView)->NewPinDef(static_cast<tlk::Symbol *>(symbol), name);
}

kbObj BoardBuilder::Component(const char *name, const char *devType, const char *grouping) {
    tlk::Board *b = BoardOf(m_pView);
    return b->NewComponent(name, devType, grouping ? b->GroupingNamed(grouping) : nullptr);
}

kbObj BoardBuilder::Pin(kbObj component, const char *name, kbObj net, int signal, int notCon) {
    // A null net is accepted and passed on as null, while a net handle of another kind is refused
    // before any pin is made.
    if (!component || component->kind != KB_KIND_COMPONENT || (net && net->kind != KB_KIND_NET))
        return nullptr;
    return BoardOf(m_pView)->NewPin(static_cast<tlk::Component *>(component), name,
                                    static_cast<tlk::Net *>(net), signal, notCon);
}

kbObj BoardBuilder::Function(kbObj component, kbObj symbol, std::initializer_list<kbObj> pins) {
    if (!component || component->kind != KB_KIND_COMPONENT ||
        (symbol && symbol->kind != KB_KIND_SYMBOL))
        return nullptr;
    tlk::Board *b = BoardOf(m_pView);
    tlk::Function *f = b->NewFunction(static_cast<tlk::Component *>(component),
                                      static_cast<tlk::Symbol *>(symbol));
    // Null handles and handles of other kinds are skipped without shifting the order: {p1, null,
    // p2} gives the function p1, then p2.
    for (kbObj p : pins)
        if (p && p->kind == KB_KIND_PIN) b->AddFunctionPin(f, static_cast<tlk::Pin *>(p));
    return f;
}

void BoardBuilder::Attr(kbObj object, const char *name, const char *value) {
    if (!object || !name || (object->kind != KB_KIND_COMPONENT && object->kind != KB_KIND_PINDEF))
        return;
    BoardOf(m_pView)->SetAttr(*AttrsOf(object), name, value);
}

int ReadDesignText(ToolkitView *view, const char *text, const char *fileName) {
    if (!view || !text || !view->m_pImpl->board) return 0;
    // A std::string must not be built from a null pointer, so a missing file name becomes an empty
    // one.
    std::string name = fileName ? fileName : "";
    // The text is read into a separate board that replaces the view's only on success, so a failed
    // read leaves the old board and its handles valid.
    std::unique_ptr<tlk::Board> board =
        IsKicadNetlist(text) ? ReadKicadNetlist(view, text, name, view->m_pImpl->designName)
                             : ReadDesign(view, text, name);
    if (!board) return 0;
    view->m_pImpl->board = std::move(board);
    return 1;
}

void ResetProcessState() {
    ProcessState &st = State();
    // Removes the staged files and the directories made for them while the state still lists them;
    // it leaves the staging mode on, which is why staged is cleared separately below.
    DiscardOutputs();
    st.dirModeOn = false;
    st.dirMode.clear();
    st.dirModeFiles.clear();
    st.outputOverride.clear();
    st.baseDir.clear();
    st.staged = false;
    st.opened.clear();
    st.defaultConsole = nullptr;
    st.defaultErrorFile.clear();
    st.openCount = 0;
    ClearFaults();
    JournalClear();
}

}  // namespace tlk
