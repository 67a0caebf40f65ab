// The reader of KiCad netlists: the s-expression text is parsed into a tree,
// its components, library parts and nets are collected with their lines, and
// the board is built only when the whole file is good.
//
// What maps to what: a component's ref is the component name, the part of
// its libsource the device type, its footprint without the library prefix
// the grouping; its value, footprint, datasheet and fields are attributes.
// Each library part is one symbol whose pin definitions are its pins in
// order, named by the pin name, with a PINTYPE from the pin's electrical
// type; each component has one function on that symbol over its pins by
// number.
#include "kicad.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lines.h"

namespace tlk {

bool IsKicadNetlist(std::string_view text) {
    for (char c : text) {
        if (c == '(') return true;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return false;
}

namespace {

// ---- the s-expression tree ----

// A node is an atom (a bare word or a quoted string) or a list; the nodes of
// one file sit in one vector and are linked by index (0: none, the root's
// place is never a child).
struct SNode {
    std::string_view text;  // an atom's text (unescaped); empty for a list
    size_t line = 0;
    bool list = false;
    bool quoted = false;
    size_t first = 0;  // a list's first element
    size_t next = 0;   // the next element of the enclosing list
};

class SExprTree {
public:
    // A list nested deeper than this is refused: no KiCad netlist comes near
    // it, and the walk stays bounded.
    static const size_t kMaxDepth = 200;

    // Parses text; false when it is malformed (the errors went to diag).
    bool Parse(std::string_view text, Diagnostics &diag);

    const SNode &At(size_t i) const { return m_nodes[i]; }
    size_t Root() const { return m_root; }

    // The head word of a list ("comp" of (comp ...)); empty for an atom, an
    // empty list or a list that begins with a quoted string or a list.
    std::string_view Head(size_t i) const {
        const SNode &n = m_nodes[i];
        if (!n.list || !n.first || m_nodes[n.first].list || m_nodes[n.first].quoted)
            return std::string_view();
        return m_nodes[n.first].text;
    }
    // The elements after the head of a list, walked with Next.
    size_t Args(size_t i) const { return m_nodes[i].first ? m_nodes[m_nodes[i].first].next : 0; }
    size_t Next(size_t i) const { return m_nodes[i].next; }
    // The first element (after the head) of list i that is a list with head
    // name; 0: none.
    size_t Child(size_t i, std::string_view name) const {
        for (size_t c = Args(i); c; c = Next(c))
            if (Head(c) == name) return c;
        return 0;
    }
    // The atom that follows the head of (name VALUE) within list i; false
    // when there is no such list or it holds no atom.
    bool Value(size_t i, std::string_view name, std::string_view &value) const {
        size_t c = Child(i, name);
        if (!c) return false;
        size_t v = Args(c);
        if (!v || m_nodes[v].list) return false;
        value = m_nodes[v].text;
        return true;
    }

private:
    size_t Add(SNode n) {
        m_nodes.push_back(n);
        return m_nodes.size() - 1;
    }
    std::vector<SNode> m_nodes{SNode()};  // index 0 stands for none
    std::deque<std::string> m_texts;      // unescaped quoted strings
    size_t m_root = 0;
};

bool SExprTree::Parse(std::string_view text, Diagnostics &diag) {
    struct Open {
        size_t node, last;  // the list and its last element so far
    };
    std::vector<Open> open;
    size_t line = 1, i = 0;
    bool ok = true, rootClosed = false;
    auto link = [&](size_t node) {
        Open &o = open.back();
        if (o.last) m_nodes[o.last].next = node;
        else m_nodes[o.node].first = node;
        o.last = node;
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '\0') {
            diag.Add(line, "NUL byte in the file");
            return false;
        }
        if (rootClosed && c != ')') {
            diag.Add(line, "unexpected text after the (export ...) list");
            return false;
        }
        if (c == '(') {
            if (open.size() >= kMaxDepth) {
                diag.Add(line, "lists nested deeper than " + std::to_string(kMaxDepth) + " levels");
                return false;
            }
            SNode n;
            n.list = true;
            n.line = line;
            size_t node = Add(n);
            if (open.empty()) m_root = node;
            else link(node);
            open.push_back(Open{node, 0});
            ++i;
            continue;
        }
        if (c == ')') {
            if (open.empty()) {
                diag.Add(line, "unbalanced parentheses: ')' without an open '('");
                return false;
            }
            open.pop_back();
            rootClosed = open.empty();
            ++i;
            continue;
        }
        if (open.empty()) {
            diag.Add(line, "not a KiCad netlist: text outside the (export ...) list");
            return false;
        }
        SNode n;
        n.line = line;
        if (c == '"') {
            std::string s;
            size_t start = line;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char q = text[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q == '\n') ++line;
                if (q == '\0') {
                    diag.Add(line, "NUL byte in the file");
                    return false;
                }
                if (q == '\\' && i < text.size()) {
                    char e = text[i++];
                    switch (e) {
                    case 'n': s += '\n'; break;
                    case 'r': s += '\r'; break;
                    case 't': s += '\t'; break;
                    case '\n':
                        ++line;
                        s += e;
                        break;
                    default: s += e; break;  // \" \\ and any other byte stand for themselves
                    }
                    continue;
                }
                s += q;
            }
            if (!closed) {
                diag.Add(start, "unterminated quoted string");
                return false;
            }
            m_texts.push_back(std::move(s));
            n.text = m_texts.back();
            n.quoted = true;
        } else {
            size_t from = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
                   text[i] != '\n' && text[i] != '(' && text[i] != ')' && text[i] != '\0')
                ++i;
            n.text = text.substr(from, i - from);
        }
        link(Add(n));
    }
    if (!open.empty()) {
        diag.Add(m_nodes[open.back().node].line,
                 "unbalanced parentheses: this '(' is never closed");
        return false;
    }
    if (!m_root) {
        diag.Add(1, "not a KiCad netlist: no (export ...) list");
        return false;
    }
    return ok;
}

// ---- what the netlist says ----

// KiCad's electrical pin types and the pin types of the device records.
const char *PinTypeOf(std::string_view kicadType) {
    static const std::pair<const char *, const char *> kTypes[] = {
        {"input", "IN"},           {"output", "OUT"},        {"bidirectional", "BI"},
        {"tri_state", "TRI"},      {"passive", "PASSIVE"},   {"power_in", "POWER"},
        {"power_out", "POWER"},    {"open_collector", "OC"}, {"open_emitter", "OE"},
        {"unspecified", "UNSPEC"}, {"free", "UNSPEC"},       {"no_connect", "NC"},
    };
    // A node's pintype may carry the no-connect marker ("passive+no_connect").
    kicadType = kicadType.substr(0, kicadType.find('+'));
    for (const auto &t : kTypes)
        if (kicadType == t.first) return t.second;
    return "UNSPEC";
}

struct PartPin {
    std::string_view num, name, type;
};

struct LibPart {
    std::string_view lib, part;
    size_t line;
    std::vector<PartPin> pins;  // in order, each number once
    Symbol *symbol = nullptr;
};

struct Node {
    std::string_view pin, type;
    size_t net;  // in m_nets
    size_t line;
};

struct Comp {
    std::string_view ref, lib, part, footprint;
    bool hasPart = false, hasFootprint = false;
    size_t line;
    size_t tree;              // its (comp ...) list
    std::vector<Node> nodes;  // the net nodes that name it, in file order
};

struct NetEntry {
    std::string_view name;
    bool unconnected;  // one of KiCad's "unconnected-(...)" nets: its pins are unconnected
};

class KicadReader {
public:
    KicadReader(const std::string &fileName, const std::string &boardName)
        : m_diag(fileName), m_boardName(boardName) {}
    std::unique_ptr<Board> Read(ToolkitView *view, std::string_view text);

private:
    bool Name(size_t line, std::string_view text, const char *what);
    void Components(size_t list);
    void LibParts(size_t list);
    void Nets(size_t list);
    const LibPart *PartOf(const Comp &c) const;
    std::unique_ptr<Board> Build();
    void BuildComponent(Board &board, const Comp &c);

    Diagnostics m_diag;
    std::string m_boardName;
    SExprTree m_tree;
    std::vector<Comp> m_comps;
    std::unordered_map<std::string_view, size_t> m_compByRef;
    std::unordered_set<std::string_view> m_refused;  // refs of components refused with a message
    std::deque<LibPart> m_parts;
    std::unordered_map<std::string, size_t> m_partByKey;  // "lib\0part" and aliases
    std::unordered_map<std::string_view, std::vector<size_t>> m_partByName;
    std::vector<NetEntry> m_nets;
};

bool KicadReader::Name(size_t line, std::string_view text, const char *what) {
    if (text.empty()) {
        m_diag.Add(line, std::string("empty ") + what);
        return false;
    }
    if (const char *sep = SeparatorIn(text)) {
        m_diag.Add(line, std::string(what) + " " + Quote(text) + " holds " + sep +
                             ", which the outputs use as a separator");
        return false;
    }
    return true;
}

std::string PartKey(std::string_view lib, std::string_view part) {
    std::string key(lib);
    key += '\0';
    key += part;
    return key;
}

void KicadReader::Components(size_t list) {
    for (size_t c = m_tree.Args(list); c; c = m_tree.Next(c)) {
        if (m_tree.Head(c) != "comp") continue;
        Comp comp;
        comp.line = m_tree.At(c).line;
        comp.tree = c;
        if (!m_tree.Value(c, "ref", comp.ref)) {
            m_diag.Add(comp.line, "comp without (ref NAME)");
            continue;
        }
        bool ok = Name(comp.line, comp.ref, "component reference");
        if (size_t src = m_tree.Child(c, "libsource")) {
            m_tree.Value(src, "lib", comp.lib);
            comp.hasPart = m_tree.Value(src, "part", comp.part);
            if (comp.hasPart && !Name(m_tree.At(src).line, comp.part, "part name")) ok = false;
        }
        std::string_view fp;
        if (m_tree.Value(c, "footprint", fp) && !fp.empty()) {
            size_t colon = fp.find(':');
            comp.footprint = colon == std::string_view::npos ? fp : fp.substr(colon + 1);
            comp.hasFootprint = !comp.footprint.empty();
            if (comp.hasFootprint &&
                !Name(m_tree.At(m_tree.Child(c, "footprint")).line, comp.footprint, "footprint"))
                ok = false;
        }
        if (size_t fields = m_tree.Child(c, "fields")) {
            for (size_t f = m_tree.Args(fields); f; f = m_tree.Next(f)) {
                std::string_view fname;
                if (m_tree.Head(f) == "field" && m_tree.Value(f, "name", fname) &&
                    fname == "CLASS") {
                    size_t v = m_tree.Args(f);
                    for (; v && m_tree.At(v).list; v = m_tree.Next(v)) {}
                    if (v && !Name(m_tree.At(f).line, m_tree.At(v).text, "value of field CLASS"))
                        ok = false;
                }
            }
        }
        if (auto found = m_compByRef.find(comp.ref); found != m_compByRef.end()) {
            m_diag.Add(comp.line, "duplicate component " + Quote(comp.ref) + " (first at line " +
                                      std::to_string(m_comps[found->second].line) + ")");
            continue;
        }
        if (!ok) {
            m_refused.insert(comp.ref);
            continue;
        }
        m_compByRef.emplace(comp.ref, m_comps.size());
        m_comps.push_back(std::move(comp));
    }
}

void KicadReader::LibParts(size_t list) {
    for (size_t p = m_tree.Args(list); p; p = m_tree.Next(p)) {
        if (m_tree.Head(p) != "libpart") continue;
        LibPart part;
        part.line = m_tree.At(p).line;
        m_tree.Value(p, "lib", part.lib);
        if (!m_tree.Value(p, "part", part.part)) {
            m_diag.Add(part.line, "libpart without (part NAME)");
            continue;
        }
        bool ok = Name(part.line, part.part, "part name");
        std::unordered_map<std::string_view, size_t> seen;
        if (size_t pins = m_tree.Child(p, "pins")) {
            for (size_t q = m_tree.Args(pins); q; q = m_tree.Next(q)) {
                if (m_tree.Head(q) != "pin") continue;
                size_t line = m_tree.At(q).line;
                PartPin pin;
                if (!m_tree.Value(q, "num", pin.num)) {
                    m_diag.Add(line,
                               "pin of libpart " + Quote(part.part) + " without (num NUMBER)");
                    ok = false;
                    continue;
                }
                if (!Name(line, pin.num, "pin number")) {
                    ok = false;
                    continue;
                }
                m_tree.Value(q, "name", pin.name);
                if (pin.name == "~") pin.name = std::string_view();  // KiCad's "no name"
                if (!pin.name.empty() && !Name(line, pin.name, "pin name")) ok = false;
                m_tree.Value(q, "type", pin.type);
                // Stacked pins share a number: the first stands for all.
                if (seen.emplace(pin.num, part.pins.size()).second) part.pins.push_back(pin);
            }
        }
        if (!ok) continue;
        size_t index = m_parts.size();
        m_parts.push_back(std::move(part));
        const LibPart &kept = m_parts.back();
        m_partByKey.emplace(PartKey(kept.lib, kept.part), index);
        m_partByName[kept.part].push_back(index);
        if (size_t aliases = m_tree.Child(p, "aliases"))
            for (size_t a = m_tree.Args(aliases); a; a = m_tree.Next(a)) {
                size_t v = m_tree.Args(a);
                if (m_tree.Head(a) == "alias" && v && !m_tree.At(v).list) {
                    m_partByKey.emplace(PartKey(kept.lib, m_tree.At(v).text), index);
                    m_partByName[m_tree.At(v).text].push_back(index);
                }
            }
    }
}

void KicadReader::Nets(size_t list) {
    for (size_t n = m_tree.Args(list); n; n = m_tree.Next(n)) {
        if (m_tree.Head(n) != "net") continue;
        size_t line = m_tree.At(n).line;
        NetEntry net;
        if (!m_tree.Value(n, "name", net.name)) {
            m_diag.Add(line, "net without (name NAME)");
            continue;
        }
        if (!Name(line, net.name, "net name")) continue;
        net.unconnected = net.name.compare(0, 13, "unconnected-(") == 0;
        size_t index = m_nets.size();
        m_nets.push_back(net);
        for (size_t d = m_tree.Args(n); d; d = m_tree.Next(d)) {
            if (m_tree.Head(d) != "node") continue;
            size_t nodeLine = m_tree.At(d).line;
            std::string_view ref;
            Node node;
            node.net = index;
            node.line = nodeLine;
            if (!m_tree.Value(d, "ref", ref)) {
                m_diag.Add(nodeLine, "node of net " + Quote(net.name) + " without (ref NAME)");
                continue;
            }
            if (!m_tree.Value(d, "pin", node.pin)) {
                m_diag.Add(nodeLine, "node of net " + Quote(net.name) + " without (pin NUMBER)");
                continue;
            }
            if (!Name(nodeLine, node.pin, "pin number")) continue;
            m_tree.Value(d, "pintype", node.type);
            auto found = m_compByRef.find(ref);
            if (found == m_compByRef.end()) {
                // A component refused above has had its own message.
                if (!m_refused.count(ref))
                    m_diag.Add(nodeLine, "node of net " + Quote(net.name) +
                                             " names unknown component " + Quote(ref));
                continue;
            }
            Comp &comp = m_comps[found->second];
            bool twice = false;
            for (const Node &other : comp.nodes)
                if (other.pin == node.pin) {
                    m_diag.Add(nodeLine, "pin " + Quote(node.pin) + " of component " + Quote(ref) +
                                             " is on net " + Quote(m_nets[other.net].name) +
                                             " (line " + std::to_string(other.line) +
                                             ") and on net " + Quote(net.name));
                    twice = true;
                    break;
                }
            if (!twice) comp.nodes.push_back(node);
        }
    }
}

const LibPart *KicadReader::PartOf(const Comp &c) const {
    if (!c.hasPart) return nullptr;
    auto byKey = m_partByKey.find(PartKey(c.lib, c.part));
    if (byKey != m_partByKey.end()) return &m_parts[byKey->second];
    // Exports of KiCad 5 may leave the library out on one side.
    auto byName = m_partByName.find(c.part);
    if (byName != m_partByName.end() && byName->second.size() == 1)
        return &m_parts[byName->second.front()];
    return nullptr;
}

void KicadReader::BuildComponent(Board &board, const Comp &c) {
    const LibPart *part = PartOf(c);
    Component *comp =
        board.NewComponent(c.ref, c.hasPart ? OptText(c.part) : OptText(),
                           c.hasFootprint ? board.GroupingNamed(c.footprint) : nullptr);

    // Attributes: the standard elements, then the fields (which may repeat them).
    Attrs &attrs = comp->lists->attrs;
    static const std::pair<const char *, const char *> kElements[] = {
        {"value", "Value"}, {"footprint", "Footprint"}, {"datasheet", "Datasheet"}};
    for (const auto &e : kElements) {
        std::string_view v;
        if (m_tree.Value(c.tree, e.first, v)) board.SetAttr(attrs, e.second, v);
    }
    if (size_t fields = m_tree.Child(c.tree, "fields"))
        for (size_t f = m_tree.Args(fields); f; f = m_tree.Next(f)) {
            std::string_view name;
            if (m_tree.Head(f) != "field" || !m_tree.Value(f, "name", name) || name.empty())
                continue;
            size_t v = m_tree.Args(f);
            for (; v && m_tree.At(v).list; v = m_tree.Next(v)) {}
            board.SetAttr(attrs, name, v ? m_tree.At(v).text : std::string_view(""));
        }

    // The pins: the library part's in its order, then any the nets name beyond them.
    struct Wanted {
        std::string_view num, type;
        const Node *node;
    };
    std::vector<Wanted> pins;
    std::unordered_map<std::string_view, size_t> byNum;
    if (part)
        for (const PartPin &p : part->pins) {
            byNum.emplace(p.num, pins.size());
            pins.push_back(Wanted{p.num, p.type, nullptr});
        }
    for (const Node &n : c.nodes) {
        auto found = byNum.find(n.pin);
        if (found != byNum.end()) {
            pins[found->second].node = &n;
            if (pins[found->second].type.empty()) pins[found->second].type = n.type;
        } else {
            byNum.emplace(n.pin, pins.size());
            pins.push_back(Wanted{n.pin, n.type, &n});
        }
    }
    Function *function = board.NewFunction(comp, part ? part->symbol : nullptr);
    for (const Wanted &w : pins) {
        std::string_view type = w.type.substr(0, w.type.find('+'));
        bool noConnect = type == "no_connect" || (w.node && m_nets[w.node->net].unconnected) ||
                         w.type.find("+no_connect") != std::string_view::npos;
        Net *net = nullptr;
        int signal = 0;
        if (!noConnect && w.node) {
            net = board.NetNamed(m_nets[w.node->net].name);
            signal = type == "power_in";
        }
        Pin *pin = board.NewPin(comp, w.num, net, signal, noConnect ? 1 : 0);
        board.AddFunctionPin(function, pin);
    }
}

std::unique_ptr<Board> KicadReader::Build() {
    auto board = std::make_unique<Board>();
    board->name = board->arena.Dup(OptText(std::string_view(m_boardName)));
    // Symbols: a part name that two libraries share is told apart by its library.
    for (LibPart &p : m_parts) {
        std::string tag(p.part);
        if (m_partByName[p.part].size() > 1 && !p.lib.empty()) tag = std::string(p.lib) + ":" + tag;
        p.symbol = board->NewSymbol(std::string_view(tag));
        for (const PartPin &pin : p.pins) {
            PinDef *d =
                board->NewPinDef(p.symbol, pin.name.empty() ? OptText() : OptText(pin.name));
            board->SetAttr(d->attrs, "PINTYPE", PinTypeOf(pin.type));
        }
    }
    for (const Comp &c : m_comps) BuildComponent(*board, c);
    return board;
}

std::unique_ptr<Board> KicadReader::Read(ToolkitView *view, std::string_view text) {
    if (m_tree.Parse(text, m_diag)) {
        size_t root = m_tree.Root();
        if (m_tree.Head(root) != "export") {
            m_diag.Add(m_tree.At(root).line,
                       "not a KiCad netlist: the file must be one (export ...) list");
        } else {
            // The sections in this order whatever the file's: nets name components.
            for (const char *section : {"libparts", "components", "nets"})
                for (size_t s = m_tree.Args(root); s; s = m_tree.Next(s))
                    if (m_tree.Head(s) == section) {
                        if (section[0] == 'l') LibParts(s);
                        else if (section[0] == 'c') Components(s);
                        else Nets(s);
                    }
            Name(0, m_boardName, "design name (from the file name)");
        }
    }
    if (!m_diag.Empty()) {
        m_diag.ReportTo(view);
        return nullptr;
    }
    return Build();
}

}  // namespace

std::unique_ptr<Board> ReadKicadNetlist(ToolkitView *view, std::string_view text,
                                        const std::string &fileName, const std::string &boardName) {
    KicadReader reader(fileName, boardName);
    return reader.Read(view, text);
}

}  // namespace tlk
