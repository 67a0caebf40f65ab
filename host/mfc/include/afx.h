// MFC-compatible layer: the part of the Microsoft Foundation Classes that the
// netlister and its host use (objects with runtime classes, strings, string
// lists, extension-module registration and the chain of loaded modules).
#pragma once

#include <cstddef>

#include "pcbn/export.h"

#if defined(MFC_BUILD)
#  define MFC_API PCBN_DECL_EXPORT
#else
#  define MFC_API PCBN_DECL_IMPORT
#endif

class CObject;
class CArchive;
class CDumpContext;

// An iteration position in a list; null means no further element.
struct __POSITION {};
typedef __POSITION *POSITION;

// The runtime-class record of a CObject-derived class.
struct MFC_API CRuntimeClass {
    const char *m_lpszClassName;
    int m_nObjectSize;
    unsigned int m_wSchema;           // 0xFFFF: created dynamically, never serialised
    CObject *(*m_pfnCreateObject)();  // null: not dynamically creatable
    CRuntimeClass *m_pBaseClass;
    CRuntimeClass *m_pNextClass;  // next class of the same module's list

    // A new object made by m_pfnCreateObject; null when the class has no
    // creation function or creation fails.
    CObject *CreateObject();
    bool IsDerivedFrom(const CRuntimeClass *pBaseClass) const;
    // The class named className (case-sensitive), searched in this order: the
    // module state's class list (the host's own classes; while a library is
    // loading, that library's), its pending list, the shared classes of each
    // library of the module chain (most recently loaded first), and last the
    // classes of this layer (CObject, CStringList, CDynLinkLibrary).
    // Null: none, or className is null.
    static CRuntimeClass *FromName(const char *className);
};

class MFC_API CObject {
public:
    // Virtual table order: GetRuntimeClass, destructor, Serialize, AssertValid, Dump.
    virtual CRuntimeClass *GetRuntimeClass() const;
    virtual ~CObject();
    virtual void Serialize(CArchive &ar);
    virtual void AssertValid() const;
    virtual void Dump(CDumpContext &dc) const;

    bool IsKindOf(const CRuntimeClass *pClass) const;

    static CRuntimeClass classCObject;

protected:
    CObject();

private:
    CObject(const CObject &) = delete;
    CObject &operator=(const CObject &) = delete;
};

// A byte string that owns its text. A CString never holds null: the empty
// string is "".
class MFC_API CString {
public:
    CString();
    CString(const char *text);              // null gives the empty string
    CString(const char *text, int length);  // at most length bytes, up to a NUL
    CString(const CString &other);
    CString(CString &&other) noexcept;
    ~CString();

    CString &operator=(const CString &other);
    CString &operator=(CString &&other) noexcept;
    CString &operator=(const char *text);
    CString &operator+=(const CString &other);
    CString &operator+=(const char *text);
    CString &operator+=(char c);  // a NUL is not appended

    int GetLength() const;
    bool IsEmpty() const;
    void Empty();
    char GetAt(int index) const;          // '\0' outside 0..GetLength()-1
    operator const char *() const;        // never null
    int Compare(const char *text) const;  // strcmp order; null compares as ""

    friend MFC_API bool operator==(const CString &a, const char *b);
    friend MFC_API bool operator==(const CString &a, const CString &b);
    friend MFC_API bool operator!=(const CString &a, const char *b);
    friend MFC_API bool operator!=(const CString &a, const CString &b);
    friend MFC_API CString operator+(const CString &a, const CString &b);
    friend MFC_API CString operator+(const CString &a, const char *b);

private:
    char *m_pchData;
    int m_nLength;
};

// A list of strings, kept in blocks of nBlockSize nodes as MFC's CStringList:
// nodes are taken from blocks allocated nBlockSize at a time, and RemoveAll and
// the destructor release every block. Allocation
// failure throws std::bad_alloc and leaves the list as it was.
class MFC_API CStringList : public CObject {
public:
    explicit CStringList(int nBlockSize = 10);  // a size below 1 counts as 1
    ~CStringList() override;

    int GetCount() const;
    bool IsEmpty() const;
    int GetBlockSize() const;
    int GetBlockCount() const;  // blocks allocated now

    POSITION AddTail(const char *text);
    POSITION AddTail(const CString &text);
    POSITION AddHead(const char *text);
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // The element at pos; pos moves to the next element (null after the last).
    // pos must not be null (a null position aborts the process with a message).
    CString &GetNext(POSITION &pos);
    const CString &GetNext(POSITION &pos) const;
    CString &GetAt(POSITION pos);
    const CString &GetAt(POSITION pos) const;
    // The position of the first element equal to text, searched from the
    // element after startAfter (from the head when startAfter is null), so that
    // pos = Find(text, pos) steps through the matches; null: none.
    POSITION Find(const char *text, POSITION startAfter = nullptr) const;

    CRuntimeClass *GetRuntimeClass() const override;
    static CRuntimeClass classCStringList;

private:
    struct CNode;
    struct CPlex;
    CNode *NewNode(CNode *prev, CNode *next);
    CNode *m_pNodeHead;
    CNode *m_pNodeTail;
    int m_nCount;
    CNode *m_pNodeFree;
    CPlex *m_pBlocks;
    int m_nBlockSize;
};

// ---- extension modules and the module chain ----
//
// How a host finds a class of a library it loaded (dlopen):
//   1. The library's load constructor runs before its static objects and
//      prepares the module state: m_pPendingClassInit := m_pClassInit,
//      m_pPendingFactoryInit := m_pFactoryInit, both current lists := null
//      (AfxPrepareExtensionModule does exactly this).
//   2. The library's static AFX_CLASSINIT objects register its classes into the
//      now empty current list (each at its head).
//   3. The load constructor calls AfxInitExtensionModule(record, hModule): the
//      current lists become the record's shared lists and the pending lists are
//      put back as the current ones, so the host's own classes are where they
//      were and the library's are in the record alone.
//   4. It creates a CDynLinkLibrary for the record (new CDynLinkLibrary(record)),
//      which inserts the record's classes at the head of the module chain.
//   5. At unload the library calls AfxTermExtensionModule(record), which
//      unlinks and deletes that CDynLinkLibrary before the library's class
//      records go away.
// hModule is any non-null word identifying the library (its dlopen handle or
// the address of one of its own objects); it matches a CDynLinkLibrary to its
// record at termination. There is one module state per process, shared by the
// host and every library through this shared layer; none of it is thread-safe.

// The per-process state that collects the runtime classes registered while a
// library's (or the host's) static objects are constructed.
struct MFC_API AFX_MODULE_STATE {
    CRuntimeClass *m_pClassInit;         // classes registered since the last move
    CRuntimeClass *m_pPendingClassInit;  // where a library prepares the list at load
    void *m_pFactoryInit;
    void *m_pPendingFactoryInit;
};

// The module state that AfxClassInit registers into.
MFC_API AFX_MODULE_STATE *AfxGetModuleState();
// Adds a class at the head of the current module state's class list (its
// m_pNextClass is set to the old head). A class already in that list, or null,
// is not added again.
MFC_API void AfxClassInit(CRuntimeClass *pNewClass);
// Step 1 above: moves the class and factory lists to their pending slots and
// empties them.
MFC_API void AfxPrepareExtensionModule();

// Registers a runtime class while static objects are constructed.
struct MFC_API AFX_CLASSINIT {
    explicit AFX_CLASSINIT(CRuntimeClass *pNewClass) { AfxClassInit(pNewClass); }
};

// The record of one extension library.
struct MFC_API AFX_EXTENSION_MODULE {
    bool bInitialized;
    void *hModule;
    void *hResource;
    CRuntimeClass *pFirstSharedClass;  // the classes the library shares with its host
    void *pFirstSharedFactory;
};

// Step 3 above: takes the classes and factories registered since the module
// state was prepared into the record (pFirstSharedClass, pFirstSharedFactory),
// puts the pending lists back as the current ones and empties the pending
// slots; stores hModule (also as hResource) and sets bInitialized. The module
// state is restored in every case. False when hModule is null: the load fails,
// the record is unchanged and the classes registered since the preparation
// are dropped (they are in no list). A record already initialised stays as it
// is and gives true.
MFC_API bool AfxInitExtensionModule(AFX_EXTENSION_MODULE &state, void *hModule);
// Step 5 above: unlinks and deletes every CDynLinkLibrary of the record's
// module (every one in the chain when bAll is true) and clears bInitialized and
// the record's shared lists. Calling it again, or for a record never
// initialised, does nothing.
MFC_API void AfxTermExtensionModule(AFX_EXTENSION_MODULE &state, bool bAll = false);

// One loaded library in the module chain; creating it inserts the library's
// classes (the record's pFirstSharedClass list) at the head of the chain that
// CRuntimeClass::FromName searches; destroying it unlinks it.
class MFC_API CDynLinkLibrary : public CObject {
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE &state, bool bSystem = false);
    ~CDynLinkLibrary() override;

    void *m_hModule;
    CRuntimeClass *m_pFirstSharedClass;
    CDynLinkLibrary *m_pNextDLL;

    CRuntimeClass *GetRuntimeClass() const override;
    static CRuntimeClass classCDynLinkLibrary;
};

// The first library of the module chain (most recently loaded first); null: none.
MFC_API CDynLinkLibrary *AfxGetModuleChain();
