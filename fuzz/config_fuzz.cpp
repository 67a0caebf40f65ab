// Fuzz target of the board configuration reader of the toolkit: reads the
// input as a configuration over the built-in defaults, checks that a failed
// reading reported its errors and changed nothing, and writes what a
// successful one gave back as a configuration that must read the same.
//
// Input: the configuration text. A text without NUL bytes goes through the
// reader of texts; one with NUL bytes is written to a file that initialises a
// view, as a host's initArg would.
#include <cstring>
#include <string>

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
        if (s.hasText[i]) text += "token " + std::to_string(kTextTokens[i]) + " " + fuzz::QuoteField(s.texts[i]) + "\n";
    text += "token 22 " + std::to_string(s.width) + "\n";
    text += std::string("flag 73 ") + (s.flag73 ? "on" : "off") + "\n";
    text += std::string("flag 74 ") + (s.flag74 ? "on" : "off") + "\n";
    text += "table 17 " + std::to_string(s.table17) + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    bool viaFile = text.find('\0') != std::string::npos;
    fuzz::ResetToolkit();
    const std::string &dir = fuzz::ScratchDir();

    ToolkitView view;
    view.m_pConsoleMsgFunc = reinterpret_cast<void *>(fuzz::CollectMessage);
    std::string file = kTextName;
    int ok;
    Settings defaults;
    if (viaFile) {
        file = dir + "/fuzz.cfg";
        fuzz::WriteFile(file, text);
        ok = view.Init(kDesign, dir.c_str(), file.c_str());
        if (!ok) FUZZ_CHECK(view.GetCfgID() == nullptr, "a failed initialisation left a configuration");
    } else {
        FUZZ_CHECK(view.Init(kDesign, dir.c_str(), nullptr), "a view does not initialise");
        defaults = Take(view.GetCfgID());
        fuzz::Messages().clear();
        ok = tlk::ReadConfigText(&view, text.c_str(), kTextName);
        if (!ok) FUZZ_CHECK(Take(view.GetCfgID()) == defaults, "a failed reading changed the configuration");
    }
    if (!ok) {
        fuzz::CheckMessages(file, fuzz::CountLines(text));
        return 0;
    }
    Settings read = Take(view.GetCfgID());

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
    FUZZ_CHECK(Take(second.GetCfgID()) == read, "the settings written back read differently", again.c_str());
    return 0;
}
