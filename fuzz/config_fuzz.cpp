// Fuzz target of the board configuration reader of the toolkit: reads the
// input as a configuration over the built-in defaults, checks that a failed
// reading reported its errors and changed nothing, and writes what a
// successful one gave back as a configuration that must read the same.
//
// Input: the configuration text. It is written to a file that initialises a
// view, as a host's initArg would; a text without NUL bytes is also read by
// the reader of texts, which must agree.
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/builder.h"
#include "toolkit_fuzz.h"

namespace {

const char kDesign[] = "FUZZ";
const char kTextName[] = "fuzz.cfg";
const int kTextTokens[] = {51, 59, 32, 23, 30, 26};

// What the configuration's queries show (the output directory has none).
struct Settings {
    std::string texts[6];
    bool hasText[6] = {false};
    int width = 0, flag73 = 0, flag74 = 0, table17 = 0;
    bool operator==(const Settings &o) const {
        for (int i = 0; i < 6; ++i)
            if (hasText[i] != o.hasText[i] || texts[i] != o.texts[i]) return false;
        return width == o.width && flag73 == o.flag73 && flag74 == o.flag74 && table17 == o.table17;
    }
};

Settings Take(kbCfgInfoST *cfg) {
    FUZZ_CHECK(cfg != nullptr, "a view without configuration");
    Settings s;
    for (int i = 0; i < 6; ++i) {
        // A text token's value is the text itself; null: it has none.
        const char *t = static_cast<const char *>(kbCfgObtainTokVal(cfg, kTextTokens[i]));
        s.hasText[i] = t != nullptr;
        s.texts[i] = t ? t : "";
    }
    void *w = kbCfgObtainTokVal(cfg, 22);
    FUZZ_CHECK(w != nullptr, "token 22 is unknown");
    s.width = *static_cast<int *>(w);
    s.flag73 = kbCfgGetStatFlag(cfg, 73) != 0;
    s.flag74 = kbCfgGetStatFlag(cfg, 74) != 0;
    s.table17 = kbCfgTblIdx(cfg, 17);
    return s;
}

std::string Write(const Settings &s) {
    std::string text = "# written back\n";
    for (int i = 0; i < 6; ++i)
        if (s.hasText[i])
            text += "token " + std::to_string(kTextTokens[i]) + " " + fuzz::QuoteField(s.texts[i]) +
                    "\n";
    text += "token 22 " + std::to_string(s.width) + "\n";
    text += std::string("flag 73 ") + (s.flag73 ? "on" : "off") + "\n";
    text += std::string("flag 74 ") + (s.flag74 ? "on" : "off") + "\n";
    text += "table 17 " + std::to_string(s.table17) + "\n";
    return text;
}

}  // namespace

// The messages with the file name taken off the front.
std::vector<std::string> Unnamed(const std::vector<std::string> &messages,
                                 const std::string &file) {
    std::vector<std::string> out;
    for (const std::string &m : messages) {
        FUZZ_CHECK(m.compare(0, file.size(), file) == 0, "a message without the file name",
                   m.c_str());
        out.push_back(m.substr(file.size()));
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    bool hasNul = text.find('\0') != std::string::npos;
    fuzz::ResetToolkit();
    const std::string &dir = fuzz::ScratchDir();

    // The file initialising a view, as a host's initArg: every byte.
    std::string file = dir + "/fuzz.cfg";
    fuzz::WriteFile(file, text);
    ToolkitView view;
    view.m_pConsoleMsgFunc = reinterpret_cast<void *>(fuzz::CollectMessage);
    fuzz::Messages().clear();
    int ok = view.Init(kDesign, dir.c_str(), file.c_str());
    Settings read;
    if (ok) {
        read = Take(view.GetCfgID());
    } else {
        FUZZ_CHECK(view.GetCfgID() == nullptr, "a failed initialisation left a configuration");
        fuzz::CheckMessages(file, fuzz::CountLines(text));
    }
    std::vector<std::string> fileMessages = Unnamed(fuzz::Messages(), file);

    if (!hasNul) {
        // The reader of texts over the defaults, on a copy freed at once: the
        // same result and messages; a failure changes nothing.
        ToolkitView tv;
        tv.m_pConsoleMsgFunc = reinterpret_cast<void *>(fuzz::CollectMessage);
        FUZZ_CHECK(tv.Init(kDesign, dir.c_str(), nullptr), "a view does not initialise");
        Settings defaults = Take(tv.GetCfgID());
        fuzz::Messages().clear();
        char *copy = new char[text.size() + 1];
        memcpy(copy, text.c_str(), text.size() + 1);
        int tok = tlk::ReadConfigText(&tv, copy, kTextName);
        delete[] copy;
        FUZZ_CHECK(tok == ok, "the text and the file reader disagree", text.c_str());
        if (tok) {
            FUZZ_CHECK(Take(tv.GetCfgID()) == read,
                       "the text and the file reader read different settings");
        } else {
            FUZZ_CHECK(Take(tv.GetCfgID()) == defaults,
                       "a failed reading changed the configuration");
            fuzz::CheckMessages(kTextName, fuzz::CountLines(text));
        }
        FUZZ_CHECK(Unnamed(fuzz::Messages(), kTextName) == fileMessages,
                   "the text and the file reader report differently", text.c_str());
    }
    if (!ok) return 0;

    // What was read, written back, reads as the same settings.
    std::string again = Write(read);
    fuzz::Messages().clear();
    ToolkitView second;
    second.m_pConsoleMsgFunc = reinterpret_cast<void *>(fuzz::CollectMessage);
    FUZZ_CHECK(second.Init(kDesign, dir.c_str(), nullptr), "a view does not initialise");
    if (!tlk::ReadConfigText(&second, again.c_str(), kTextName)) {
        std::string detail = again + (fuzz::Messages().empty() ? "" : fuzz::Messages()[0]);
        fuzz::Fail("ReadConfigText", "the settings written back do not read", detail.c_str());
    }
    FUZZ_CHECK(Take(second.GetCfgID()) == read, "the settings written back read differently",
               again.c_str());
    return 0;
}
