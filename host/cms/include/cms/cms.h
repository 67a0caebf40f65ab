// Constraint library: rule sets of named constraint instances with their
// values, the net assignments of a constraint file, and the file's reader.
#pragma once

#include <cstddef>

#include "afx.h"

#include "pcbn/export.h"

#if defined(CMS_BUILD)
#  define CMS_API PCBN_DECL_EXPORT
#else
#  define CMS_API PCBN_DECL_IMPORT
#endif

// The value of a constraint instance. GetText is virtual so that value kinds
// may keep their value in other forms and render it on demand.
class CMS_API CCmsValue {
public:
    explicit CCmsValue(const char *text);  // null gives the empty text
    virtual ~CCmsValue();
    // The value's text; valid while the value lives.
    virtual const CString &GetText() const;

private:
    CString m_strText;
    CCmsValue(const CCmsValue &) = delete;
    CCmsValue &operator=(const CCmsValue &) = delete;
};

// One constraint instance of a rule set: a name and a value object. Instances
// are created and owned by their rule set.
class CMS_API CCmsConsInst {
public:
    const CString &GetName() const;
    CCmsValue *GetValue() const;  // never null

private:
    friend class CCmsConsSetInst;
    CCmsConsInst(const char *name, CCmsValue *value);
    ~CCmsConsInst();
    CCmsConsInst(const CCmsConsInst &) = delete;
    CCmsConsInst &operator=(const CCmsConsInst &) = delete;

    CString m_strName;
    CCmsValue *m_pValue;    // owned
    CCmsConsInst *m_pNext;  // next instance of the set, in the order added
};

// A rule set: constraint instances with distinct names (case-sensitive), kept
// in the order they were added.
//
// The walk: GetFirstConsInst yields the first instance and sets pos to it;
// GetNextConsInst moves pos on to the next instance and yields that one.
// After the last instance GetNextConsInst sets pos to null and yields null; on
// an empty set GetFirstConsInst does so at once. pos thus always names the
// instance just yielded, and a loop that tests the position,
//     inst = set->GetFirstConsInst(pos);
//     while (pos != nullptr) { use(inst); inst = set->GetNextConsInst(pos); }
// visits every instance, the first and the last included, and an empty set
// not at all. GetNextConsInst with a null pos yields null and leaves it null.
// Positions stay valid while the set lives (instances are never removed).
class CMS_API CCmsConsSetInst {
public:
    explicit CCmsConsSetInst(const char *name = nullptr);  // null: the empty name
    ~CCmsConsSetInst();

    const CString &GetName() const;
    int GetConsInstsCount() const;
    CCmsConsInst *GetFirstConsInst(POSITION &pos) const;
    CCmsConsInst *GetNextConsInst(POSITION &pos) const;
    // The instance named name (exact, case-sensitive); null: none or name null.
    CCmsConsInst *GetConsInst(const char *name) const;

    // Builder: appends an instance with a copy of name and a value holding a
    // copy of value. Null, nothing added: name null or empty, or already used
    // in the set. Throws std::bad_alloc when memory runs out.
    CCmsConsInst *AddConsInst(const char *name, const char *value);
    // The same with a value object of the caller's making; the set owns value
    // from the call on (it is deleted at once when nothing is added).
    CCmsConsInst *AddConsInst(const char *name, CCmsValue *value);

    // Journal: how often each query was made since construction or the last
    // ResetCalls, so that tests can see how the set was walked.
    struct Calls {
        int count;   // GetConsInstsCount
        int first;   // GetFirstConsInst
        int next;    // GetNextConsInst
        int byName;  // GetConsInst
    };
    const Calls &GetCalls() const;
    void ResetCalls() const;

    struct Impl;

private:
    Impl *m_pImpl;  // owned
    CCmsConsSetInst(const CCmsConsSetInst &) = delete;
    CCmsConsSetInst &operator=(const CCmsConsSetInst &) = delete;
};

// The content of a constraint file: named rule sets in the order defined, and
// net assignments in the order given. Owns its rule sets.
class CMS_API CCmsConstraints {
public:
    CCmsConstraints();
    ~CCmsConstraints();

    int GetRuleSetCount() const;
    CCmsConsSetInst *GetRuleSetAt(int index) const;       // null outside 0..count-1
    CCmsConsSetInst *GetRuleSet(const char *name) const;  // null: none

    int GetAssignmentCount() const;
    const char *GetAssignedNet(int index) const;              // null outside 0..count-1
    CCmsConsSetInst *GetAssignedRuleSet(int index) const;     // null outside 0..count-1
    CCmsConsSetInst *GetRuleSetOfNet(const char *net) const;  // null: not assigned

    // Builder. AddRuleSet: a new empty rule set; null when name is null, empty
    // or already defined. Assign: false, nothing changes, when net is null or
    // empty, the rule set is not defined, or the net is assigned already.
    CCmsConsSetInst *AddRuleSet(const char *name);
    bool Assign(const char *net, const char *ruleSet);

    void Clear();
    void Swap(CCmsConstraints &other);  // exchanges the contents, never fails

    struct Impl;

private:
    Impl *m_pImpl;  // owned
    CCmsConstraints(const CCmsConstraints &) = delete;
    CCmsConstraints &operator=(const CCmsConstraints &) = delete;
};

// ---- the constraint file ----
//
// One statement a line; fields are separated by blanks or tabs; '#' outside
// quotes starts a comment; a field may be double-quoted, with the escapes
// \\ \" \n \r \t inside; a line break is "\n" or "\r\n"; indentation is only for
// the eye. A quoted first field is always a constraint name, never a keyword.
//     ruleset NAME          starts the rule set NAME
//     CONSTRAINT VALUE      a constraint instance of the current rule set
//     assign NET RULESET    assigns the net to a rule set defined anywhere in the
//                           file; it also ends the current rule set
// Errors: a constraint line before any ruleset line or after an assign line, a
// missing or extra field, an empty name, a rule set defined twice, a constraint
// given twice in one rule set, a net assigned twice, an assignment to an
// undefined rule set, a NUL byte, a bad quote or escape, a line longer than
// CMS_MAX_LINE bytes, an unreadable file.

#define CMS_MAX_LINE 65536
#define CMS_MAX_MESSAGES 50  // further errors are summed up in one more line

// Reads the constraint text (length bytes; fileName is the name used in the
// messages). True: out holds exactly the text's rule sets and assignments.
// False: out is unchanged and messages received one "FILE:LINE: message" line
// per error, in line order (appended to what it held), at most
// CMS_MAX_MESSAGES and the summary line; control bytes of the file name and
// the message are escaped (\n, \r, \t, \xHH) and a name longer than 64 bytes
// is cut with its length said. Throws std::bad_alloc when memory runs out,
// out then unchanged.
CMS_API bool CmsReadConstraintText(const char *text, size_t length, const char *fileName,
                                   CCmsConstraints &out, CStringList &messages);

// Reads the constraint file at path (a path of the operating system) as
// CmsReadConstraintText does; a file that cannot be opened or read gives the
// one message "PATH:0: cannot read the file: REASON".
CMS_API bool CmsReadConstraintFile(const char *path, CCmsConstraints &out, CStringList &messages);
