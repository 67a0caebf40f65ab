// The netlist writer: order of work, the release on every early return, and
// the three outputs over the sorted component and pin arrays.
#include "NetlistWriter.h"

#include <cstdio>
#include <cstring>

#include "kolib/stream.h"

namespace {

// Configuration of the writer.
enum {
    kTokPartsName1 = 51,
    kTokPartsName2 = 59,
    kTokNetsName1 = 32,
    kTokNetsName2 = 23,
    kTokDevicesName1 = 30,
    kTokDevicesName2 = 26,
    kTokLineWidth = 22,
    kFlagDevices = 73,
    kFlagCombinedDevices = 74,
    kTblSignalPins = 17,
};

// One output stream, written in blocks: the entries are gathered in a buffer
// of its own and handed to the stream a block at a time, which costs one call
// per block instead of one per entry. A failed write sticks: later writes are
// dropped and the close reports the failure. Failed and Close hand over what
// is gathered first, so they see every write made before them.
class Output {
public:
    bool IsOpen() const { return m_fp != nullptr; }
    bool Failed() {
        Flush();
        return m_failed;
    }
    void Attach(FILE *fp) {
        m_fp = fp;
        m_failed = false;
        m_used = 0;
    }

    void Put(const char *text, size_t len) {
        if (len <= sizeof m_buf - m_used) {
            memcpy(m_buf + m_used, text, len);
            m_used += len;
            return;
        }
        Flush();
        if (len < sizeof m_buf) {
            memcpy(m_buf, text, len);
            m_used = len;
        } else {
            Write(text, len);
        }
    }
    void Put(const char *text) { Put(text, strlen(text)); }

    // Closes the stream (through the routed close); false when the close or
    // any write before it failed. Nothing happens when it is not open.
    bool Close() {
        if (m_fp == nullptr) return true;
        Flush();
        const int r = koStreamClose(m_fp);
        m_fp = nullptr;
        return r == 0 && !m_failed;
    }

private:
    void Write(const char *text, size_t len) {
        if (!m_failed && len != 0 && fwrite(text, 1, len, m_fp) != len) m_failed = true;
    }
    void Flush() {
        if (m_fp != nullptr) Write(m_buf, m_used);
        m_used = 0;
    }

    FILE *m_fp = nullptr;
    bool m_failed = false;
    size_t m_used = 0;  // bytes gathered in m_buf
    char m_buf[16384];
};

// Decimal text of v in buf; returns its length.
size_t FormatInt(char (&buf)[24], long long v) {
    const int n = snprintf(buf, sizeof buf, "%lld", v);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// A hint that the memory at p is read soon; nothing where the compiler has no
// such builtin.
inline void Prefetch(const void *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}
const int kPinsAhead = 12;

const char *OrEmpty(const char *text) {
    return text != nullptr ? text : "";
}

class NetlistRun {
public:
    NetlistRun(kbCfgInfoST *cfg, kbObj board) : m_cfg(cfg), m_board(board) {}
    int Write();

private:
    FILE *Open(int token1, int token2);
    bool GetArray(int (*cmp)(const void *, const void *), int kind);
    void FreeArray();
    int Release(int result);

    int WriteDeviceRecords();
    bool WriteRecord(Output &out, kbObj component, const char *dev, const char *pkg,
                     const char *cls, int pinCount);
    void WritePinOrderAndTypes(Output &out, kbObj symbol, const char *tag);
    void WriteFunction(Output &out, kbObj function, const char *tag, int number);
    void WritePartList();
    void WriteNetList();

    kbCfgInfoST *m_cfg;
    kbObj m_board;
    Output m_parts, m_nets, m_devices, m_record;
    bool m_devicesOn = false;
    bool m_combined = false;
    bool m_dirMode = false;  // kbOpnDirForFiles called and not yet ended
    kbObj *m_array = nullptr;
    int m_count = 0;
    bool m_holdsArray = false;
    int m_classAttr = 0, m_pinTypeAttr = 0;
    int m_width = 0;
};

FILE *NetlistRun::Open(int token1, int token2) {
    const char *boardName = kpbGetName(m_board);
    const char *part1 = static_cast<const char *>(kbCfgObtainTokVal(m_cfg, token1));
    const char *part2 = static_cast<const char *>(kbCfgObtainTokVal(m_cfg, token2));
    return kbCfgOpenAnyFile(m_cfg, boardName, part1, part2, "w", nullptr);
}

bool NetlistRun::GetArray(int (*cmp)(const void *, const void *), int kind) {
    kbObj *array = nullptr;
    int word = 0, count = 0;
    if (!kbUtlGetSortedObjArray(m_board, &array, &word, &count, cmp, kind)) return false;
    m_array = array;
    m_count = count > 0 && array != nullptr ? count : 0;
    m_holdsArray = true;
    return true;
}

void NetlistRun::FreeArray() {
    if (!m_holdsArray) return;
    kbUtlFreeArray(m_array);
    m_array = nullptr;
    m_count = 0;
    m_holdsArray = false;
}

// Every early return: close what is open, leave the "dvf" directory mode,
// release the array held. The result is passed through.
int NetlistRun::Release(int result) {
    m_parts.Close();
    m_nets.Close();
    m_devices.Close();
    m_record.Close();
    if (m_dirMode) {
        kbOpnNoDirForFiles();
        m_dirMode = false;
    }
    FreeArray();
    return result;
}

int AttrId(kbCfgInfoST *cfg, int kind, const char *name) {
    return kbAlsConvertOldToNew(kbCfgGetGeneralId(cfg, 10, kpbConvertObjType(kind, name)));
}

int NetlistRun::Write() {
    m_parts.Attach(Open(kTokPartsName1, kTokPartsName2));
    if (!m_parts.IsOpen()) return kNetlistFailed;
    m_nets.Attach(Open(kTokNetsName1, kTokNetsName2));
    if (!m_nets.IsOpen()) return Release(kNetlistFailed);

    m_devicesOn = kbCfgGetStatFlag(m_cfg, kFlagDevices) != 0;
    m_combined = m_devicesOn && kbCfgGetStatFlag(m_cfg, kFlagCombinedDevices) != 0;
    if (m_combined) {
        m_devices.Attach(Open(kTokDevicesName1, kTokDevicesName2));
        if (!m_devices.IsOpen()) return Release(kNetlistFailed);
    } else if (m_devicesOn) {
        kbOpnDirForFiles("dvf");
        m_dirMode = true;
    }

    m_classAttr = AttrId(m_cfg, KB_KIND_COMPONENT, "CLASS");
    m_pinTypeAttr = AttrId(m_cfg, KB_KIND_PINDEF_ATTR_OWNER, "PINTYPE");
    // A configuration without a width wraps before every further entry.
    const void *width = kbCfgObtainTokVal(m_cfg, kTokLineWidth);
    if (width != nullptr) memcpy(&m_width, width, sizeof m_width);

    if (!GetArray(CompareComponents, KB_KIND_COMPONENT)) return Release(kNetlistFailed);
    if (m_devicesOn) {
        const int r = WriteDeviceRecords();
        if (r != kNetlistComplete) return r;
        if (m_combined) {
            if (!m_devices.Close()) return Release(kNetlistFailed);
        } else {
            kbOpnNoDirForFiles();
            m_dirMode = false;
        }
    }
    WritePartList();
    if (m_parts.Failed()) return Release(kNetlistFailed);
    FreeArray();

    if (!GetArray(ComparePins, KB_KIND_PIN)) return Release(kNetlistFailed);
    WriteNetList();
    if (m_nets.Failed()) return Release(kNetlistFailed);
    FreeArray();

    const bool partsClosed = m_parts.Close();
    const bool netsClosed = m_nets.Close();
    return partsClosed && netsClosed ? kNetlistComplete : kNetlistFailed;
}

// ---- device records ----

// One record per run of components with equal device type and grouping name,
// written for the first of them; components without device type are skipped.
// Returns 1, or the writer's result after the release when it must end.
int NetlistRun::WriteDeviceRecords() {
    const char *lastDev = nullptr, *lastPkg = nullptr;
    bool written = false;
    for (int i = 0; i < m_count; i++) {
        kbObj component = m_array[i];
        const char *dev = kpbGetDevType(component);
        if (dev == nullptr) continue;
        kbObj group = kpbGet(component, KB_KIND_GROUPING);
        const char *pkg = group != nullptr ? kpbGetName(group) : nullptr;
        if (written && kbUtlStrEqual(dev, lastDev) && kbUtlStrEqual(pkg, lastPkg)) continue;

        if (m_combined && written) m_devices.Put("\n");
        const char *cls = kbUtlGetAttrVal(component, m_classAttr);
        if (cls == nullptr) cls = "IC";
        int pinCount = 0;
        kbIter it = nullptr;
        for (kbObj p = kbUtlGetFirstObj(component, KB_KIND_PIN, &it); p != nullptr;
             p = kbUtlGetNextObj(&it))
            pinCount++;

        if (!m_combined) {
            int word = 0;  // the toolkit's; never read
            m_record.Attach(kbCfgOpenAnyFile(m_cfg, kpbGetName(m_board), dev, "dvf", "w", &word));
            if (!m_record.IsOpen()) {
                kbOpnNoDirForFiles();
                m_dirMode = false;
                return Release(kNetlistDeviceFileFailed);
            }
        }
        Output &out = m_combined ? m_devices : m_record;
        lastDev = dev;
        lastPkg = pkg;
        written = true;
        if (!WriteRecord(out, component, dev, pkg, cls, pinCount)) return Release(kNetlistFailed);
        if (!m_combined && !m_record.Close()) return Release(kNetlistFailed);
    }
    return kNetlistComplete;
}

// Header, symbol pairs and functions, signal and unconnected pins, END.
// False when a write failed.
bool NetlistRun::WriteRecord(Output &out, kbObj component, const char *dev, const char *pkg,
                             const char *cls, int pinCount) {
    char num[24];
    out.Put(dev);
    out.Put(";");
    out.Put(cls);
    out.Put(";");
    out.Put(num, FormatInt(num, pinCount));
    if (pkg != nullptr) {
        out.Put(";");
        out.Put(pkg);
    }
    out.Put("\n");

    int number = 1;
    kbObj lastSymbol = nullptr;
    kbIter it = nullptr;
    for (kbObj f = kbUtlGetFirstObj(component, KB_KIND_FUNCTION, &it); f != nullptr;
         f = kbUtlGetNextObj(&it)) {
        kbIter symIt = nullptr;
        kbObj symbol = kbUtlGetFirstObj(f, KB_KIND_SYMBOL, &symIt);
        const char *tag = symbol != nullptr ? kbObjObtSymTag(symbol) : nullptr;
        if (tag == nullptr) continue;  // no line, no number used
        // A new symbol object (not merely an equal one) gets its pair.
        if (symbol != lastSymbol) {
            lastSymbol = symbol;
            WritePinOrderAndTypes(out, symbol, tag);
        }
        WriteFunction(out, f, tag, number++);
    }

    it = nullptr;
    for (kbObj p = kbUtlGetFirstObj(component, KB_KIND_PIN, &it); p != nullptr;
         p = kbUtlGetNextObj(&it)) {
        if (kpbIsSignal(p) == 1) {
            const char *pin = kpbGetName(p);
            if (pin == nullptr) continue;
            kbObj net = kpbGet(p, KB_KIND_NET);
            const char *netName = net != nullptr ? kpbGetName(net) : nullptr;
            if (netName == nullptr) continue;
            out.Put("SIGNAL ");
            out.Put(netName);
            out.Put(";");
            out.Put(pin);
            out.Put("\n");
        } else if (kpbIsNotCon(p) == 1) {
            const char *pin = kpbGetName(p);
            if (pin == nullptr) continue;
            out.Put("NC ");
            out.Put(pin);
            out.Put("\n");
        }
    }
    out.Put("END\n");
    return !out.Failed();
}

// "PINORDER tag; " with the named pin definitions (no line when none has a
// name), then "PINTYPE tag; " with every definition's pin type ("IN" when
// missing; no line when the symbol has no definition).
void NetlistRun::WritePinOrderAndTypes(Output &out, kbObj symbol, const char *tag) {
    const size_t tagLen = strlen(tag);
    WrapLine line(m_width);
    bool first = true;
    kbIter it = nullptr;
    for (kbObj d = kbUtlGetFirstObj(symbol, KB_KIND_PINDEF, &it); d != nullptr;
         d = kbUtlGetNextObj(&it)) {
        const char *name = kpbGetName(d);
        if (name == nullptr) continue;
        const size_t len = strlen(name);
        if (first) {
            out.Put("PINORDER ");
            out.Put(tag, tagLen);
            out.Put("; ");
            line.Begin(9 + tagLen + 2 + len);
            first = false;
        } else {
            out.Put(line.Separator(len));
        }
        out.Put(name, len);
    }
    if (!first) out.Put("\n");

    first = true;
    it = nullptr;
    for (kbObj d = kbUtlGetFirstObj(symbol, KB_KIND_PINDEF, &it); d != nullptr;
         d = kbUtlGetNextObj(&it)) {
        const char *type = kbUtlGetAttrVal(d, m_pinTypeAttr);
        if (type == nullptr) type = "IN";
        const size_t len = strlen(type);
        if (first) {
            out.Put("PINTYPE ");
            out.Put(tag, tagLen);
            out.Put("; ");
            line.Begin(8 + tagLen + 2 + len);
            first = false;
        } else {
            out.Put(line.Separator(len));
        }
        out.Put(type, len);
    }
    if (!first) out.Put("\n");
}

// "FUNCTION tag; Fn; " and the names of the function's pins, signal and
// unconnected pins left out; the line ends also when no name was written.
void NetlistRun::WriteFunction(Output &out, kbObj function, const char *tag, int number) {
    char num[24];
    const size_t numLen = FormatInt(num, number);
    const size_t tagLen = strlen(tag);
    out.Put("FUNCTION ");
    out.Put(tag, tagLen);
    out.Put("; F");
    out.Put(num, numLen);
    out.Put("; ");
    const size_t headLen = 9 + tagLen + 3 + numLen + 2;

    WrapLine line(m_width);
    bool first = true;
    kbIter it = nullptr;
    for (kbObj p = kbUtlGetFirstObj(function, KB_KIND_PIN, &it); p != nullptr;
         p = kbUtlGetNextObj(&it)) {
        if (kpbIsSignal(p) == 1 || kpbIsNotCon(p) == 1) continue;
        const char *name = kpbGetName(p);
        if (name == nullptr) continue;
        const size_t len = strlen(name);
        if (first) {
            line.Begin(headLen + len);
            first = false;
        } else {
            out.Put(line.Separator(len));
        }
        out.Put(name, len);
    }
    out.Put("\n");
}

// ---- part list ----

// One line per group of equal device type and grouping name:
// "dev;group;name" and the further names of the group.
void NetlistRun::WritePartList() {
    WrapLine line(m_width);
    const char *prevDev = nullptr, *prevPkg = nullptr;
    for (int i = 0; i < m_count; i++) {
        kbObj component = m_array[i];
        const char *dev = OrEmpty(kpbGetDevType(component));
        const char *pkg = OrEmpty(kpbGetName(kpbGet(component, KB_KIND_GROUPING)));
        const char *name = OrEmpty(kpbGetName(component));
        const size_t nameLen = strlen(name);
        if (i > 0 && kbUtlStrEqual(dev, prevDev) && kbUtlStrEqual(pkg, prevPkg)) {
            m_parts.Put(line.Separator(nameLen));
            m_parts.Put(name, nameLen);
            continue;
        }
        if (i > 0) m_parts.Put("\n");
        const size_t devLen = strlen(dev), pkgLen = strlen(pkg);
        m_parts.Put(dev, devLen);
        m_parts.Put(";");
        m_parts.Put(pkg, pkgLen);
        m_parts.Put(";");
        m_parts.Put(name, nameLen);
        line.Begin(devLen + 1 + pkgLen + 1 + nameLen);
        prevDev = dev;
        prevPkg = pkg;
    }
    m_parts.Put("\n");
}

// ---- net list ----

// One block per net: "net;comp^pin" and the further members, a blank line
// between two nets.
void NetlistRun::WriteNetList() {
    WrapLine line(m_width);
    const char *current = nullptr;
    // Signal pins are listed in the device records when table 17 says so. The
    // configuration does not change during the run: asked once, so that no
    // pin is asked whether it is a signal pin when that does not matter.
    const bool dropSignals = kbCfgTblIdx(m_cfg, kTblSignalPins) == 1;
    for (int i = 0; i < m_count; i++) {
        kbObj pin = m_array[i];
        // The pins come in net order, scattered in memory: the handle a few
        // pins on is fetched while this one is written (a hint to the
        // processor; nothing is read through it).
        if (i + kPinsAhead < m_count) Prefetch(m_array[i + kPinsAhead]);
        if (dropSignals && kpbIsSignal(pin) == 1) continue;
        kbObj net = kpbGet(pin, KB_KIND_NET);
        const char *netName = kpbGetName(net);
        const char *comp = kpbGetName(kbUtlFGet(pin, KB_KIND_COMPONENT));
        const char *pinName = kpbGetName(pin);
        if (net == nullptr || netName == nullptr || comp == nullptr || pinName == nullptr) continue;
        const size_t compLen = strlen(comp), pinLen = strlen(pinName);
        if (current != nullptr && kbUtlStrEqual(netName, current)) {
            m_nets.Put(line.Separator(compLen + 1 + pinLen));
        } else {
            if (current != nullptr) m_nets.Put("\n\n");
            const size_t netLen = strlen(netName);
            m_nets.Put(netName, netLen);
            m_nets.Put(";");
            line.Begin(netLen + 1 + compLen + 1 + pinLen);
            current = netName;
        }
        m_nets.Put(comp, compLen);
        m_nets.Put("^");
        m_nets.Put(pinName, pinLen);
    }
    m_nets.Put("\n");
}

}  // namespace

int WriteNetlist(kbCfgInfoST *cfg, kbObj board) {
    if (cfg == nullptr || board == nullptr) return kNetlistFailed;
    NetlistRun run(cfg, board);
    return run.Write();
}

// Three keys, each by kbUtlStrCmp with a's text first; the first difference decides.
int CompareComponents(const void *a, const void *b) {
    kbObj ca = *static_cast<const kbObj *>(a);
    kbObj cb = *static_cast<const kbObj *>(b);
    const char *ta = kpbGetDevType(ca);
    const char *tb = kpbGetDevType(cb);
    int r = kbUtlStrCmp(ta, tb);
    if (r != 0) return r;
    ta = kpbGetName(kpbGet(ca, KB_KIND_GROUPING));
    tb = kpbGetName(kpbGet(cb, KB_KIND_GROUPING));
    r = kbUtlStrCmp(ta, tb);
    if (r != 0) return r;
    ta = kpbGetName(ca);
    tb = kpbGetName(cb);
    return kbUtlStrCmp(ta, tb);
}

int ComparePins(const void *a, const void *b) {
    kbObj pa = *static_cast<const kbObj *>(a);
    kbObj pb = *static_cast<const kbObj *>(b);
    const char *ta = kpbGetName(kpbGet(pa, KB_KIND_NET));
    const char *tb = kpbGetName(kpbGet(pb, KB_KIND_NET));
    int r = kbUtlStrCmp(ta, tb);
    if (r != 0) return r;
    ta = kpbGetName(kbUtlFGet(pa, KB_KIND_COMPONENT));
    tb = kpbGetName(kbUtlFGet(pb, KB_KIND_COMPONENT));
    r = kbUtlStrCmp(ta, tb);
    if (r != 0) return r;
    ta = kpbGetName(pa);
    tb = kpbGetName(pb);
    return kbUtlStrCmp(ta, tb);
}
