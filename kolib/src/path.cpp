/* Path names in the Windows form: split into drive, directory, name and
 * extension, joined again, cleaned, resolved against a base and expanded. */
#include "kolib/path.h"

#include <string.h>

#include "kolib/memory.h"
#include "kolib/stream.h"
#include "kolib/strings.h"
#include "path_int.h"
#include "platform/platform.h"

/* The longest text a path buffer holds is KO_PATH_MAX; a path or result of
 * PATH_TOO_LONG characters or more is refused. */
enum { PATH_TOO_LONG = KO_PATH_MAX + 1 };
/* A component of a resolved path is cut to this many characters. */
enum { COMPONENT_MAX = 253 };
/* koPathResolve takes bases of up to this many characters. */
enum { RESOLVE_BASE_MAX = 4095 };

static int isSep(char c) {
    return c == '\\' || c == '/';
}

static int endsWith(const char *s, char c) {
    size_t n = strlen(s);
    return n > 0 && s[n - 1] == c;
}

/* Copies n bytes of src and a terminator into dst, when dst is wanted. */
static void putPiece(char *dst, const char *src, size_t n) {
    if (dst == NULL) return;
    memmove(dst, src, n);
    dst[n] = '\0';
}

/* ------------------------------------------------------------------------ */
/* Answer caches                                                            */
/* ------------------------------------------------------------------------ */

/* Open addressing over a power-of-two array of slots, at most half full.
 * A slot points at one block holding the key's hash and length, the answer
 * and the key, so that a repeated question reads one small slot and one
 * block. */
enum { CACHE_FIRST_SLOTS = 512 };

typedef struct CacheRecord {
    uint64_t answer[KO_PATH_ANSWER_SIZE / 8];
    uint32_t hash;
    uint32_t len;
    char key[1]; /* as long as the key and its terminator */
} CacheRecord;

typedef struct CacheSlot {
    CacheRecord *record; /* null: the slot is free */
} CacheSlot;

struct koPathCache {
    CacheSlot *slots;
    uint32_t mask; /* slot count - 1 */
    uint32_t count;
};

static uint64_t load64(const unsigned char *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

/* Sixteen bytes a step in two lanes, one multiply each, mixed once at the
 * end: the lanes do not wait for each other. The last bytes are read as the
 * key's last eight or sixteen (overlapping what came before) rather than one
 * by one. The length of the key comes out beside the hash. */
static uint32_t keyHash(const char *key, size_t *len) {
    const size_t n = strlen(key);
    *len = n;
    const unsigned char *p = (const unsigned char *)key;
    uint64_t a = 0x9e3779b97f4a7c15ull ^ (uint64_t)n, b = 0x632be59bd9b4e019ull;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        a = (a ^ load64(p + i)) * 0xff51afd7ed558ccdull;
        b = (b ^ load64(p + i + 8)) * 0xc4ceb9fe1a85ec53ull;
    }
    uint64_t x = 0, y = 0;
    if (n >= 16) {
        if (i < n) {
            x = load64(p + n - 16);
            y = load64(p + n - 8);
        }
    } else if (n >= 8) {
        x = load64(p);
        y = load64(p + n - 8);
    } else {
        for (size_t k = 0; k < n; k++) x |= (uint64_t)p[k] << (8 * k);
    }
    a = (a ^ x) * 0xff51afd7ed558ccdull;
    b = (b ^ y) * 0xc4ceb9fe1a85ec53ull;
    uint64_t h = a ^ (b >> 29) ^ (b << 35);
    h ^= h >> 32;
    h *= 0xff51afd7ed558ccdull;
    return (uint32_t)(h >> 32);
}

static CacheSlot *newSlots(uint32_t count) {
    if (count > SIZE_MAX / sizeof(CacheSlot)) return NULL;
    CacheSlot *slots = (CacheSlot *)koSys.malloc(count * sizeof(CacheSlot));
    if (slots != NULL) memset(slots, 0, count * sizeof(CacheSlot));
    return slots;
}

koPathCache *koPathCacheCreate(void) {
    koPathCache *c = (koPathCache *)koSys.malloc(sizeof *c);
    if (c == NULL) return NULL;
    c->slots = newSlots(CACHE_FIRST_SLOTS);
    if (c->slots == NULL) {
        koSysFree(c);
        return NULL;
    }
    c->mask = CACHE_FIRST_SLOTS - 1;
    c->count = 0;
    return c;
}

void koPathCacheDestroy(koPathCache *c) {
    if (c == NULL) return;
    for (uint32_t i = 0; i <= c->mask; i++) koSysFree(c->slots[i].record);
    koSysFree(c->slots);
    koSysFree(c);
}

/* 1 when the n bytes at a and b are the same; compared eight at a time,
 * in line (keys are short, and most comparisons find them equal), the last
 * eight overlapping what came before. */
static int sameBytes(const char *a, const char *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    if (n < 8) {
        for (size_t k = 0; k < n; k++)
            if (x[k] != y[k]) return 0;
        return 1;
    }
    for (size_t i = 0; i + 8 < n; i += 8)
        if (load64(x + i) != load64(y + i)) return 0;
    return load64(x + n - 8) == load64(y + n - 8);
}

/* The slot of key, or the free slot where it would go. */
static CacheSlot *slotOf(const koPathCache *c, const char *key, uint32_t hash, size_t len) {
    for (uint32_t i = hash & c->mask;; i = (i + 1) & c->mask) {
        CacheSlot *s = &c->slots[i];
        if (s->record == NULL) return s;
        const CacheRecord *r = s->record;
        if (r->hash == hash && r->len == len && sameBytes(r->key, key, len)) return s;
    }
}

void *koPathCacheFind(const koPathCache *c, const char *key) {
    size_t len;
    uint32_t hash = keyHash(key, &len);
    CacheSlot *s = slotOf(c, key, hash, len);
    return s->record != NULL ? s->record->answer : NULL;
}

/* Twice the slots; 0 when memory runs out (the cache stays as it was). */
static int grow(koPathCache *c) {
    uint32_t count = (c->mask + 1) * 2;
    if (count == 0) return 0;
    CacheSlot *fresh = newSlots(count);
    if (fresh == NULL) return 0;
    CacheSlot *old = c->slots;
    uint32_t oldCount = c->mask + 1;
    c->slots = fresh;
    c->mask = count - 1;
    for (uint32_t i = 0; i < oldCount; i++) {
        if (old[i].record == NULL) continue;
        uint32_t j = old[i].record->hash & c->mask;
        while (fresh[j].record != NULL) j = (j + 1) & c->mask;
        fresh[j] = old[i];
    }
    koSysFree(old);
    return 1;
}

void *koPathCachePut(koPathCache *c, const char *key, int *made) {
    *made = 0;
    size_t len;
    uint32_t hash = keyHash(key, &len);
    if (len >= UINT32_MAX || len > SIZE_MAX - sizeof(CacheRecord)) return NULL;
    CacheSlot *s = slotOf(c, key, hash, len);
    if (s->record != NULL) return s->record->answer;
    /* Past half full the table doubles; a table that cannot is used up to
     * three quarters, and then keeps no new key. */
    uint32_t slots = c->mask + 1;
    if (c->count + 1 > slots / 2) {
        if (grow(c)) s = slotOf(c, key, hash, len);
        else if (c->count + 1 > slots / 4 * 3) return NULL;
    }
    CacheRecord *r = (CacheRecord *)koSys.malloc(sizeof(CacheRecord) + len);
    if (r == NULL) return NULL;
    memset(r->answer, 0, sizeof r->answer);
    r->hash = hash;
    r->len = (uint32_t)len;
    memcpy(r->key, key, len + 1);
    s->record = r;
    c->count++;
    *made = 1;
    return r->answer;
}

int koIsUrl(const char *path) {
    return path != NULL && koUrlHandlerOf(path) >= 0 ? 1 : 0;
}

/* ------------------------------------------------------------------------ */
/* Split and join                                                           */
/* ------------------------------------------------------------------------ */

/* A URL path: "/" separates, there is no drive, and the directory stops before
 * the last "/". Every piece is measured before anything is written, so a piece
 * too long for its 256-byte buffer gives 2 with the outputs untouched. */
static int splitUrl(const char *path, char *drive, char *dir, char *name, char *ext) {
    size_t len = strlen(path);
    if (len >= KO_URL_PATH_SIZE) return KO_PATH_BAD;
    char copy[KO_URL_PATH_SIZE];
    memcpy(copy, path, len + 1);
    const char *slash = strrchr(copy, '/');
    if (slash == NULL) {
        if (drive != NULL) drive[0] = '\0';
        return KO_PATH_OK;
    }
    size_t dirLen = (size_t)(slash - copy);
    const char *file = slash + 1;
    const char *dot = strrchr(file, '.');
    size_t nameLen = dot != NULL ? (size_t)(dot - file) : strlen(file);
    size_t extLen = dot != NULL ? strlen(dot + 1) : 0;
    if ((dir != NULL && dirLen > KO_PATH_MAX) || (name != NULL && nameLen > KO_PATH_MAX) ||
        (name != NULL && ext != NULL && extLen > KO_PATH_MAX))
        return KO_PATH_BAD;
    if (drive != NULL) drive[0] = '\0';
    putPiece(dir, copy, dirLen);
    if (name != NULL) {
        putPiece(name, file, nameLen);
        putPiece(ext, dot != NULL ? dot + 1 : "", extLen);
    }
    return KO_PATH_OK;
}

int koPathSplit(const char *path, char *drive, char *dir, char *name, char *ext) {
    if (path == NULL) return KO_PATH_BAD;
    if (koIsUrl(path)) return splitUrl(path, drive, dir, name, ext);
    size_t len = strlen(path);
    if (len >= PATH_TOO_LONG) return KO_PATH_BAD;

    /* Pieces are taken from a copy: an output may be the path's own buffer. */
    char copy[KO_PATH_SIZE];
    memcpy(copy, path, len + 1);
    const char *rest = copy;
    char letter = '\0';
    if (len >= 2 && copy[1] == ':') {
        letter = copy[0];
        rest = copy + 2;
    }
    const char *lastSep = strrchr(rest, '\\');
    const char *file = lastSep != NULL ? lastSep + 1 : rest;
    size_t dirLen = (size_t)(file - rest);

    /* The stem is the whole file part for "." and "..", without a dot, or
     * when the only dot to split at is the first character (".profile"). */
    const char *dot = strrchr(file, '.');
    size_t fileLen = strlen(file);
    size_t stemLen = fileLen;
    if (strcmp(file, ".") != 0 && strcmp(file, "..") != 0 && dot != NULL && dot != file)
        stemLen = (size_t)(dot - file);
    const char *extStart = stemLen < fileLen ? file + stemLen + 1 : file + fileLen;
    size_t extLen = strlen(extStart);

    if (drive != NULL) {
        drive[0] = letter;
        drive[1] = '\0';
    }
    putPiece(dir, rest, dirLen);
    putPiece(name, file, stemLen > KO_PATH_MAX ? KO_PATH_MAX : stemLen);
    putPiece(ext, extStart, extLen > KO_PATH_MAX ? KO_PATH_MAX : extLen);
    return KO_PATH_OK;
}

/* A piece of a join: the text of s without white space at its ends (the
 * trimmed copy the join works on, taken in place). */
typedef struct Piece {
    const char *text;
    size_t len;
    int given; /* s was not null */
} Piece;

static int isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static Piece pieceOf(const char *s) {
    Piece p = {"", 0, s != NULL};
    if (s == NULL) return p;
    while (isBlank(*s)) s++;
    size_t n = strlen(s);
    while (n > 0 && isBlank(s[n - 1])) n--;
    p.text = s;
    p.len = n;
    return p;
}

int koPathJoin(char *out, const char *drive, const char *dir, const char *name, const char *ext) {
    Piece d = pieceOf(drive), p = pieceOf(dir), n = pieceOf(name), e = pieceOf(ext);
    int addColon = d.len > 0 && (d.len < 2 || d.text[1] != ':');
    int addSep = p.len > 0 && p.text[p.len - 1] != '\\';
    size_t total = d.len + p.len + n.len + (addColon ? 1 : 0) + (addSep ? 1 : 0);
    if (e.given) total += e.len + 1;
    if (total >= PATH_TOO_LONG) return KO_PATH_BAD;

    /* Built aside: out may be the buffer of one of the pieces. */
    char buf[KO_PATH_SIZE];
    size_t at = 0;
    memcpy(buf + at, d.text, d.len), at += d.len;
    if (addColon) buf[at++] = ':';
    memcpy(buf + at, p.text, p.len), at += p.len;
    if (addSep) buf[at++] = '\\';
    memcpy(buf + at, n.text, n.len), at += n.len;
    if (n.len > 0 && e.len > 0) {
        buf[at++] = '.';
        memcpy(buf + at, e.text, e.len), at += e.len;
    }
    buf[at] = '\0';
    memcpy(out, buf, at + 1);
    return KO_PATH_OK;
}

/* ------------------------------------------------------------------------ */
/* Clean, current directory, resolve                                        */
/* ------------------------------------------------------------------------ */

int koPathClean(const char *path, char *out) {
    if (path == NULL || out == NULL) return KO_PATH_BAD;
    size_t len = strlen(path);
    if (koIsUrl(path)) {
        /* Unchanged, but never past the caller's buffer. */
        if (len >= PATH_TOO_LONG) return KO_PATH_BAD;
        memmove(out, path, len + 1);
        return KO_PATH_OK;
    }
    char buf[KO_PATH_SIZE];
    size_t at = 0;
    for (size_t i = 0; i < len; i++) {
        if (i > 0 && isSep(path[i]) && isSep(path[i + 1])) continue;
        if (at >= KO_PATH_MAX) return KO_PATH_BAD;
        buf[at++] = path[i] == '/' ? '\\' : path[i];
    }
    buf[at] = '\0';
    memcpy(out, buf, at + 1);
    return KO_PATH_OK;
}

int koGetCwd(char *buf) {
    /* 255 bytes: the directory and room for a final backslash within 254. */
    size_t n = koSys.getCwd(buf, PATH_TOO_LONG);
    if (n == 0 || n >= PATH_TOO_LONG) return KO_PATH_NO_CWD;
    if (buf[n - 1] != '\\' && n + 2 <= PATH_TOO_LONG) {
        buf[n] = '\\';
        buf[n + 1] = '\0';
    }
    return KO_PATH_OK;
}

size_t koGetCurrentDirectory(char *buf, size_t size) {
    return koSys.getCwd(buf, size);
}

int koPathResolve(const char *base, char *path) {
    if (base == NULL || path == NULL) return KO_PATH_BAD;
    size_t bl = strlen(base), pl = strlen(path);

    if (base[0] == '\\' && base[1] == '\\' && (bl > 2 || pl >= 2)) {
        if (bl + pl >= PATH_TOO_LONG) return KO_PATH_BAD;
        memmove(path + bl, path, pl + 1);
        memcpy(path, base, bl);
        return KO_PATH_OK;
    }
    if (bl > RESOLVE_BASE_MAX || pl >= KO_PATH_SIZE) return KO_PATH_BAD;

    /* A = base followed by path. O never outgrows A by more than the leading
     * backslash, so it is built in full and measured at the end: a ".." may
     * bring a long intermediate result back within the limit. */
    char a[RESOLVE_BASE_MAX + KO_PATH_SIZE + 1];
    memcpy(a, base, bl);
    memcpy(a + bl, path, pl + 1);
    size_t al = bl + pl;
    char o[sizeof a + 2];
    size_t ol = 0;

    size_t i = 0;
    while (i < al) {
        while (i < al && a[i] == '\\') i++;
        size_t start = i;
        while (i < al && a[i] != '\\') i++;
        size_t cl = i - start;
        if (cl == 0) break;
        if (cl > COMPONENT_MAX) cl = COMPONENT_MAX;
        const char *c = a + start;
        if (cl == 1 && c[0] == '.') continue;
        if (cl == 2 && c[0] == '.' && c[1] == '.') {
            while (ol > 0 && o[ol - 1] != '\\') ol--;
            if (ol > 0) ol--; /* the backslash itself */
            continue;
        }
        o[ol++] = '\\';
        memcpy(o + ol, c, cl);
        ol += cl;
    }
    if (al > 0 && a[al - 1] == '\\') o[ol++] = '\\';
    if (ol > PATH_TOO_LONG) return KO_PATH_BAD;
    memcpy(path, o, ol);
    path[ol] = '\0';
    return KO_PATH_OK;
}

/* ------------------------------------------------------------------------ */
/* Expand                                                                   */
/* ------------------------------------------------------------------------ */

/* "~" at the front of w (256 bytes) becomes the cleaned value of HOME. */
static int expandHome(char *w) {
    if (w[1] != '\0' && w[1] != '\\') return KO_PATH_BAD;
    const char *home = koGetEnv("HOME");
    char h[KO_PATH_SIZE];
    if (home == NULL || koPathClean(home, h) != KO_PATH_OK || h[0] == '\0')
        return KO_PATH_NOT_FOUND;
    size_t hl = strlen(h);
    const char *rest = w + 1;
    if (rest[0] == '\\' && h[hl - 1] == '\\') hl--;
    size_t rl = strlen(rest);
    if (hl + rl >= PATH_TOO_LONG) return KO_PATH_BAD;
    memmove(w + hl, rest, rl + 1);
    memcpy(w, h, hl);
    return KO_PATH_OK;
}

/* The directory to resolve w against, and the drive of the result. dir is
 * w's directory as split; drive (at least 2 bytes) may be replaced. */
static int expandBase(const char *dir, char *drive, char *base) {
    if (dir[0] == '\\') {
        base[0] = '\0';
        if (drive[0] == '\0') {
            int n = koSys.currentDrive();
            if (n >= 1 && n <= 26) {
                drive[0] = (char)('A' + n - 1);
                drive[1] = '\0';
            }
        }
        return KO_PATH_OK;
    }
    if (drive[0] != '\0') {
        char letter = drive[0];
        if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
        drive[0] = letter;
        if (letter < 'A' || letter > 'Z') return KO_PATH_NOT_FOUND;
        char cwd[KO_PATH_SIZE];
        size_t n = koSys.getDriveCwd(letter - 'A' + 1, cwd, sizeof cwd);
        if (n < 2 || n >= sizeof cwd) return KO_PATH_NOT_FOUND;
        size_t bl = n - 2;
        memcpy(base, cwd + 2, bl + 1);
        if (bl == 0 || base[bl - 1] != '\\') {
            if (bl + 1 >= PATH_TOO_LONG) return KO_PATH_BAD;
            base[bl] = '\\';
            base[bl + 1] = '\0';
        }
        return KO_PATH_OK;
    }
    char cwd[KO_PATH_SIZE];
    if (koGetCwd(cwd) != KO_PATH_OK) return KO_PATH_NOT_FOUND;
    if (!endsWith(cwd, '\\')) {
        size_t n = strlen(cwd);
        if (n + 2 > PATH_TOO_LONG) return KO_PATH_BAD;
        cwd[n] = '\\';
        cwd[n + 1] = '\0';
    }
    if (koPathSplit(cwd, drive, base, NULL, NULL) != KO_PATH_OK) return KO_PATH_BAD;
    return KO_PATH_OK;
}

/* Appends "." to w (256 bytes) when it lost the final dot it had. */
static int restoreDot(char *w, int hadDot) {
    if (!hadDot || endsWith(w, '.')) return KO_PATH_OK;
    size_t n = strlen(w);
    if (n + 2 > PATH_TOO_LONG) return KO_PATH_BAD;
    w[n] = '.';
    w[n + 1] = '\0';
    return KO_PATH_OK;
}

int koPathExpand(const char *path, char *out) {
    if (path == NULL || out == NULL) return KO_PATH_BAD;
    if (koIsUrl(path)) {
        size_t len = strlen(path);
        if (len >= PATH_TOO_LONG) return KO_PATH_BAD;
        memmove(out, path, len + 1);
        return KO_PATH_OK;
    }
    char w[KO_PATH_SIZE];
    if (koPathClean(path, w) != KO_PATH_OK) return KO_PATH_BAD;
    if (w[0] == '~') {
        int rc = expandHome(w);
        if (rc != KO_PATH_OK) return rc;
    }

    /* Split and join drop a final dot ("file." has an empty extension). */
    char drive[KO_PATH_SIZE], dir[KO_PATH_SIZE], name[KO_PATH_SIZE], ext[KO_PATH_SIZE];
    int hadDot = endsWith(w, '.');
    if (koPathSplit(w, drive, dir, name, ext) != KO_PATH_OK ||
        koPathJoin(w, NULL, dir, name, koPathExtArg(ext)) != KO_PATH_OK)
        return KO_PATH_BAD;
    if (!endsWith(w, '.') && hadDot) {
        size_t n = strlen(w);
        w[n] = '.';
        w[n + 1] = '\0';
    }

    char base[KO_PATH_SIZE];
    int rc = expandBase(dir, drive, base);
    if (rc != KO_PATH_OK) return rc;
    int network = w[0] == '\\' && w[1] == '\\';
    if (!network) {
        rc = koPathResolve(base, w);
        if (rc != KO_PATH_OK) return rc;
    }
    hadDot = endsWith(w, '.');
    if (!network && (koPathSplit(w, NULL, dir, name, ext) != KO_PATH_OK ||
                     koPathJoin(w, drive, dir, name, koPathExtArg(ext)) != KO_PATH_OK))
        return KO_PATH_BAD;
    rc = restoreDot(w, hadDot);
    if (rc != KO_PATH_OK) return rc;
    memcpy(out, w, strlen(w) + 1);
    return KO_PATH_OK;
}

int koPathExpandInPlace(char *path) {
    if (path == NULL) return KO_PATH_BAD;
    if (koIsUrl(path)) return KO_PATH_OK;
    int hadSep = endsWith(path, '\\');
    char full[KO_PATH_SIZE];
    int rc = koPathExpand(path, full);
    if (rc != KO_PATH_OK) return rc;
    size_t n = strlen(full);
    if (!hadSep && n > 0 && full[n - 1] == '\\') full[--n] = '\0';
    memcpy(path, full, n + 1);
    return KO_PATH_OK;
}
