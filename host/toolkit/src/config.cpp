// The board configuration: its values and its reader. The output files that
// the toolkit opens for a configuration are in outputs.cpp.
#include <cstdlib>
#include <cstring>
#include <new>

#include "lines.h"
#include "model.h"
#include "toolkit/builder.h"
#include "toolkit/control.h"

using namespace tlk;

namespace {

// These tokens hold strings; token 22, the width, is a number kept outside this list. They come in
// pairs that form a file name, such as 51 and 59, which CheckClashes compares.
const int kTextTokens[] = {51, 59, 32, 23, 30, 26};

bool IsTextToken(int token) {
    for (int t : kTextTokens)
        if (t == token) return true;
    return false;
}

}  // namespace

// The map is cleared first so that a token set earlier cannot survive. The pairs then give
// parts.lst, nets.lst and devices.lst, three different names, so the defaults pass CheckClashes.
void kbCfgInfoST::SetDefaults() {
    texts.clear();
    texts[51] = "parts";
    texts[59] = "lst";
    texts[32] = "nets";
    texts[23] = "lst";
    texts[30] = "devices";
    texts[26] = "lst";
    width = 80;
    flag73 = 1;
    flag74 = 1;
    table17 = 0;
    outputDir.clear();
}

// ---- values ----

void *kbCfgObtainTokVal(kbCfgInfoST *cfg, int token) {
    // What the result points to depends on the token: an int for 22, a zero-ended string for the
    // others. It points into cfg, so a later change of that token can leave a string pointer
    // dangling, and the caller must not write through it. An unset or unknown token gives null.
    if (!cfg) return nullptr;
    if (token == 22) return &cfg->width;
    auto it = cfg->texts.find(token);
    if (it == cfg->texts.end()) return nullptr;
    return const_cast<char *>(it->second.c_str());
}

// An unknown flag or a null cfg reads as 0, the same as a flag that is off.
int kbCfgGetStatFlag(kbCfgInfoST *cfg, int flag) {
    if (!cfg) return 0;
    if (flag == 73) return cfg->flag73;
    return flag == 74 ? cfg->flag74 : 0;
}

int kbCfgTblIdx(kbCfgInfoST *cfg, int table) {
    return cfg && table == 17 ? cfg->table17 : 0;
}

namespace tlk {

void CfgSetToken(kbCfgInfoST *cfg, int token, const char *text) {
    // Token 22 is ignored here, since its value is not text; CfgSetWidth sets it. A null text
    // unsets the token, so that kbCfgObtainTokVal gives null for it, while an empty text stays a
    // set value.
    if (!cfg || !IsTextToken(token)) return;
    if (text) cfg->texts[token] = text;
    else cfg->texts.erase(token);
}

void CfgSetWidth(kbCfgInfoST *cfg, int width) {
    if (cfg) cfg->width = width;
}

void CfgSetFlag(kbCfgInfoST *cfg, int flag, int on) {
    if (!cfg) return;
    if (flag == 73) cfg->flag73 = on;
    else if (flag == 74) cfg->flag74 = on;
}

void CfgSetTable(kbCfgInfoST *cfg, int table, int index) {
    if (cfg && table == 17) cfg->table17 = index;
}

void CfgSetOutputDir(kbCfgInfoST *cfg, const char *dir) {
    if (cfg) cfg->outputDir = dir ? dir : "";
}

}  // namespace tlk

// ---- the reader ----

namespace {

using hosttext::Line;

// The reader of one configuration text: a table of its statements over the
// settings read so far (a copy, taken only when the whole text is good).
class ConfigReader {
public:
    // Starting from a copy of cfg means that a text changes only the settings it names; the others
    // keep their earlier values.
    ConfigReader(const kbCfgInfoST &cfg, const std::string &fileName)
        : m_next(cfg), m_diag(fileName) {}
    // True: cfg holds the settings of text.
    bool Read(ToolkitView *view, kbCfgInfoST &cfg, std::string_view text);

private:
    static const hosttext::Statement<ConfigReader> kStatements[];

    void OutputLine(const Line &l);
    void TokenLine(const Line &l);
    void FlagLine(const Line &l);
    void TableLine(const Line &l);
    void UnknownLine(const Line &l);
    bool Fits(const Line &l) { return hosttext::FitsForm(l, m_diag.Store(), false); }
    // Two outputs of one run must not share a file.
    void CheckClashes();

    kbCfgInfoST m_next;
    Diagnostics m_diag;
    // Indexed by token or flag number, which do not overlap and stay below 100. A 0 means that
    // this text did not set the value.
    size_t m_tokenLine[100] = {0};  // the line that set each token, for the clash check
};

// The field counts include the keyword, so "output DIR" has 2. The row without a keyword takes
// whatever the rows above it do not match and has to stay last.
const hosttext::Statement<ConfigReader> ConfigReader::kStatements[] = {
    {{"output", 2, 2, "output DIR"}, &ConfigReader::OutputLine},
    {{"token", 3, 3, "token NUMBER VALUE"}, &ConfigReader::TokenLine},
    {{"flag", 3, 3, "flag NUMBER on|off"}, &ConfigReader::FlagLine},
    {{"table", 3, 3, "table NUMBER INDEX"}, &ConfigReader::TableLine},
    {{nullptr, 0, hosttext::kAnyCount, nullptr}, &ConfigReader::UnknownLine},
};

void ConfigReader::OutputLine(const Line &l) {
    if (!Fits(l)) return;
    // A statement can replace the directory but not clear it.
    if (l.fields[1].text.empty()) {
        m_diag.Add(l.number, "empty output directory");
        return;
    }
    m_next.outputDir = l.fields[1].text;
}

void ConfigReader::TokenLine(const Line &l) {
    if (!Fits(l)) return;
    const Fields &fields = l.fields;
    int number = 0;
    // Past this check the number is one of the seven known tokens, which also keeps the index into
    // m_tokenLine within its bounds.
    if (!ParseInt(fields[1].text, number) || (number != 22 && !IsTextToken(number))) {
        m_diag.Add(l.number, "unknown token " + Quote(fields[1].text) +
                                 " (tokens are 51, 59, 32, 23, 30, 26 and 22)");
        return;
    }
    if (number == 22) {
        int width;
        if (!ParseInt(fields[2].text, width)) {
            m_diag.Add(l.number, "token 22 (the line width) needs a whole number, not " +
                                     Quote(fields[2].text));
            return;
        }
        m_next.width = width;
    } else {
        if (fields[2].text.empty()) {
            m_diag.Add(l.number, "empty value of token " + std::to_string(number) +
                                     " (a part of a file name)");
            return;
        }
        m_next.texts[number] = fields[2].text;
    }
    // A repeated token overwrites both value and line, so the last good statement counts.
    m_tokenLine[number] = l.number;
}

void ConfigReader::FlagLine(const Line &l) {
    if (!Fits(l)) return;
    const Fields &fields = l.fields;
    int number = 0;
    if (!ParseInt(fields[1].text, number) || (number != 73 && number != 74)) {
        m_diag.Add(l.number, "unknown flag " + Quote(fields[1].text) + " (flags are 73 and 74)");
        return;
    }
    int on;
    if (fields[2].text == "on") {
        on = 1;
    } else if (fields[2].text == "off") {
        on = 0;
    } else {
        m_diag.Add(l.number, "flag " + std::to_string(number) + " is on or off, not " +
                                 Quote(fields[2].text));
        return;
    }
    (number == 73 ? m_next.flag73 : m_next.flag74) = on;
    // The line is kept for flags too, because switching the device file on can be what causes a
    // clash.
    m_tokenLine[number] = l.number;
}

void ConfigReader::TableLine(const Line &l) {
    if (!Fits(l)) return;
    const Fields &fields = l.fields;
    int number = 0, index = 0;
    if (!ParseInt(fields[1].text, number) || number != 17) {
        m_diag.Add(l.number, "unknown table " + Quote(fields[1].text) + " (the table is 17)");
        return;
    }
    if (!ParseInt(fields[2].text, index) || index < 0) {
        m_diag.Add(l.number, "table 17 needs an index of 0 or more, not " + Quote(fields[2].text));
        return;
    }
    m_next.table17 = index;
}

void ConfigReader::UnknownLine(const Line &l) {
    m_diag.Add(l.number, "unknown statement " + Quote(l.fields[0].text) + " (expected " +
                             KeywordList(kStatements) + ")");
}

void ConfigReader::CheckClashes() {
    struct Output {
        const char *what;
        int t1, t2;
    };
    std::vector<Output> outs = {{"part list", 51, 59}, {"net list", 32, 23}};
    // An unset token counts as empty text here.
    auto text = [&](int t) -> std::string {
        auto it = m_next.texts.find(t);
        return it == m_next.texts.end() ? std::string() : it->second;
    };
    // The device file takes part only when both flags are on; otherwise its name may equal another
    // output's.
    const bool deviceFile = m_next.flag73 && m_next.flag74;
    if (deviceFile) outs.push_back({"device file", 30, 26});
    const size_t *at = m_tokenLine;
    for (size_t i = 0; i < outs.size(); ++i) {
        for (size_t j = i + 1; j < outs.size(); ++j) {
            const Output &a = outs[i], &b = outs[j];
            if (text(a.t1) != text(b.t1) || text(a.t2) != text(b.t2)) continue;
            size_t ln = std::max(std::max(at[a.t1], at[a.t2]), std::max(at[b.t1], at[b.t2]));
            if (deviceFile && b.t1 == 30) ln = std::max(ln, std::max(at[73], at[74]));
            m_diag.Add(ln, std::string("the ") + a.what + " and the " + b.what +
                               " would be the same file " + Shown(text(a.t1) + "." + text(a.t2)));
        }
    }
}

bool ConfigReader::Read(ToolkitView *view, kbCfgInfoST &cfg, std::string_view text) {
    // Reading goes on after a bad statement, so one run reports the errors of the whole text.
    hosttext::StatementLines lines(text, m_diag.Store());
    while (lines.Next()) hosttext::Dispatch(*this, kStatements, lines);
    // After an error m_next lacks the refused values, and a clash found in it could be misleading.
    if (m_diag.Empty()) CheckClashes();
    if (!m_diag.Empty()) {
        m_diag.ReportTo(view);
        return false;
    }
    // The move empties m_next, so a reader serves for one Read. Until here cfg is untouched, and a
    // failed text leaves the old settings in force.
    cfg = std::move(m_next);
    return true;
}

}  // namespace

namespace tlk {

bool ReadConfig(ToolkitView *view, kbCfgInfoST &cfg, std::string_view text,
                const std::string &fileName) {
    ConfigReader reader(cfg, fileName);
    return reader.Read(view, cfg, text);
}

// A result of 0 means either a missing argument, which is not reported here, or a text with
// errors, which Read has reported to the view.
int ReadConfigText(ToolkitView *view, const char *text, const char *fileName) {
    if (!view || !view->m_pImpl->cfg || !text) return 0;
    return ReadConfig(view, *view->m_pImpl->cfg, text, fileName ? fileName : "") ? 1 : 0;
}

}  // namespace tlk
