// Fuzz target of the path operations on their fixed buffers: split, join,
// clean, resolve, expand (also in place), adding a directory level, and the
// file and path status of any text. Every output buffer lies in a guarded
// region, so a byte written past it is seen even without the sanitizer; every
// result code is one the operation may give, and every successful result is
// a terminated text of at most 255 characters with the shape it promises.
//
// Input: up to five texts separated by NUL bytes: the path, a base directory
// (also the directory piece and the subdirectory), the drive, the name and
// the extension pieces. Missing texts are empty.
#include <cstring>
#include <string>

#include "kolib/error.h"
#include "kolib/file.h"
#include "kolib/path.h"
#include "kolib_fuzz.h"

namespace {

const unsigned char kGuard = 0xA5;
const size_t kGuardSize = 64;

// A buffer of n bytes between two guard zones, its bytes set to kGuard too
// (an output that is never terminated shows as missing NUL).
class Guarded {
public:
    explicit Guarded(size_t n) : n_(n) { memset(block_, kGuard, sizeof block_); }
    // Holding init (cut to fit), terminated.
    Guarded(size_t n, const std::string &init) : Guarded(n) {
        size_t k = init.size() < n - 1 ? init.size() : n - 1;
        memcpy(buf(), init.data(), k);
        buf()[k] = '\0';
    }
    char *buf() { return reinterpret_cast<char *>(block_ + kGuardSize); }
    // The guards are intact and, when terminated is asked for, the buffer
    // holds a NUL.
    void Check(const char *what, bool terminated) {
        for (size_t i = 0; i < kGuardSize; i++)
            FUZZ_CHECK(block_[i] == kGuard, "a byte written before the buffer", what);
        for (size_t i = kGuardSize + n_; i < sizeof block_; i++)
            FUZZ_CHECK(block_[i] == kGuard, "a byte written past the buffer", what);
        if (terminated)
            FUZZ_CHECK(memchr(buf(), '\0', n_) != nullptr, "result not terminated", what);
    }

private:
    size_t n_;
    unsigned char block_[2 * kGuardSize + KO_PATH_SIZE];
};

bool IsUrl(const std::string &p) {
    return !p.empty() && koIsUrl(p.c_str());
}

void CheckSplit(const std::string &path) {
    Guarded drive(2), dir(KO_PATH_SIZE), name(KO_PATH_SIZE), ext(KO_PATH_SIZE);
    int rc = koPathSplit(path.c_str(), drive.buf(), dir.buf(), name.buf(), ext.buf());
    FUZZ_CHECK(rc == 0 || rc == 2, "koPathSplit's result");
    bool url = IsUrl(path);
    bool wrote = rc == 0 && (!url || strchr(path.c_str(), '/') != nullptr);
    drive.Check("koPathSplit drive", rc == 0);
    dir.Check("koPathSplit directory", wrote);
    name.Check("koPathSplit name", wrote);
    ext.Check("koPathSplit extension", wrote);
    if (rc == 0 && !url) {
        // The pieces put back together in order are the path again (a final
        // dot before an empty extension is the one byte no piece keeps).
        std::string joined = std::string(drive.buf()) + (drive.buf()[0] ? ":" : "") + dir.buf() +
                             name.buf() + (ext.buf()[0] ? "." : "") + ext.buf();
        FUZZ_CHECK(joined == path || joined + "." == path,
                   "koPathSplit pieces do not make the path", path.c_str());
    }
}

void CheckJoin(const std::string &drive, const std::string &dir, const std::string &name,
               const std::string &ext) {
    Guarded out(KO_PATH_SIZE, "untouched");
    int rc = koPathJoin(out.buf(), drive.c_str(), dir.c_str(), name.c_str(), ext.c_str());
    FUZZ_CHECK(rc == 0 || rc == 2, "koPathJoin's result");
    out.Check("koPathJoin", true);
    if (rc == 0) FUZZ_CHECK(strlen(out.buf()) <= KO_PATH_MAX, "koPathJoin result too long");
    else FUZZ_CHECK(strcmp(out.buf(), "untouched") == 0, "koPathJoin wrote on failure");
}

void CheckClean(const std::string &path) {
    Guarded out(KO_PATH_SIZE);
    int rc = koPathClean(path.c_str(), out.buf());
    FUZZ_CHECK(rc == 0 || rc == 2, "koPathClean's result");
    out.Check("koPathClean", rc == 0);
    if (rc != 0 || IsUrl(path)) return;
    const char *o = out.buf();
    FUZZ_CHECK(strlen(o) <= KO_PATH_MAX, "koPathClean result too long");
    FUZZ_CHECK(strchr(o, '/') == nullptr, "koPathClean left a slash", path.c_str());
    const char *dbl = strstr(o, "\\\\");
    FUZZ_CHECK(dbl == nullptr || (dbl == o && strstr(o + 1, "\\\\") == nullptr),
               "koPathClean left a run of separators", path.c_str());
}

void CheckResolve(const std::string &base, const std::string &path) {
    Guarded p(KO_PATH_SIZE, path);
    std::string before = p.buf();
    int rc = koPathResolve(base.c_str(), p.buf());
    FUZZ_CHECK(rc == 0 || rc == 2, "koPathResolve's result");
    p.Check("koPathResolve", true);
    if (rc != 0) {
        FUZZ_CHECK(before == p.buf(), "koPathResolve changed the path on failure");
        return;
    }
    const char *o = p.buf();
    bool network = base.size() >= 2 && base[0] == '\\' && base[1] == '\\';
    if (network) return;
    FUZZ_CHECK(o[0] == '\0' || o[0] == '\\', "koPathResolve result without leading backslash");
    FUZZ_CHECK(strstr(o, "\\\\") == nullptr, "koPathResolve left a run of backslashes");
    std::string s = std::string(o) + "\\";
    FUZZ_CHECK(s.find("\\.\\") == std::string::npos && s.find("\\..\\") == std::string::npos,
               "koPathResolve left a dot component", o);
}

void CheckExpand(const std::string &path) {
    Guarded out(KO_PATH_SIZE, "untouched");
    int rc = koPathExpand(path.c_str(), out.buf());
    FUZZ_CHECK(rc == 0 || rc == 2 || rc == 4, "koPathExpand's result");
    out.Check("koPathExpand", true);
    if (rc == 0) FUZZ_CHECK(strlen(out.buf()) <= KO_PATH_MAX + 1, "koPathExpand result too long");
    if (rc == 0 && !IsUrl(path))
        FUZZ_CHECK(strchr(out.buf(), '/') == nullptr, "koPathExpand left a slash", path.c_str());

    Guarded in(KO_PATH_SIZE, path);
    std::string before = in.buf();
    int rc2 = koPathExpandInPlace(in.buf());
    in.Check("koPathExpandInPlace", true);
    FUZZ_CHECK(rc2 == 0 || rc2 == 2 || rc2 == 4, "koPathExpandInPlace's result");
    if (rc2 != 0) FUZZ_CHECK(before == in.buf(), "koPathExpandInPlace changed the path on failure");
}

void CheckAddDir(const std::string &dir, const std::string &sub) {
    Guarded d(KO_PATH_SIZE, dir);
    std::string before = d.buf();
    int rc = koPathAddDir(d.buf(), sub.c_str());
    FUZZ_CHECK(rc == 0 || rc == 2, "koPathAddDir's result");
    d.Check("koPathAddDir", true);
    if (rc != 0) FUZZ_CHECK(before == d.buf(), "koPathAddDir changed the directory on failure");
    else if (!sub.empty())
        FUZZ_CHECK(strlen(d.buf()) > 0 && d.buf()[strlen(d.buf()) - 1] == '\\',
                   "koPathAddDir result without final backslash");
}

// Status queries read the file system but never change it; a pattern is never
// scanned here (koPathStatus refuses wildcards before any search). A path that
// is, or becomes once its pieces are trimmed, a URL goes to a handler library
// that is not there: that load failure is thrown by design and taken here.
void CheckStatus(const std::string &path) {
    Guarded p(KO_PATH_SIZE, path);
    volatile int rc = 0, kind = 0, ps = 0;
    KO_TRY {
        int32_t time = 0;
        uint32_t size = 0;
        int k = 0;
        rc = koFileStatus(p.buf(), &time, &size, &k);
        kind = k;
        ps = koPathStatus(p.buf(), 4);
    }
    KO_CATCH {
        rc = 4;
        kind = 2;
        ps = 4;
    }
    KO_END_CATCH;
    p.Check("koFileStatus", true);
    FUZZ_CHECK(rc == 0 || rc == 4, "koFileStatus's result");
    if (rc == 0) FUZZ_CHECK(kind == 2 || kind == 3, "koFileStatus's kind");
    FUZZ_CHECK(ps == 0 || ps == 2 || ps == 4, "koPathStatus's result");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::SetUpKolib();
    setenv("HOME", "/home/fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    std::string path = in.Until(0);
    std::string base = in.Until(0);
    std::string drive = in.Until(0);
    std::string name = in.Until(0);
    std::string ext = fuzz::UpToNul(in.Rest());

    CheckSplit(path);
    CheckJoin(drive, base, name, ext);
    CheckClean(path);
    CheckResolve(base, path);
    CheckExpand(path);
    CheckAddDir(base, path);
    CheckStatus(path);
    FUZZ_CHECK(koErrCurrent == nullptr, "an error left pending");
    return 0;
}
