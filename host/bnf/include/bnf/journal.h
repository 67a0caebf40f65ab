// Journal of the parser library stand-in: the calls its out-of-line members
// received, so that tests can see what the inline members forward.
#pragma once

#include <cstddef>

#include "bnf/export.h"

struct BnfCall {
    const char *what;     // "CBnfParser::CBnfParser", "CBnfParser::~CBnfParser",
                          // "CBnfOid::CBnfOid", "CBnfOid::~CBnfOid", "CBnfOid::Remove",
                          // "CBnfOid::operator delete", "CBnfOid::operator delete[]"
    const void *object;   // this, or the block freed
    const void *pointer;  // the grammar or parser argument of a constructor
    int args[5];          // the further arguments (the character as an int); unused are 0
    std::size_t size;     // the size given to a delete
};

#define BNF_JOURNAL_MAX 1024  // later calls are counted but not kept

// Calls recorded since the last clear (at most BNF_JOURNAL_MAX are kept).
BNF_API int BnfJournalCount();
// The index-th call kept; null outside 0..min(count, BNF_JOURNAL_MAX)-1.
BNF_API const BnfCall *BnfJournalAt(int index);
BNF_API void BnfJournalClear();
// What CBnfOid::Remove returns from now on (1 at load).
BNF_API void BnfSetRemoveResult(int result);
