// The reader of KiCad's netlist export (the s-expression "(export ...)" file of
// KiCad 5 to 9) as a design: its components, library parts and nets become a
// board. Internal to the toolkit library.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model.h"

namespace tlk {

// True when text is an s-expression file (its first byte other than white
// space is '('), which no native design file can be: such text is read by
// ReadKicadNetlist.
bool IsKicadNetlist(std::string_view text);

// Reads a KiCad netlist into a new board named boardName. Null: the errors
// were reported through the view's channel as "FILE:LINE: message" (fileName
// is the name in the messages) and nothing was built.
std::unique_ptr<Board> ReadKicadNetlist(ToolkitView *view, std::string_view text,
                                        const std::string &fileName, const std::string &boardName);

}  // namespace tlk
