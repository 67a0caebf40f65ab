// The grammar-parser classes. The netlister library carries and exports the
// small members declared here (its BnfMembers.cpp, and ErrorSummary inline
// below); the rest (construction proper, CBnfOid::Remove, the destructors,
// CBnfOid's own delete, the virtual tables) belongs to the parser library.
// Each library exports the members it defines: the classes are marked with
// the parser library's macro, which on ELF platforms gives default visibility
// in both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "afx.h"
#include "bnf/export.h"

// An inline member that the netlister library emits and exports. The build
// hides inline members, and a class's own export does not reach them, so such
// a member is marked by itself; "used" makes the library emit it although
// nothing in it calls it. On Windows GCC exports an inline member only when
// it is marked dllexport itself, not through its class.
#if defined(__GNUC__) && !defined(_WIN32)
#  define BNF_EXPORTED_INLINE __attribute__((visibility("default"), used))
#elif defined(__GNUC__) && defined(BNF_MEMBERS_BUILD)
#  define BNF_EXPORTED_INLINE __attribute__((dllexport))
#else
#  define BNF_EXPORTED_INLINE
#endif

struct bnfParserS;  // the parser library's grammar tables

// Four 32-bit counters of the parser's memory manager, copied together.
struct BNF_API sBnfMemoryManager {
    int32_t m_nField1;
    int32_t m_nField2;
    int32_t m_nField3;
    int32_t m_nField4;

    sBnfMemoryManager() = default;
    sBnfMemoryManager(const sBnfMemoryManager &) = default;
    // Copies the four fields in order.
    sBnfMemoryManager &operator=(const sBnfMemoryManager &other);
};

// A text buffer of the parser: the buffer and the read index first, then the
// parser library's bookkeeping. A plain record: it is copied as one block.
class BNF_API CBnfParserBuffer {
public:
    char *GetBuffer();
    int GetBufferInd();
    // Copies the whole record as one block: both records then share the buffer.
    CBnfParserBuffer &operator=(const CBnfParserBuffer &other);

    CBnfParserBuffer() = default;
    CBnfParserBuffer(const CBnfParserBuffer &) = default;

    char *m_pBuffer;    // not owned by the record
    int m_nBufferInd;   // read index into m_pBuffer
    int m_nBufferSize;  // the parser library's: bytes allocated
    int m_nBufferLen;   // the parser library's: bytes filled
    int m_nLine;        // the parser library's: line of the read index
};

class BNF_API CBnfParser {
public:
    // The default construction: the parser library's constructor with null,
    // 4, 0xFFFF, '\0', 0, 1.
    CBnfParser();
    // The parser library's constructor.
    CBnfParser(bnfParserS *grammar, int arg2, int arg3, char arg4, int arg5, int arg6);
    // Summary of the errors of a run: does nothing here; parsers derived
    // from this class report their own. Defined inline, so that the class's
    // virtual table goes with its destructor into the parser library, which
    // then needs nothing of the netlister library.
    BNF_EXPORTED_INLINE virtual void ErrorSummary() {}
    // The parser library's destructor.
    virtual ~CBnfParser();

    int GetErrno();
    void SetIfname(const char *name);  // null gives the empty name
    CString &GetIfname();
    void SetOfname(const char *name);  // null gives the empty name
    CString &GetOfname();

    CString m_strIfname;     // input file name
    CString m_strOfname;     // output file name
    int m_nErrno;            // error number of the last failure; 0: none
    bnfParserS *m_pGrammar;  // the parser library's: grammar tables, not owned

private:
    CBnfParser(const CBnfParser &) = delete;
    CBnfParser &operator=(const CBnfParser &) = delete;
};

// An object of a parse: owned by its parser, with nine data fields. Its only
// virtual operation is the destructor, and it is freed through the class's own
// delete, which is told the object's size.
class BNF_API CBnfOid {
public:
    // The default construction: the parser library's CBnfOid(CBnfParser*) with null.
    CBnfOid();
    // The parser library's constructor.
    explicit CBnfOid(CBnfParser *parser);
    // Gives the new object this class's virtual table and copies all nine fields.
    CBnfOid(const CBnfOid &other);
    // Copies the nine fields; the object keeps its own virtual table.
    CBnfOid &operator=(const CBnfOid &other);
    // The parser library's destructor.
    virtual ~CBnfOid();

    CBnfParser *GetParser() const;
    int GetFlags() const;
    // Overwrites the flags; const as the parser library declares it, so the
    // flags field is mutable.
    void SetFlags(int flags) const;
    // Deletes the object through its virtual destructor; on a null object
    // (hosts call it on null pointers) it does nothing.
    void Delete() const;
    // The parser library's Remove(1) on the object.
    int RemObject() const;

    // The parser library's: takes the object out of its parser.
    int Remove(int how);

    // The parser library's own allocation and delete: the deleting destructor
    // passes the object's size, and arrays are freed with the array delete.
    static void *operator new(std::size_t size);
    static void *operator new[](std::size_t size);
    static void operator delete(void *p, std::size_t size);
    static void operator delete[](void *p, std::size_t size);

    CBnfParser *m_pParser;  // the owning parser
    int32_t m_nData2;
    int32_t m_nData3;
    mutable int32_t m_nFlags;
    int32_t m_nData5;
    int32_t m_nData6;
    int32_t m_nData7;
    int32_t m_nData8;
    int32_t m_nData9;
};
