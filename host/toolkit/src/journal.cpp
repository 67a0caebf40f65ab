// The journal of calls and the reporting channel.
#include <cstdio>
#include <deque>
#include <new>

#include "model.h"
#include "toolkit/journal.h"

namespace tlk {

namespace {
const size_t kMaxEntries = 100000;

std::deque<std::string> &Entries() {
    static std::deque<std::string> *entries = new std::deque<std::string>;
    return *entries;
}

void AppendToFile(const std::string &fileName, const std::string &message) {
    if (fileName.empty()) return;
    // Lines end in '\n' on every system, as in the outputs.
    FILE *f = std::fopen(ResolvePath(fileName).c_str(), "ab");
    if (!f) return;  // the error file itself cannot be reported anywhere
    std::fprintf(f, "%s\n", message.c_str());
    std::fclose(f);
}
}  // namespace

// A journal entry is not worth failing a call for: when memory runs out the
// entry is dropped (Call gives the empty text), so that journaled calls made
// from destructors and clean-up paths never throw.
void Journal(std::string entry) {
    if (entry.empty()) return;
    try {
        auto &e = Entries();
        if (e.size() >= kMaxEntries) e.pop_front();
        e.push_back(std::move(entry));
    } catch (const std::bad_alloc &) {}
}

std::string Call(const char *name, std::initializer_list<const char *> args) {
    try {
        std::string s = name;
        s += '(';
        bool first = true;
        for (const char *a : args) {
            if (!first) s += ',';
            s += a ? a : "(null)";
            first = false;
        }
        s += ')';
        return s;
    } catch (const std::bad_alloc &) {
        return std::string();
    }
}

std::vector<std::string> JournalEntries() {
    return std::vector<std::string>(Entries().begin(), Entries().end());
}

void JournalClear() {
    Entries().clear();
}

void Report(ToolkitView *view, const std::string &message) {
    TlkConsoleMsgFunc console = nullptr;
    std::string file;
    if (view) {
        console = reinterpret_cast<TlkConsoleMsgFunc>(view->m_pConsoleMsgFunc);
        file = view->m_pImpl->errorFile;
    }
    ReportTo(console, file, message);
}

void ReportTo(TlkConsoleMsgFunc console, const std::string &errorFile, const std::string &message) {
    std::string file = errorFile;
    if (!console && file.empty()) {
        console = State().defaultConsole;
        file = State().defaultErrorFile;
    }
    AppendToFile(file, message);
    if (console) console(message.c_str());
}

}  // namespace tlk
