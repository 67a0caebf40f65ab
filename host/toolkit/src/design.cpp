// The reader of design files: one statement a line (design, symbol, pindef,
// component, pin, function), read into a new board that exists only when the
// whole file is good.
#include <cerrno>
#include <cstring>
#ifdef __GLIBC__
#  include <malloc.h>
#endif

#include "lines.h"
#include "model.h"
#include "sysfile.h"

namespace tlk {

namespace {
const size_t kTrimFrom = 1u << 20;  // bytes of design text
}

// ---- the file's text ----

FileText::~FileText() {
    if (m_map) sys::UnmapPages(m_map, m_mapSize);
}

bool FileText::Load(const std::string &path, std::string &error) {
    // A regular file is read into pages of its own; anything else, or any
    // surprise on the way (a file that grows meanwhile), is read by
    // ReadWholeFile, which gives the same text and the same reasons.
    const std::string sysPath = ResolvePath(path);
    int fd = sysPath.empty() ? -1 : sys::OpenFile(sysPath, sys::Open::kRead);
    if (fd >= 0) {
        unsigned long long fileSize = 0;
        char *map = nullptr;
        size_t size = 0, got = 0;
        bool whole = false;
        if (sys::RegularFileSize(fd, &fileSize) && fileSize > 0 && fileSize < ((size_t)-1 >> 1)) {
            size = (size_t)fileSize;
            map = sys::MapPages(size);
        }
        if (map) {
            for (;;) {
                long n = sys::Read(fd, map + got, size - got);
                if (n <= 0) {
                    whole = n == 0;  // shorter than it was: the text is what there is
                    break;
                }
                got += (size_t)n;
                if (got == size) {
                    char probe;
                    whole = sys::Read(fd, &probe, 1) == 0;
                    break;
                }
            }
        }
        sys::Close(fd);
        if (whole) {
            m_map = m_released = map;
            m_mapSize = size;
            m_text = std::string_view(map, got);
            return true;
        }
        if (map) sys::UnmapPages(map, size);
    }
    if (!ReadWholeFile(path, m_copy, error)) return false;
    m_text = m_copy;
    return true;
}

void FileText::ReleaseBefore(const char *upTo) {
    if (!Due(upTo)) return;
    char *end = m_map + (size_t)(upTo - m_map) / kPage * kPage;
    sys::ReleasePages(m_released, (size_t)(end - m_released));  // a hint: failing, the pages stay
    m_released = end;
}

namespace {

using hosttext::FieldCount;
using hosttext::Line;
using hosttext::StatementLines;

class DesignReader {
public:
    DesignReader(const std::string &fileName, FileText *source)
        : m_diag(fileName), m_board(new Board), m_source(source) {}

    std::unique_ptr<Board> Read(ToolkitView *view, std::string_view text);

private:
    struct PendingPin {         // a pin a function names, found when its component ends
        size_t function;        // in m_functions
        std::string_view name;  // into the text, or a copy in the board
        size_t line;
    };
    struct PendingSymbol {  // a symbol a function names, found at the end
        Function *function;
        std::string_view tag;
        size_t line;
    };

    static const hosttext::Statement<DesignReader> kStatements[];

    // The statements, one handler each, and the row of any other first field.
    void DesignLine(const Line &l);
    void SymbolLine(const Line &l);
    void PinDefLine(const Line &l);
    void ComponentLine(const Line &l);
    void PinLine(const Line &l);
    void FunctionLine(const Line &l);
    void UnknownLine(const Line &l);
    // Every statement but design: the design statement must have come first.
    void AfterDesign(const Line &l);
    bool Fits(const Line &l) { return hosttext::FitsForm(l, m_diag.Store(), true); }
    // A name that must be present: not "-", not empty, without separators.
    bool Name(size_t ln, const Field &f, const char *what);
    // A text that may be absent ("-"): false when it is bad; absent: text null.
    bool Optional(size_t ln, const Field &f, const char *what, OptText &text);
    bool Attributes(const Line &l, size_t from, Attrs *attrs);
    // The text of a field that must outlive its line.
    std::string_view Keep(const Field &f);
    void EndComponent();
    // Looks up the nets of the pins made so far, in one batch.
    void FlushNets();
    // Ends the component being read, if any; then nothing read before line
    // l is referred to any more, and the text before it is given back.
    void EndBefore(const Line &l);

    Diagnostics m_diag;
    std::unique_ptr<Board> m_board;
    FileText *m_source;  // null: the text is the caller's to keep
    size_t m_designLine = 0;
    bool m_sawStatement = false;
    bool m_first = false;              // the line being read holds the first statement
    Symbol *m_symbol = nullptr;        // the owner of pindef lines
    Component *m_component = nullptr;  // the owner of pin and function lines
    NameIndex<size_t> m_componentLine;
    NameIndex<std::pair<Symbol *, size_t>> m_symbols;
    struct ReadPin {            // a pin line of m_component, made into a pin when it ends
        std::string_view name;  // into the text, or a copy in the board
        std::string_view net;
        bool hasNet;
        int signal, notCon;
    };
    std::vector<ReadPin> m_readPins;
    NameIndex<std::pair<size_t, size_t>> m_pins;  // of m_component: index in m_readPins, line
    // Pins whose nets are looked up together: random lookups in the table of
    // nets cost a memory fetch each, which a batch fetches ahead.
    struct NetRef {
        Pin *pin;
        std::string_view net;  // into the text, or a copy in the board
        uint64_t hash;
    };
    static const size_t kNetBatch = 64;
    static const size_t kDropNetIndexFrom = 4096;  // nets
    std::vector<NetRef> m_netRefs;
    std::vector<PendingPin> m_pendingPins;
    std::vector<PendingSymbol> m_pendingSymbols;
    // The pins and functions of m_component, listed when it ends.
    std::vector<kbObj> m_compPins;
    std::vector<kbObj> m_functions;
    std::vector<kbObj> m_scratch;
};

const hosttext::Statement<DesignReader> DesignReader::kStatements[] = {
    {{"design", 2, 2, "design NAME"}, &DesignReader::DesignLine},
    {{"symbol", 2, 2, "symbol TAG"}, &DesignReader::SymbolLine},
    {{"pindef", 2, hosttext::kAnyCount, "pindef NAME [ATTR=VALUE...]"}, &DesignReader::PinDefLine},
    {{"component", 4, hosttext::kAnyCount, "component NAME DEVTYPE GROUP [ATTR=VALUE...]"},
     &DesignReader::ComponentLine},
    {{"pin", 3, 5, "pin NAME NET [signal] [nc]"}, &DesignReader::PinLine},
    {{"function", 2, hosttext::kAnyCount, "function SYMBOL [PIN...]"}, &DesignReader::FunctionLine},
    {{nullptr, 0, hosttext::kAnyCount, nullptr}, &DesignReader::UnknownLine},
};

bool DesignReader::Name(size_t ln, const Field &f, const char *what) {
    if (IsAbsent(f)) {
        m_diag.Add(ln, std::string("a ") + what + " cannot be absent (\"-\")");
        return false;
    }
    if (f.text.empty()) {
        m_diag.Add(ln, std::string("empty ") + what);
        return false;
    }
    if (const char *sep = SeparatorIn(f.text)) {
        m_diag.Add(ln, std::string(what) + " " + Quote(f.text) + " holds " + sep +
                           ", which the outputs use as a separator");
        return false;
    }
    return true;
}

bool DesignReader::Optional(size_t ln, const Field &f, const char *what, OptText &text) {
    text = OptText();
    if (IsAbsent(f)) return true;
    if (f.text.empty()) {
        m_diag.Add(ln, std::string("empty ") + what + " (write - for none)");
        return false;
    }
    if (const char *sep = SeparatorIn(f.text)) {
        m_diag.Add(ln, std::string(what) + " " + Quote(f.text) + " holds " + sep +
                           ", which the outputs use as a separator");
        return false;
    }
    text = OptText(f.text);
    return true;
}

std::string_view DesignReader::Keep(const Field &f) {
    if (!f.quoted) return f.text;  // into the file's text
    return std::string_view(m_board->arena.Dup(f.text), f.text.size());
}

bool DesignReader::Attributes(const Line &l, size_t from, Attrs *attrs) {
    const size_t ln = l.number;
    bool ok = true;
    for (size_t i = from; i < l.fields.size(); ++i) {
        std::string_view t = l.fields[i].text;
        size_t eq = t.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            m_diag.Add(ln, "unexpected field " + Quote(t) + " in \"" + l.form.text +
                               "\" (an attribute is NAME=VALUE)");
            ok = false;
            continue;
        }
        std::string_view name = t.substr(0, eq);
        std::string_view value = t.substr(eq + 1);
        if (const char *sep = SeparatorIn(value)) {
            m_diag.Add(ln, "value of attribute " + Shown(name) + " " + Quote(value) + " holds " +
                               sep + ", which the outputs use as a separator");
            ok = false;
            continue;
        }
        if (attrs && attrs->Value(name)) {
            m_diag.Add(ln, "attribute " + Shown(name) + " given twice");
            ok = false;
            continue;
        }
        if (attrs) m_board->SetAttr(*attrs, name, value);
    }
    return ok;
}

void DesignReader::EndComponent() {
    m_compPins.clear();
    for (const ReadPin &r : m_readPins) {
        Pin *p = m_board->NewPin(m_component, r.name, nullptr, r.signal, r.notCon, false);
        m_compPins.push_back(p);
        if (r.hasNet) {
            uint64_t h = NameIndex<Net *>::HashOf(r.net);
            m_board->netByName.PrefetchSlot(h);
            m_netRefs.push_back(NetRef{p, r.net, h});
        }
    }
    if (m_netRefs.size() >= kNetBatch) FlushNets();
    // The pins the functions name come grouped by function, in order.
    for (size_t k = 0; k < m_pendingPins.size();) {
        size_t f = m_pendingPins[k].function;
        m_scratch.clear();
        for (; k < m_pendingPins.size() && m_pendingPins[k].function == f; ++k) {
            const PendingPin &p = m_pendingPins[k];
            if (auto *found = m_pins.Find(p.name)) m_scratch.push_back(m_compPins[found->first]);
            else
                m_diag.Add(p.line, "function names unknown pin " + Quote(p.name) +
                                       " of component " + Quote(m_component->name));
        }
        static_cast<Function *>(m_functions[f])
            ->pins.Assign(m_board->arena, m_scratch.data(), m_scratch.size());
    }
    ComponentLists *lists = m_component->lists;
    lists->pins.Assign(m_board->arena, m_compPins.data(), m_compPins.size());
    lists->functions.Assign(m_board->arena, m_functions.data(), m_functions.size());
    m_pendingPins.clear();
    m_readPins.clear();
    m_functions.clear();
    m_pins.Clear();
    m_component = nullptr;
}

void DesignReader::FlushNets() {
    for (const NetRef &r : m_netRefs) m_board->netByName.PrefetchName(r.hash);
    for (const NetRef &r : m_netRefs) r.pin->net = m_board->NetNamed(r.net, r.hash);
    m_netRefs.clear();
}

void DesignReader::EndBefore(const Line &l) {
    if (m_component) EndComponent();
    if (!m_source || l.fields.empty() || l.fields[0].quoted ||
        !m_source->Due(l.fields[0].text.data()))
        return;
    FlushNets();
    m_source->ReleaseBefore(l.fields[0].text.data());
}

void DesignReader::AfterDesign(const Line &l) {
    if (m_first) m_diag.Add(l.number, "the first statement must be \"design NAME\"");
}

void DesignReader::UnknownLine(const Line &l) {
    m_diag.Add(l.number, "unknown statement " + Quote(l.fields[0].text) + " (expected " +
                             KeywordList(kStatements) + ")");
}

void DesignReader::DesignLine(const Line &l) {
    if (!Fits(l)) return;
    if (!m_first) {
        if (m_designLine)
            m_diag.Add(l.number, "second design statement (the first is at line " +
                                     std::to_string(m_designLine) + ")");
        else m_diag.Add(l.number, "the design statement must come first");
        return;
    }
    if (Name(l.number, l.fields[1], "design name"))
        m_board->name = m_board->arena.Dup(OptText(l.fields[1].text));
    m_designLine = l.number;
}

void DesignReader::SymbolLine(const Line &l) {
    AfterDesign(l);
    EndBefore(l);
    // A symbol that cannot be taken still owns the pindef lines below it
    // (they are checked, not reported as outside a symbol).
    m_symbol = m_board->NewSymbol(OptText(), false);
    if (!Fits(l) || !Name(l.number, l.fields[1], "symbol tag")) return;
    const std::string_view tag = l.fields[1].text;
    if (auto *found = m_symbols.Find(tag)) {
        m_diag.Add(l.number, "duplicate symbol " + Quote(tag) + " (first at line " +
                                 std::to_string(found->second) + ")");
        return;
    }
    m_symbol = m_board->NewSymbol(tag);
    m_symbols.Add(std::string_view(m_symbol->name, tag.size()), std::make_pair(m_symbol, l.number));
}

void DesignReader::PinDefLine(const Line &l) {
    AfterDesign(l);
    if (!m_symbol) {
        m_diag.Add(l.number, "pindef outside a symbol");
        return;
    }
    if (!Fits(l) || !Name(l.number, l.fields[1], "pin definition name")) return;
    PinDef *d = m_board->NewPinDef(m_symbol, l.fields[1].text);
    Attributes(l, 2, &d->attrs);
}

void DesignReader::ComponentLine(const Line &l) {
    AfterDesign(l);
    const size_t ln = l.number;
    const Fields &fields = l.fields;
    EndBefore(l);
    m_symbol = nullptr;
    OptText devType, group;
    bool ok = Fits(l);
    if (ok) {
        ok = Name(ln, fields[1], "component name");
        ok = Optional(ln, fields[2], "device type", devType) && ok;
        ok = Optional(ln, fields[3], "grouping name", group) && ok;
    }
    if (ok) {
        if (size_t *first = m_componentLine.Find(fields[1].text)) {
            m_diag.Add(ln, "duplicate component " + Quote(fields[1].text) + " (first at line " +
                               std::to_string(*first) + ")");
            ok = false;
        }
    }
    if (!ok) {
        if (fields.size() > 4) Attributes(l, 4, nullptr);
        // Its pins and functions are still read (for their own errors)
        // into a component that belongs to no list of the board.
        m_component = m_board->NewComponent(
            fields.size() > 1 ? fields[1].text : std::string_view("-"), OptText(), nullptr, false);
        return;
    }
    m_component = m_board->NewComponent(
        fields[1].text, devType,
        group.data ? m_board->GroupingNamed(std::string_view(group.data, group.size)) : nullptr);
    m_componentLine.Add(std::string_view(m_component->name, fields[1].text.size()), ln);
    Attributes(l, 4, &m_component->lists->attrs);
}

void DesignReader::PinLine(const Line &l) {
    AfterDesign(l);
    const size_t ln = l.number;
    const Fields &fields = l.fields;
    if (!m_component) {
        m_diag.Add(ln, "pin outside a component");
        return;
    }
    if (!Fits(l)) return;
    OptText net;
    bool ok = Name(ln, fields[1], "pin name");
    ok = Optional(ln, fields[2], "net name", net) && ok;
    int signal = 0, notCon = 0;
    for (size_t i = 3; i < fields.size(); ++i) {
        const Field &w = fields[i];
        int *flag = w.quoted             ? nullptr
                    : w.text == "signal" ? &signal
                    : w.text == "nc"     ? &notCon
                                         : nullptr;
        if (!flag) {
            m_diag.Add(ln, "unexpected field " + Quote(w.text) + " in \"" + l.form.text +
                               "\" (expected signal or nc)");
            ok = false;
        } else if (*flag) {
            m_diag.Add(ln, std::string(w.text) + " given twice");
            ok = false;
        } else {
            *flag = 1;
        }
    }
    if (!ok) return;
    if (auto *found = m_pins.Find(fields[1].text)) {
        m_diag.Add(ln, "duplicate pin " + Quote(fields[1].text) + " in component " +
                           Quote(m_component->name) + " (first at line " +
                           std::to_string(found->second) + ")");
        return;
    }
    std::string_view name = Keep(fields[1]);
    m_pins.Add(name, std::make_pair(m_readPins.size(), ln));
    m_readPins.push_back(ReadPin{name, net.data ? Keep(fields[2]) : std::string_view(),
                                 net.data != nullptr, signal, notCon});
}

void DesignReader::FunctionLine(const Line &l) {
    AfterDesign(l);
    const size_t ln = l.number;
    const Fields &fields = l.fields;
    if (!m_component) {
        m_diag.Add(ln, "function outside a component");
        return;
    }
    if (!Fits(l)) return;
    OptText tag;
    if (!Optional(ln, fields[1], "symbol tag", tag)) return;
    for (size_t i = 2; i < fields.size(); ++i)
        if (!Name(ln, fields[i], "pin name")) return;
    Function *f = m_board->NewFunction(m_component, nullptr, false);
    if (tag.data) {
        if (auto *found = m_symbols.Find(std::string_view(tag.data, tag.size)))
            f->symbol[0] = found->first;
        else
            m_pendingSymbols.push_back(  // a copy: the text it stands in may be given back
                PendingSymbol{
                    f, std::string_view(m_board->arena.Dup(fields[1].text), fields[1].text.size()),
                    ln});
    }
    for (size_t i = 2; i < fields.size(); ++i)
        m_pendingPins.push_back(PendingPin{m_functions.size(), Keep(fields[i]), ln});
    m_functions.push_back(f);
}

std::unique_ptr<Board> DesignReader::Read(ToolkitView *view, std::string_view text) {
    StatementLines lines(text, m_diag.Store());
    while (lines.Next()) {
        m_first = !m_sawStatement;
        m_sawStatement = true;
        hosttext::Dispatch(*this, kStatements, lines);
    }
    if (m_component) EndComponent();
    FlushNets();
    for (const PendingSymbol &p : m_pendingSymbols) {
        auto *found = m_symbols.Find(p.tag);
        if (!found) m_diag.Add(p.line, "function names unknown symbol " + Quote(p.tag));
        else p.function->symbol[0] = found->first;
    }
    if (!m_sawStatement) m_diag.Add(1, "missing design statement");
    if (!m_diag.Empty()) {
        m_diag.ReportTo(view);
        return nullptr;
    }
    if (m_board->nets.Size() >= kDropNetIndexFrom)
        m_board->DropNetIndex();  // made anew for the constraints, when there are any
    return std::move(m_board);
}

}  // namespace

std::unique_ptr<Board> ReadDesign(ToolkitView *view, std::string_view text,
                                  const std::string &fileName, FileText *source) {
    std::unique_ptr<Board> board;
    {
        DesignReader reader(fileName, source);
        board = reader.Read(view, text);
    }
#ifdef __GLIBC__
    // The reader's tables are gone: their pages go back to the system rather
    // than stay in the heap beside the board.
    if (source && text.size() >= kTrimFrom) malloc_trim(0);
#endif
    return board;
}

}  // namespace tlk
