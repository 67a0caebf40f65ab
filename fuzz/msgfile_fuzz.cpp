// Fuzz target of the message catalogues: opens any bytes as a message file
// and looks messages up in it, then checks what a refusal must look like and
// that a lookup served from the cache gives what the file gave.
//
// Input: the whole file (prefix, header, index, strings and records). The
// numbers looked up are a fixed set and the words of the input itself, so
// that the fuzzer reaches the index entries it writes.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kolib/error.h"
#include "kolib/msg.h"
#include "kolib_fuzz.h"

namespace {

std::string g_dir;   // first on WDIR
std::string g_file;  // g_dir/fuzzcat.kmb

// Numbers a refusal of a damaged message file may carry.
bool IsFileError(int number) {
    switch (number) {
    case 1004:  // the prefix cannot be read
    case 1005:
    case 1006:
    case 1007:  // header, index, version check
    case 1021:
    case 1022:
    case 1023:  // lookups
    case 1300:
    case 1301:
    case 1302:
    case 1320:  // the binary file layer
        return true;
    default: return false;
    }
}

void CheckRefusal() {
    koErr *err = koErrCurrent;
    FUZZ_CHECK(err != nullptr, "a throw without an error");
    FUZZ_CHECK(koErrCurrentMask == KO_ERR_RUNTIME, "mask of a message file error");
    FUZZ_CHECK(koErrFacility(err) && strcmp(koErrFacility(err), "kolib") == 0,
               "facility of a message file error", koErrFacility(err));
    char number[16];
    snprintf(number, sizeof number, "%d", koErrNumber(err));
    FUZZ_CHECK(IsFileError(koErrNumber(err)), "an unexpected error number", number);
    // 1301 (the layout byte is not marked valid) takes no arguments.
    FUZZ_CHECK(koErrNumber(err) == 1301 ||
                   (err->text != nullptr && strstr(err->text, "fuzzcat.kmb") != nullptr),
               "a refusal that does not name the file", err->text);
}

// What a lookup gave: the text, or the number it was refused with.
struct Outcome {
    int refused = 0;
    char text[64] = "";
    size_t length = 0;
};

int Record(void *user, const char *text) {
    Outcome *o = static_cast<Outcome *>(user);
    o->length = strlen(text);  // the sanitizer sees a text without its zero byte
    snprintf(o->text, sizeof o->text, "%s", text);
    return 7;
}

// Looks NUMBER up; no object with a destructor here (a throw jumps back).
void LookUp(koMsgFile *cat, int number, Outcome *out) {
    volatile int result = 0;
    KO_TRY {
        result = koMsgText(cat, number, Record, out);
        FUZZ_CHECK(result == 7, "the callback's result is not passed back");
    }
    KO_CATCH {
        CheckRefusal();
        out->refused = koErrNumber(koErrCurrent);
    }
    KO_END_CATCH;
}

koMsgFile *Open(const char *identity, const char *label, const char *minimum, const char *maximum) {
    koMsgFile *volatile cat = nullptr;
    KO_TRY {
        cat = koMsgFileOpen("fuzzcat", identity, label, minimum, maximum);
    }
    KO_CATCH {
        CheckRefusal();
    }
    KO_END_CATCH;
    return cat;
}

void Run(const std::vector<int> &numbers) {
    koMsgFile *cat = Open(nullptr, nullptr, nullptr, nullptr);
    if (cat == nullptr) return;
    // A second open checks requirements against the open file.
    koMsgFile *again = Open("kolib", "5.0", "5.0.0", "9.9.9");
    FUZZ_CHECK(again == nullptr || again == cat, "a second open gave another handle");
    for (int n : numbers) {
        Outcome first, second;
        LookUp(cat, n, &first);
        LookUp(cat, n, &second);  // served from the cache when the first was read
        FUZZ_CHECK(first.refused == second.refused && first.length == second.length &&
                       strcmp(first.text, second.text) == 0,
                   "a repeated lookup differs");
    }
    if (again != nullptr) koMsgFileClose(again);
    koMsgFileClose(cat);
    FUZZ_CHECK(koErrCurrent == nullptr, "an error left pending");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::SetUpKolib();
    char tmpl[] = "/tmp/kolib-msgfuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    g_dir = tmpl;
    g_file = g_dir + "/fuzzcat.kmb";
    const char *wdir = getenv("WDIR");
    std::string list = g_dir + (wdir && *wdir ? std::string(";") + wdir : std::string());
    setenv("WDIR", list.c_str(), 1);
    atexit([] {
        unlink(g_file.c_str());
        rmdir(g_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(g_file.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    if (fclose(f) != 0) abort();

    std::vector<int> numbers = {0, 1, 2, 3, -1, -2, -3, 1001, 0x7fffffff, (int)0x80000000};
    for (size_t at = 2; at + 4 <= size && numbers.size() < 64; at += 4) {
        int32_t word;
        memcpy(&word, data + at, sizeof word);
        numbers.push_back(word);
    }
    Run(numbers);
    return 0;
}
