// The members of the parser classes that the netlister library carries and
// exports for its hosts.

#include "bnf/BnfParser.h"

#include <cstring>

// Small out-of-line members of four parser types: copying, plain field access and deletion. The
// default constructors delegate to fuller ones, and copies of a CBnfOid keep pointing at the same
// parser as their source.
sBnfMemoryManager &sBnfMemoryManager::operator=(const sBnfMemoryManager &other) {
    m_nField1 = other.m_nField1;
    m_nField2 = other.m_nField2;
    m_nField3 = other.m_nField3;
    m_nField4 = other.m_nField4;
    return *this;
}

// ---- CBnfParserBuffer ----

char *CBnfParserBuffer::GetBuffer() {
    return m_pBuffer;
}
int CBnfParserBuffer::GetBufferInd() {
    return m_nBufferInd;
}

CBnfParserBuffer &CBnfParserBuffer::operator=(const CBnfParserBuffer &other) {
    // The whole object is copied as raw bytes, so a field added to the class is covered without a
    // change here. The self test is needed because memcpy does not allow overlapping ranges.
    if (this != &other) std::memcpy(static_cast<void *>(this), &other, sizeof *this);
    return *this;
}

// ---- CBnfParser ----

CBnfParser::CBnfParser() : CBnfParser(nullptr, 4, 0xFFFF, '\0', 0, 1) {}

int CBnfParser::GetErrno() {
    return m_nErrno;
}
void CBnfParser::SetIfname(const char *name) {
    m_strIfname = name;
}
// Gives the member itself, not a copy: writing through the reference changes the stored name.
CString &CBnfParser::GetIfname() {
    return m_strIfname;
}
void CBnfParser::SetOfname(const char *name) {
    m_strOfname = name;
}
CString &CBnfParser::GetOfname() {
    return m_strOfname;
}

// ---- CBnfOid ----

CBnfOid::CBnfOid() : CBnfOid(static_cast<CBnfParser *>(nullptr)) {}

CBnfOid::CBnfOid(const CBnfOid &other)
    : m_pParser(other.m_pParser),
      m_nData2(other.m_nData2),
      m_nData3(other.m_nData3),
      m_nFlags(other.m_nFlags),
      m_nData5(other.m_nData5),
      m_nData6(other.m_nData6),
      m_nData7(other.m_nData7),
      m_nData8(other.m_nData8),
      m_nData9(other.m_nData9) {}

// Lists the fields by hand, as the copy constructor does; a new field must be added to both.
CBnfOid &CBnfOid::operator=(const CBnfOid &other) {
    m_pParser = other.m_pParser;
    m_nData2 = other.m_nData2;
    m_nData3 = other.m_nData3;
    m_nFlags = other.m_nFlags;
    m_nData5 = other.m_nData5;
    m_nData6 = other.m_nData6;
    m_nData7 = other.m_nData7;
    m_nData8 = other.m_nData8;
    m_nData9 = other.m_nData9;
    return *this;
}

CBnfParser *CBnfOid::GetParser() const {
    return m_pParser;
}
int CBnfOid::GetFlags() const {
    return m_nFlags;
}
// Replaces the whole value, even through a const object; to change one bit, combine it with
// GetFlags first.
void CBnfOid::SetFlags(int flags) const {
    m_nFlags = flags;
}

void CBnfOid::Delete() const {
    // Hosts call this on null pointers. The compiler may take this for non-null,
    // so the test reads it back through a volatile copy.
    const CBnfOid *volatile self = this;
    if (self != nullptr) delete self;
}

int CBnfOid::RemObject() const {
    // Remove is not const, hence the cast; its result is passed on unchanged.
    return const_cast<CBnfOid *>(this)->Remove(1);
}
