// The netlist writer: the part list, the device records and the net list of
// a toolkit board, each written in one pass over an array sorted once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/toolkit.h"

// Result codes of WriteNetlist.
enum {
    kNetlistFailed = 0,  // an output not opened or not written, or no object array
    kNetlistComplete = 1,
    kNetlistDeviceFileFailed = 3  // a separate device file could not be opened
};

// Writes the three outputs of board with the configuration cfg; returns one
// of the codes above. Every output opened is closed before it returns; files
// written before a failure stay as far as they got.
int WriteNetlist(kbCfgInfoST *cfg, kbObj board);

// qsort comparisons of two elements of a component or pin array: components
// by device type, grouping name, name; pins by net name, component name, pin
// name; each key by kbUtlStrCmp.
int CompareComponents(const void *a, const void *b);
int ComparePins(const void *a, const void *b);

// The line-wrapping rule of every list line. The width is one more than the
// characters on the line; a further entry stays on the line while the width
// grown by the entry and its comma stays below the limit.
class WrapLine {
public:
    explicit WrapLine(int limit) : m_limit(limit) {}

    // A line begins with lineChars characters: its head and first entry.
    void Begin(size_t lineChars) { m_width = static_cast<int64_t>(lineChars) + 1; }

    // The separator to write before a further entry of entryChars characters:
    // "," on the same line, or ",\n " to start a continuation line.
    const char *Separator(size_t entryChars) {
        const int64_t n = static_cast<int64_t>(entryChars);
        m_width += n + 1;
        if (m_width < m_limit) return ",";
        m_width = n + 2;
        return ",\n ";
    }

    int64_t Width() const { return m_width; }

private:
    int64_t m_limit;
    int64_t m_width = 0;  // 64 bits: a long line of many entries cannot overflow it
};
