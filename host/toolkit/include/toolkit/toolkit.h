// PCB toolkit and design database: the calls through which the netlister builds
// a board from a design and reads its objects, configuration and outputs.
#pragma once

#include <cstdio>

#include "afx.h"

#include "pcbn/export.h"

#if defined(TLK_BUILD)
#  define TLK_API PCBN_DECL_EXPORT
#else
#  define TLK_API PCBN_DECL_IMPORT
#endif

// Object kinds of the board model.
enum {
    KB_KIND_NET = 2,
    KB_KIND_COMPONENT = 3,
    KB_KIND_PIN = 5,
    KB_KIND_FUNCTION = 7,
    KB_KIND_SYMBOL = 9,
    KB_KIND_PINDEF = 10,
    KB_KIND_GROUPING = 13,
    KB_KIND_PINDEF_ATTR_OWNER = 17,
};

struct kbCfgInfoST;             // the board configuration of a view
typedef struct kbObjST *kbObj;  // opaque handle of a board object (board, net, component, ...)
typedef void *kbIter;           // iteration state of kbUtlGetFirstObj/kbUtlGetNextObj: one word

// The console message callback that a host stores in a view: each message the
// toolkit reports, one line without its line break.
typedef void (*TlkConsoleMsgFunc)(const char *message);

// An open design database: a directory; the design NAME is NAME.design in it.
class TLK_API SSession {
public:
    explicit SSession(const char *directory, bool synchronized = true);
    const char *GetPath() const;
    bool IsSynchronized() const;
    void SetSynchronized(bool synchronized);
    // The design designName is read from file (relative to the database
    // directory unless absolute) instead of NAME.design; a design file's
    // content says its format (a native design or a KiCad netlist).
    void SetDesignFile(const char *designName, const char *file);
    // The file that holds designName: the one set, otherwise NAME.design.
    CString DesignFileOf(const char *designName) const;

private:
    CString m_strPath;
    bool m_bSynchronized;
    CString m_strDesignName;  // the design whose file is m_strDesignFile
    CString m_strDesignFile;
};

class TLK_API CTlkDarvelInt {
public:
    // 0: the session is null or not synchronised; 1: synchronised.
    static int IsRQSynchronized(SSession *session);
};

// The toolkit's constraint interface: the constraint file loaded for a run.
class TLK_API CTlkCmsInt {
public:
    CTlkCmsInt();
    ~CTlkCmsInt();
    // Nonzero: loaded. A null or empty name loads nothing and succeeds.
    int LoadCns(const char *cnsFile);
    void SetCnsNoBackAnno();
    bool IsBackAnnoOn() const;

    struct Impl;
    Impl *m_pImpl;  // the rule sets and assignments read (owned)

private:
    CTlkCmsInt(const CTlkCmsInt &) = delete;
    CTlkCmsInt &operator=(const CTlkCmsInt &) = delete;
};

// A board view: the configuration and the board of one design.
class TLK_API ToolkitView {
public:
    ToolkitView();
    virtual ~ToolkitView();

    // Console message callback (a TlkConsoleMsgFunc); null: messages go nowhere.
    void *m_pConsoleMsgFunc;

    // Nonzero: ready. Reads the board configuration from the file initArg
    // (built-in defaults when null or empty).
    int Init(const char *designName, const char *designPath, const char *initArg);
    // True: an empty board named designName was created.
    bool CreateBoard(const char *designName);
    int TranslateNames();
    void Unload();
    void SetBackAnnoMode(int mode);
    // Errors are appended to the named file from now on.
    void ChangeErrDefFnmeOver(CString errorFileName);

    kbObj GetBoardID();       // null: no board
    kbCfgInfoST *GetCfgID();  // null before Init
    const char *GetDesignName();
    CString GetDesignPath();

    struct Impl;
    Impl *m_pImpl;  // the toolkit's own state of the view (owned)

private:
    ToolkitView(const ToolkitView &) = delete;
    ToolkitView &operator=(const ToolkitView &) = delete;
};

class TLK_API Darvel2ToolkitConverter {
public:
    // Reads the design (the view's design name in the session's directory)
    // into the view's board. Nonzero: converted; 0: the design could not be read.
    int Darvel2ToolkitNew(ToolkitView *view, CTlkCmsInt *cms, SSession *session);
    // Applies the loaded constraints to the view's board. Nonzero: done.
    int Constraints2Toolkit(ToolkitView *view, SSession *session, CTlkCmsInt *cms);
};

// ---- configuration ----

// Pointer to the value of a token: a text (const char*) for 51, 59, 32, 23, 30,
// 26; an int for 22. Null: unknown token.
TLK_API void *kbCfgObtainTokVal(kbCfgInfoST *cfg, int token);
// Nonzero: the flag (73, 74) is on.
TLK_API int kbCfgGetStatFlag(kbCfgInfoST *cfg, int flag);
// The index chosen in a table (17).
TLK_API int kbCfgTblIdx(kbCfgInfoST *cfg, int table);
TLK_API int kbCfgGetGeneralId(kbCfgInfoST *cfg, int category, int objType);
TLK_API int kpbConvertObjType(int kind, const char *name);
TLK_API int kbAlsConvertOldToNew(int id);

// Opens OUTPUT/PART1.PART2 (OUTPUT/dvf/PART1.PART2 while the directory mode is
// on) with the given mode; out, when not null, receives a word of the toolkit's.
// Null: the open failed (reported through the error channel).
TLK_API FILE *kbCfgOpenAnyFile(kbCfgInfoST *cfg, const char *boardName, const char *part1,
                               const char *part2, const char *mode, int *out);
TLK_API int kbOpnDirForFiles(const char *dir);
TLK_API int kbOpnNoDirForFiles();

// ---- objects ----

TLK_API const char *kbUtlGetAttrVal(kbObj object, int attrId);
// The board's objects of one kind (3 components, 5 pins) sorted with cmp, a
// qsort comparison of two array elements. Nonzero: *array holds *count handles
// (release with kbUtlFreeArray).
TLK_API int kbUtlGetSortedObjArray(kbObj board, kbObj **array, int *word, int *count,
                                   int (*cmp)(const void *, const void *), int kind);
TLK_API void kbUtlFreeArray(kbObj *array);
// The first object of a kind below object (5 pins, 7 functions, 9 symbol of a
// function, 10 pin definitions of a symbol); null: none. *iter continues.
TLK_API kbObj kbUtlGetFirstObj(kbObj object, int kind, kbIter *iter);
TLK_API kbObj kbUtlGetNextObj(kbIter *iter);
TLK_API kbObj kbUtlFGet(kbObj pin, int kind);  // 3: the owning component
TLK_API kbObj kpbGet(kbObj object, int kind);  // 13 grouping of a component, 2 net of a pin

TLK_API const char *kpbGetName(kbObj object);  // takes null
TLK_API const char *kpbGetDevType(kbObj component);
TLK_API const char *kbObjObtSymTag(kbObj symbol);
TLK_API int kpbIsSignal(kbObj pin);  // 1: signal pin
TLK_API int kpbIsNotCon(kbObj pin);  // 1: not connected

// Natural text order (runs of digits by value); null texts first.
TLK_API int kbUtlStrCmp(const char *a, const char *b);
TLK_API int kbUtlStrEqual(const char *a, const char *b);
