// Journal of the calls the toolkit received, so that tests can check a
// caller's order of calls.
#pragma once

#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace tlk {

// The calls recorded since the last JournalClear, oldest first (at most the
// last 100000). An entry is the call's name as in toolkit.h, methods as
// "Class::Method", then its arguments in parentheses, separated by commas
// without blanks: texts as they are ("(null)" for a null text), kinds and
// modes in decimal. Objects, streams and out-pointers are not shown; a session
// is shown as its directory. The entries:
//
//   ToolkitView::ToolkitView()                 ToolkitView::~ToolkitView()
//   ToolkitView::Init(NAME,PATH,INITARG)       ToolkitView::CreateBoard(NAME)
//   ToolkitView::TranslateNames()              ToolkitView::Unload()
//   ToolkitView::SetBackAnnoMode(MODE)         ToolkitView::ChangeErrDefFnmeOver(FILE)
//   ToolkitView::GetBoardID()                  ToolkitView::GetCfgID()
//   ToolkitView::GetDesignName()               ToolkitView::GetDesignPath()
//   CTlkCmsInt::LoadCns(FILE)                  CTlkCmsInt::SetCnsNoBackAnno()
//   CTlkDarvelInt::IsRQSynchronized(DIR)
//   Darvel2ToolkitConverter::Darvel2ToolkitNew(DIR)
//   Darvel2ToolkitConverter::Constraints2Toolkit(DIR)
//   kbCfgOpenAnyFile(BOARD,PART1,PART2,MODE)
//   kbOpnDirForFiles(DIR)                      kbOpnNoDirForFiles()
//   kbUtlGetSortedObjArray(KIND)               kbUtlFreeArray()
//
// for example "ToolkitView::Init(DEMO,\work\examples,(null))" or
// "kbCfgOpenAnyFile(DEMO,parts,lst,w)". The per-object queries (names,
// attributes, iteration, configuration values) are not journaled, nor are the
// builder's calls.
TLK_API std::vector<std::string> JournalEntries();
TLK_API void JournalClear();

}  // namespace tlk
