// In-memory construction of boards and configurations for tests, and fault
// injection into the toolkit's file and array calls. Nothing here is journaled.
#pragma once

#include <initializer_list>

#include "toolkit/toolkit.h"

namespace tlk {

// Builds a board inside a view. When the view has no configuration yet it is
// given the built-in defaults (as Init with no initArg, design path "."); the
// view's board is replaced by a new empty board named boardName (null: a board
// without name). The view owns everything built; the builder only points into
// it and must not outlive the view's board. The builder checks nothing that
// the design reader refuses (duplicate names, separators): tests may build any
// board the model can hold.
class TLK_API BoardBuilder {
public:
    BoardBuilder(ToolkitView &view, const char *boardName);

    kbObj Board() const;
    // The net named name, made on first use; null: a new net without name.
    kbObj Net(const char *name);
    // A new symbol with the tag (null: without tag).
    kbObj Symbol(const char *tag);
    // A new pin definition at the end of the symbol's list (null name: without name).
    kbObj PinDef(kbObj symbol, const char *name);
    // A new component at the end of the board's list; null texts are absent
    // (no name, no device type, no grouping object).
    kbObj Component(const char *name, const char *devType, const char *grouping);
    // A new pin at the end of the component's list (and of the board's and the
    // net's). signal and notCon are what kpbIsSignal and kpbIsNotCon return,
    // so a test can give values other than 0 and 1.
    kbObj Pin(kbObj component, const char *name, kbObj net, int signal = 0, int notCon = 0);
    // A new function at the end of the component's list, on symbol (null: a
    // function without symbol), with the pins in the order given.
    kbObj Function(kbObj component, kbObj symbol, std::initializer_list<kbObj> pins);
    // Sets an attribute of a component (kind 3) or pin definition (kind 17
    // attributes); a null value removes it.
    void Attr(kbObj object, const char *name, const char *value);

private:
    ToolkitView *m_pView;
};

// ---- configuration in memory ----
// The text tokens 51, 59, 32, 23, 30, 26 (null: the token has no value, so
// kbCfgObtainTokVal gives null), the width (token 22), flags 73 and 74,
// table 17, and the output directory (null or empty: the design path).
TLK_API void CfgSetToken(kbCfgInfoST *cfg, int token, const char *text);
TLK_API void CfgSetWidth(kbCfgInfoST *cfg, int width);
TLK_API void CfgSetFlag(kbCfgInfoST *cfg, int flag, int on);
TLK_API void CfgSetTable(kbCfgInfoST *cfg, int table, int index);
TLK_API void CfgSetOutputDir(kbCfgInfoST *cfg, const char *dir);

// ---- the readers on texts ----
// As the file readers, on text that stands for the file fileName (used in the
// messages): the design into the view's board (the view needs a board, as
// after CreateBoard), the board configuration into the view's configuration
// (the view needs Init first). Nonzero: read; 0: the errors were reported
// through the view's channel and nothing changed.
TLK_API int ReadDesignText(ToolkitView *view, const char *text, const char *fileName);
TLK_API int ReadConfigText(ToolkitView *view, const char *text, const char *fileName);

// The rule set assigned to a net by the loaded constraints; null: none.
TLK_API const char *NetRuleSet(kbObj net);

// ---- fault injection ----
// kbCfgOpenAnyFile fails (as an open error, reported) for the name parts
// given; a null part matches every part.
TLK_API void FailOpen(const char *part1, const char *part2);
// kbCfgOpenAnyFile opens path (e.g. "/dev/full") instead of the file for the
// name parts given, with the caller's mode.
TLK_API void RedirectOpen(const char *part1, const char *part2, const char *path);
// kbUtlGetSortedObjArray fails for the kind.
TLK_API void FailSortedArray(int kind);
TLK_API void ClearFaults();

// Back to the state of a fresh process: no faults, directory mode off, the
// settings of control.h cleared, the journal empty.
TLK_API void ResetProcessState();

}  // namespace tlk
