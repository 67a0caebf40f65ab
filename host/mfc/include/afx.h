// MFC-compatible layer: the part of the Microsoft Foundation Classes that the
// netlister and its host use (objects with runtime classes, strings, string
// lists, extension-module registration and the chain of loaded modules).
#pragma once

#include <cstddef>

#define AFX_MFC_API __attribute__((visibility("default")))

class CObject;
class CArchive;
class CDumpContext;

// An iteration position in a list; null means no further element.
struct __POSITION {};
typedef __POSITION *POSITION;

// The runtime-class record of a CObject-derived class.
struct AFX_MFC_API CRuntimeClass {
    const char *m_lpszClassName;
    int m_nObjectSize;
    unsigned int m_wSchema;              // 0xFFFF: created dynamically, never serialised
    CObject *(*m_pfnCreateObject)();     // null: not dynamically creatable
    CRuntimeClass *m_pBaseClass;
    CRuntimeClass *m_pNextClass;         // next class of the same module's list

    // A new object made by m_pfnCreateObject; null when the class has no
    // creation function or creation fails.
    CObject *CreateObject();
    bool IsDerivedFrom(const CRuntimeClass *pBaseClass) const;
    // The class named className among the classes of every module in the
    // chain (the host's own first, then each loaded library); null: none.
    static CRuntimeClass *FromName(const char *className);
};

class AFX_MFC_API CObject {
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
class AFX_MFC_API CString {
public:
    CString();
    CString(const char *text);          // null gives the empty string
    CString(const char *text, int length);
    CString(const CString &other);
    CString(CString &&other) noexcept;
    ~CString();

    CString &operator=(const CString &other);
    CString &operator=(CString &&other) noexcept;
    CString &operator=(const char *text);
    CString &operator+=(const CString &other);
    CString &operator+=(const char *text);
    CString &operator+=(char c);

    int GetLength() const;
    bool IsEmpty() const;
    void Empty();
    char GetAt(int index) const;
    operator const char *() const;      // never null
    int Compare(const char *text) const; // strcmp order

    friend bool operator==(const CString &a, const char *b);
    friend bool operator==(const CString &a, const CString &b);
    friend bool operator!=(const CString &a, const char *b);
    friend bool operator!=(const CString &a, const CString &b);
    friend CString operator+(const CString &a, const CString &b);
    friend CString operator+(const CString &a, const char *b);

private:
    char *m_pchData;
    int m_nLength;
};

// A list of strings, kept in blocks of nBlockSize nodes as MFC's CStringList.
class AFX_MFC_API CStringList : public CObject {
public:
    explicit CStringList(int nBlockSize = 10);
    ~CStringList() override;

    int GetCount() const;
    bool IsEmpty() const;
    int GetBlockSize() const;

    POSITION AddTail(const char *text);
    POSITION AddTail(const CString &text);
    POSITION AddHead(const char *text);
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // The element at pos; pos moves to the next element (null after the last).
    CString &GetNext(POSITION &pos);
    const CString &GetNext(POSITION &pos) const;
    CString &GetAt(POSITION pos);
    const CString &GetAt(POSITION pos) const;
    // The position of the first element equal to text at or after startAfter; null: none.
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

// The per-library state that collects the runtime classes registered while the
// library's static objects are constructed.
struct AFX_MFC_API AFX_MODULE_STATE {
    CRuntimeClass *m_pClassInit;         // classes registered since the last move
    CRuntimeClass *m_pPendingClassInit;  // where a library prepares the list at load
    void *m_pFactoryInit;
    void *m_pPendingFactoryInit;
};

// The module state that AfxClassInit registers into.
AFX_MFC_API AFX_MODULE_STATE *AfxGetModuleState();
// Adds a class to the current module state's class list.
AFX_MFC_API void AfxClassInit(CRuntimeClass *pNewClass);

// Registers a runtime class while static objects are constructed.
struct AFX_MFC_API AFX_CLASSINIT {
    explicit AFX_CLASSINIT(CRuntimeClass *pNewClass) { AfxClassInit(pNewClass); }
};

// The record of one extension library.
struct AFX_MFC_API AFX_EXTENSION_MODULE {
    bool bInitialized;
    void *hModule;
    void *hResource;
    CRuntimeClass *pFirstSharedClass;   // the classes the library shares with its host
    void *pFirstSharedFactory;
};

// Takes the classes registered so far in the module state into the record.
// False (the load fails) when hModule is null.
AFX_MFC_API bool AfxInitExtensionModule(AFX_EXTENSION_MODULE &state, void *hModule);
// Removes the library from the module chain and destroys its CDynLinkLibrary.
AFX_MFC_API void AfxTermExtensionModule(AFX_EXTENSION_MODULE &state, bool bAll = false);

// One loaded library in the module chain; creating it inserts the library's
// classes into the chain that CRuntimeClass::FromName searches.
class AFX_MFC_API CDynLinkLibrary : public CObject {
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
AFX_MFC_API CDynLinkLibrary *AfxGetModuleChain();
