// Fuzz target of the value types: any text is parsed by every built-in type
// (and a flag set made at run time); a refusal must be one of the types'
// messages, an accepted value is printed, copied and freed, and where the
// printed form is meant to be read again (integers, enumerations, flag sets,
// string arrays) reading it must give the same value.
//
// Input: the text, up to its first NUL. The file types run with a file system
// that refuses every write, so that no input can create or remove anything.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kolib/vt.h"
#include "kolib_fuzz.h"
#include "platform/platform.h"

namespace {

koVT *checks = nullptr;  // a flag set made at run time

// Parses text with vt in a try frame. True with *value set when accepted;
// false after a refusal, which must be a run-time error of the library.
bool ParseWith(const koVT *vt, char *text, intptr_t *value, bool fileType) {
    volatile bool ok = false;
    KO_TRY {
        vt->ops->parse(text, vt->param);
        ok = true;
    }
    KO_CATCH {
        int n = koErrNumber(koErrCurrent);
        FUZZ_CHECK(koErrCurrentMask == KO_ERR_RUNTIME, "a parse error of the wrong class",
                   vt->name);
        // A file name of a URL handler may fail in the handler's loading.
        FUZZ_CHECK(fileType || (n >= 1400 && n <= 1420), "a parse error without its message",
                   vt->name);
    }
    KO_END_CATCH;
    if (ok) *value = koVTValue;
    return ok;
}

void Append(void *arg, const char *text) {
    FUZZ_CHECK(text != nullptr, "print passed a null text");
    *static_cast<std::string *>(arg) += text;
}

std::string Print(const koVT *vt, intptr_t value) {
    std::string out;
    vt->ops->print(value, vt->param, Append, &out);
    return out;
}

std::vector<char> Writable(const std::string &s) {
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    return buf;
}

std::vector<std::string> Elements(intptr_t value) {
    std::vector<std::string> out;
    for (char **a = reinterpret_cast<char **>(value); *a != nullptr; a++) out.push_back(*a);
    return out;
}

// Whether reading the print of value gives it back.
bool ReadsBack(const koVT *vt, intptr_t value, const std::string &printed) {
    std::vector<char> buf = Writable(printed);
    intptr_t again = 0;
    if (!ParseWith(vt, buf.data(), &again, false)) return false;
    bool same;
    if (vt->ops == &koInt64Ops)
        same = *reinterpret_cast<int64_t *>(again) == *reinterpret_cast<int64_t *>(value);
    else if (vt == &koStrArrayVT) same = Elements(again) == Elements(value);
    else same = again == value;
    vt->ops->free(again, vt->param);
    return same;
}

bool MeantToReadBack(const koVT *vt) {
    return vt->ops == &koIntOps || vt->ops == &koInt64Ops || vt->ops == &koEnumOps ||
           vt->ops == &koFlagsOps || vt == &koStrArrayVT;
}

// The file types may open files to read; every write is refused.
FILE *ReadOnlyOpen(const char *path, const char *mode) {
    return mode[0] == 'r' && strchr(mode, '+') == nullptr ? koSysDefault.fopen(path, mode)
                                                          : nullptr;
}
int Refuse(const char *) {
    return KO_SYS_DENIED;
}
int RefuseTemp(char *) {
    return KO_SYS_DENIED;
}

void CheckType(const koVT *vt, const std::string &text) {
    bool fileType = vt->ops == &koFileNameOps;
    std::vector<char> buf = Writable(text);
    intptr_t value = 0;
    if (!ParseWith(vt, buf.data(), &value, fileType)) return;
    std::string printed = Print(vt, value);
    if (vt->ops == &koStringOps || fileType)
        FUZZ_CHECK(printed == reinterpret_cast<const char *>(value), "a string prints as stored",
                   vt->name);
    if (vt == &koByteBlockVT) {
        const koByteBlock *b = reinterpret_cast<const koByteBlock *>(value);
        FUZZ_CHECK(b->length == (int32_t)strlen(text.c_str()), "a byte block's length");
        FUZZ_CHECK(printed.find(" bytes: ") != std::string::npos, "a byte block's preview");
    }
    if (MeantToReadBack(vt))
        FUZZ_CHECK(ReadsBack(vt, value, printed), "the print does not read back", vt->name);
    intptr_t copy = vt->ops->copy(value, vt->param);
    FUZZ_CHECK(Print(vt, copy) == printed, "a copy prints differently", vt->name);
    vt->ops->free(copy, vt->param);
    vt->ops->free(value, vt->param);
}

const koVT *const kTypes[] = {
    &koPositiveIntVT,
    &koUnsignedIntVT,
    &koIntVT,
    &koCharVT,
    &koInt64VT,
    &koPositiveFloatVT,
    &koFloatVT,
    &koStringVT,
    &koStringUpperVT,
    &koStringLowerVT,
    &koStringRestOfLineVT,
    &koStringRestOfLine1VT,
    &koStringConstVT,
    &koStringNotEmptyVT,
    &koYesNoVT,
    &koOnOffVT,
    &koTrueFalseVT,
    &koErrSevVT,
    &koErrCntxVT,
    &koErrActionVT,
    &koErrStyleVT,
    &koTypespecVT,
    &koStrArrayVT,
    &koByteBlockVT,
    &koErrVT,
    &kzDlcVT,
    &koPrefVT,
};
const koVT *const kFileTypes[] = {&koFileNameVT,      &koFileReadVT, &koFileWriteVT,
                                  &koFileReadWriteVT, &koDirVT,      &koDirWriteVT};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::SetUpKolib();
    static const char *const names[] = {"pins", "nets", "names", "power", "n"};
    checks = koVTCreateFlags("checks", names, 5);
    koSys.fopen = ReadOnlyOpen;
    koSys.makeTemp = RefuseTemp;
    koSys.unlink = Refuse;
    koSys.mkdir = Refuse;
    koSys.rmdir = Refuse;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    std::string text = fuzz::UpToNul(in.Rest());
    for (const koVT *vt : kTypes) CheckType(vt, text);
    CheckType(checks, text);
    for (const koVT *vt : kFileTypes) CheckType(vt, text);
    FUZZ_CHECK(koErrCurrent == nullptr, "an error left pending");
    return 0;
}
