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

const int kTextTokens[] = {51, 59, 32, 23, 30, 26};

bool IsTextToken(int token) {
    for (int t : kTextTokens)
        if (t == token)
            return true;
    return false;
}

}  // namespace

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
    if (!cfg)
        return nullptr;
    if (token == 22)
        return &cfg->width;
    auto it = cfg->texts.find(token);
    if (it == cfg->texts.end())
        return nullptr;
    return const_cast<char *>(it->second.c_str());
}

int kbCfgGetStatFlag(kbCfgInfoST *cfg, int flag) {
    if (!cfg)
        return 0;
    if (flag == 73)
        return cfg->flag73;
    return flag == 74 ? cfg->flag74 : 0;
}

int kbCfgTblIdx(kbCfgInfoST *cfg, int table) {
    return cfg && table == 17 ? cfg->table17 : 0;
}

namespace tlk {

void CfgSetToken(kbCfgInfoST *cfg, int token, const char *text) {
    if (!cfg || !IsTextToken(token))
        return;
    if (text)
        cfg->texts[token] = text;
    else
        cfg->texts.erase(token);
}

void CfgSetWidth(kbCfgInfoST *cfg, int width) {
    if (cfg)
        cfg->width = width;
}

void CfgSetFlag(kbCfgInfoST *cfg, int flag, int on) {
    if (!cfg)
        return;
    if (flag == 73)
        cfg->flag73 = on;
    else if (flag == 74)
        cfg->flag74 = on;
}

void CfgSetTable(kbCfgInfoST *cfg, int table, int index) {
    if (cfg && table == 17)
        cfg->table17 = index;
}

void CfgSetOutputDir(kbCfgInfoST *cfg, const char *dir) {
    if (cfg)
        cfg->outputDir = dir ? dir : "";
}

// ---- the reader ----

bool ReadConfig(ToolkitView *view, kbCfgInfoST &cfg, std::string_view text, const std::string &fileName) {
    kbCfgInfoST next = cfg;
    Diagnostics diag(fileName);
    Fields fields;
    std::string error;
    size_t tokenLine[100] = {0};   // the line that set each token, for the clash check
    LineReader lines(text);
    std::string_view line;
    while (lines.Next(line)) {
        size_t ln = lines.LineNumber();
        if (!SplitLine(line, fields, error)) {
            diag.Add(ln, error);
            continue;
        }
        if (fields.empty())
            continue;
        const std::string_view stmt = fields[0].text;
        auto expect = [&](size_t n, const char *form) {
            if (fields.size() < n) {
                diag.Add(ln, std::string("missing field in \"") + form + "\"");
                return false;
            }
            if (fields.size() > n) {
                diag.Add(ln, "unexpected field " + Quote(fields[n].text) + " after \"" + form + "\"");
                return false;
            }
            return true;
        };
        int number = 0;
        if (stmt == "output" && !fields[0].quoted) {
            if (!expect(2, "output DIR"))
                continue;
            if (fields[1].text.empty()) {
                diag.Add(ln, "empty output directory");
                continue;
            }
            next.outputDir = fields[1].text;
        } else if (stmt == "token" && !fields[0].quoted) {
            if (!expect(3, "token NUMBER VALUE"))
                continue;
            if (!ParseInt(fields[1].text, number) || (number != 22 && !IsTextToken(number))) {
                diag.Add(ln, "unknown token " + Quote(fields[1].text) + " (tokens are 51, 59, 32, 23, 30, 26 and 22)");
                continue;
            }
            if (number == 22) {
                int width;
                if (!ParseInt(fields[2].text, width)) {
                    diag.Add(ln, "token 22 (the line width) needs a whole number, not " + Quote(fields[2].text));
                    continue;
                }
                next.width = width;
            } else {
                if (fields[2].text.empty()) {
                    diag.Add(ln, "empty value of token " + std::to_string(number) + " (a part of a file name)");
                    continue;
                }
                next.texts[number] = fields[2].text;
            }
            tokenLine[number] = ln;
        } else if (stmt == "flag" && !fields[0].quoted) {
            if (!expect(3, "flag NUMBER on|off"))
                continue;
            if (!ParseInt(fields[1].text, number) || (number != 73 && number != 74)) {
                diag.Add(ln, "unknown flag " + Quote(fields[1].text) + " (flags are 73 and 74)");
                continue;
            }
            int on;
            if (fields[2].text == "on")
                on = 1;
            else if (fields[2].text == "off")
                on = 0;
            else {
                diag.Add(ln, "flag " + std::to_string(number) + " is on or off, not " + Quote(fields[2].text));
                continue;
            }
            (number == 73 ? next.flag73 : next.flag74) = on;
            tokenLine[number] = ln;
        } else if (stmt == "table" && !fields[0].quoted) {
            if (!expect(3, "table NUMBER INDEX"))
                continue;
            if (!ParseInt(fields[1].text, number) || number != 17) {
                diag.Add(ln, "unknown table " + Quote(fields[1].text) + " (the table is 17)");
                continue;
            }
            int index;
            if (!ParseInt(fields[2].text, index) || index < 0) {
                diag.Add(ln, "table 17 needs an index of 0 or more, not " + Quote(fields[2].text));
                continue;
            }
            next.table17 = index;
        } else {
            diag.Add(ln, "unknown statement " + Quote(stmt) + " (expected output, token, flag or table)");
        }
    }

    // Two outputs of one run must not share a file.
    if (diag.Empty()) {
        struct Output { const char *what; int t1, t2; };
        std::vector<Output> outs = {{"part list", 51, 59}, {"net list", 32, 23}};
        auto text = [&](int t) -> std::string {
            auto it = next.texts.find(t);
            return it == next.texts.end() ? std::string() : it->second;
        };
        if (next.flag73 && next.flag74)
            outs.push_back({"device file", 30, 26});
        for (size_t i = 0; i < outs.size(); ++i) {
            for (size_t j = i + 1; j < outs.size(); ++j) {
                const Output &a = outs[i], &b = outs[j];
                if (text(a.t1) != text(b.t1) || text(a.t2) != text(b.t2))
                    continue;
                size_t ln = std::max(std::max(tokenLine[a.t1], tokenLine[a.t2]),
                                  std::max(tokenLine[b.t1], tokenLine[b.t2]));
                if (next.flag73 && next.flag74 && b.t1 == 30)
                    ln = std::max(ln, std::max(tokenLine[73], tokenLine[74]));
                diag.Add(ln, std::string("the ") + a.what + " and the " + b.what + " would be the same file " +
                                 text(a.t1) + "." + text(a.t2));
            }
        }
    }
    if (!diag.Empty()) {
        diag.ReportTo(view);
        return false;
    }
    cfg = std::move(next);
    return true;
}

int ReadConfigText(ToolkitView *view, const char *text, const char *fileName) {
    if (!view || !view->m_pImpl->cfg || !text)
        return 0;
    return ReadConfig(view, *view->m_pImpl->cfg, text, fileName ? fileName : "") ? 1 : 0;
}

}  // namespace tlk
