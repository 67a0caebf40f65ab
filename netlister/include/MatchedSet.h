// CMatchedSet: net names grouped under one constraint rule set, and the test
// whether another rule set holds the same constraints with the same values.
#pragma once

#include "NetlisterExport.h"
#include "afx.h"
#include "cms/cms.h"

class PCBN_API CMatchedSet : public CObject {
public:
    CMatchedSet();
    // Frees the net names; the rule set is not the set's and is left alone.
    ~CMatchedSet() override;

    // Appends a copy of name at the tail of the net names (duplicates kept).
    // A null name is appended as the empty name, as an MFC string list does:
    // every call adds one entry.
    void AddNetName(const char *name);
    // 0, nothing changes: a rule set is held already. Otherwise stores
    // ruleSet (not owned; null stores none) and gives 1.
    int SetRuleSet(CCmsConsSetInst *ruleSet);
    CCmsConsSetInst *GetRuleSet() const;
    // 1: other holds exactly the held set's constraint names, each with the
    // same value text (byte for byte, letter case included), in any order.
    // 0: no match, no rule set held, or other null.
    int CompareRuleSet(CCmsConsSetInst *other);

    // The net names in the order added, for the host.
    const CStringList &GetNetNames() const;

private:
    CStringList m_netNames;       // block size 10
    CCmsConsSetInst *m_pRuleSet;  // not owned
};
