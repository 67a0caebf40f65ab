// CString: an owned, always terminated byte string; the empty string shares one
// static terminator and allocates nothing.

#include "afx.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// m_pchData is either this address or a buffer from joinBuffer with a single owner. Comparing the
// pointer with s_empty therefore decides whether delete[] is due.
char s_empty[1] = {'\0'};  // never written: every write goes to an own buffer

// A new buffer holding a[0..na) b[0..nb) and a terminator. Throws bad_alloc
// when the length does not fit an int.
char *joinBuffer(const char *a, size_t na, const char *b, size_t nb, int *length) {
    // The subtraction cannot wrap, because the first test has already bounded na. With na =
    // INT_MAX and nb = 1, 1 > 0 throws.
    if (na > static_cast<size_t>(INT_MAX) || nb > static_cast<size_t>(INT_MAX) - na)
        throw std::bad_alloc();
    size_t n = na + nb;
    char *p = new char[n + 1];
    if (na != 0) std::memcpy(p, a, na);
    // Callers with one piece pass a null b and nb = 0, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (nb != 0) std::memcpy(p + na, b, nb);
    p[n] = '\0';
    *length = static_cast<int>(n);
    return p;
}

}  // namespace

CString::CString() : m_pchData(s_empty), m_nLength(0) {}

CString::CString(const char *text) : m_pchData(s_empty), m_nLength(0) {
    if (text != nullptr && *text != '\0')
        m_pchData = joinBuffer(text, std::strlen(text), nullptr, 0, &m_nLength);
}

CString::CString(const char *text, int length) : m_pchData(s_empty), m_nLength(0) {
    if (text == nullptr || length <= 0) return;
    // Stops at a NUL or at length, so text needs no terminator within length: "abcdef" with 3
    // gives "abc", "ab" with 5 gives "ab".
    size_t n = strnlen(text, static_cast<size_t>(length));
    if (n != 0) m_pchData = joinBuffer(text, n, nullptr, 0, &m_nLength);
}

CString::CString(const CString &other) : m_pchData(s_empty), m_nLength(0) {
    if (other.m_nLength != 0)
        m_pchData = joinBuffer(other.m_pchData, static_cast<size_t>(other.m_nLength), nullptr, 0,
                               &m_nLength);
}

CString::CString(CString &&other) noexcept
    : m_pchData(other.m_pchData), m_nLength(other.m_nLength) {
    // The buffer now has one owner; other is a valid empty string whose destructor frees nothing.
    other.m_pchData = s_empty;
    other.m_nLength = 0;
}

CString::~CString() {
    if (m_pchData != s_empty) delete[] m_pchData;
}

CString &CString::operator=(const CString &other) {
    // The copy is built first and then moved in, so a bad_alloc leaves the old text in place.
    if (this != &other) *this = CString(other);
    return *this;
}

CString &CString::operator=(CString &&other) noexcept {
    if (this != &other) {
        if (m_pchData != s_empty) delete[] m_pchData;
        m_pchData = other.m_pchData;
        m_nLength = other.m_nLength;
        other.m_pchData = s_empty;
        other.m_nLength = 0;
    }
    return *this;
}

// The copy is made before the old buffer goes, so text may point into it.
CString &CString::operator=(const char *text) {
    return *this = CString(text);
}

CString &CString::operator+=(const CString &other) {
    if (other.m_nLength == 0) return *this;
    int n = 0;
    // Both texts are joined before the old buffer is freed, so s += s works and a throw changes
    // nothing.
    char *p = joinBuffer(m_pchData, static_cast<size_t>(m_nLength), other.m_pchData,
                         static_cast<size_t>(other.m_nLength), &n);
    if (m_pchData != s_empty) delete[] m_pchData;
    m_pchData = p;
    m_nLength = n;
    return *this;
}

CString &CString::operator+=(const char *text) {
    if (text == nullptr || *text == '\0') return *this;
    int n = 0;
    // text may point into this string's own buffer, which must therefore outlive the join.
    char *p = joinBuffer(m_pchData, static_cast<size_t>(m_nLength), text, std::strlen(text), &n);
    if (m_pchData != s_empty) delete[] m_pchData;
    m_pchData = p;
    m_nLength = n;
    return *this;
}

CString &CString::operator+=(char c) {
    if (c == '\0') return *this;  // a NUL would end the text early: it is not appended
    // c has no terminator after it, so the length of 1 keeps the read to that byte.
    return *this += CString(&c, 1);
}

int CString::GetLength() const {
    return m_nLength;
}
bool CString::IsEmpty() const {
    return m_nLength == 0;
}

void CString::Empty() {
    if (m_pchData != s_empty) delete[] m_pchData;
    m_pchData = s_empty;
    m_nLength = 0;
}

char CString::GetAt(int index) const {
    return (index >= 0 && index < m_nLength) ? m_pchData[index] : '\0';
}

CString::operator const char *() const {
    // Never null, but the pointer is good only until the string is changed or destroyed.
    return m_pchData;
}

int CString::Compare(const char *text) const {
    // Null compares as empty text, so an empty string == nullptr is true.
    return std::strcmp(m_pchData, text != nullptr ? text : "");
}

bool operator==(const CString &a, const char *b) {
    return a.Compare(b) == 0;
}
bool operator==(const CString &a, const CString &b) {
    // Equal lengths are checked first, which keeps memcmp inside both buffers.
    return a.m_nLength == b.m_nLength && std::memcmp(a.m_pchData, b.m_pchData, a.m_nLength) == 0;
}
bool operator!=(const CString &a, const char *b) {
    return !(a == b);
}
bool operator!=(const CString &a, const CString &b) {
    return !(a == b);
}

CString operator+(const CString &a, const CString &b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(const CString &a, const char *b) {
    CString r(a);
    // A null or empty b leaves r as the plain copy of a.
    r += b;
    return r;
}
