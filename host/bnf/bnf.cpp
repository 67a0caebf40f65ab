// The parser library stand-in: the out-of-line members of the parser classes,
// each recording its call in the journal.

#include "bnf/BnfParser.h"
#include "bnf/journal.h"

#include <new>

namespace {

// Fixed storage: destructors and deletes record too, and must not allocate.
BnfCall s_calls[BNF_JOURNAL_MAX];
// Total since the last clear, not entries stored: after 1030 calls it is 1030, while s_calls holds
// the first 1024.
int s_nCalls = 0;
int s_nRemoveResult = 1;

// Keeps what as a bare pointer, so pass string literals; object may already be freed when a test
// reads the entry.
void record(const char *what, const void *object, const void *pointer = nullptr, int a0 = 0,
            int a1 = 0, int a2 = 0, int a3 = 0, int a4 = 0, std::size_t size = 0) {
    if (s_nCalls < BNF_JOURNAL_MAX)
        s_calls[s_nCalls] = BnfCall{what, object, pointer, {a0, a1, a2, a3, a4}, size};
    // Stops at the largest int, since overflow is undefined and a negative count would pass the
    // bound check above.
    if (s_nCalls < 0x7FFFFFFF) ++s_nCalls;
}

}  // namespace

int BnfJournalCount() {
    return s_nCalls;
}

const BnfCall *BnfJournalAt(int index) {
    // Slots at or past the count may still hold entries from before a clear.
    if (index < 0 || index >= s_nCalls || index >= BNF_JOURNAL_MAX) return nullptr;
    return &s_calls[index];
}

void BnfJournalClear() {
    s_nCalls = 0;
}
void BnfSetRemoveResult(int result) {
    s_nRemoveResult = result;
}

// ---- CBnfParser ----

CBnfParser::CBnfParser(bnfParserS *grammar, int arg2, int arg3, char arg4, int arg5, int arg6)
    : m_nErrno(0), m_pGrammar(grammar) {
    // The cast keeps the character non-negative where char is signed: '\xFF' is recorded as 255,
    // not -1.
    record("CBnfParser::CBnfParser", this, grammar, arg2, arg3, static_cast<unsigned char>(arg4),
           arg5, arg6);
}

CBnfParser::~CBnfParser() {
    record("CBnfParser::~CBnfParser", this);
}

// ---- CBnfOid ----

CBnfOid::CBnfOid(CBnfParser *parser)
    : m_pParser(parser),
      m_nData2(0),
      m_nData3(0),
      m_nFlags(0),
      m_nData5(0),
      m_nData6(0),
      m_nData7(0),
      m_nData8(0),
      m_nData9(0) {
    record("CBnfOid::CBnfOid", this, parser);
}

CBnfOid::~CBnfOid() {
    record("CBnfOid::~CBnfOid", this);
}

int CBnfOid::Remove(int how) {
    record("CBnfOid::Remove", this, nullptr, how);
    // The object is neither freed nor detached from m_pParser here.
    return s_nRemoveResult;
}

void *CBnfOid::operator new(std::size_t size) {
    return ::operator new(size);
}
void *CBnfOid::operator new[](std::size_t size) {
    return ::operator new[](size);
}

void CBnfOid::operator delete(void *p, std::size_t size) {
    record("CBnfOid::operator delete", p, nullptr, 0, 0, 0, 0, 0, size);
    ::operator delete(p);
}

void CBnfOid::operator delete[](void *p, std::size_t size) {
    // The size covers the whole block, including any element count stored before the first object.
    record("CBnfOid::operator delete[]", p, nullptr, 0, 0, 0, 0, 0, size);
    ::operator delete[](p);
}
