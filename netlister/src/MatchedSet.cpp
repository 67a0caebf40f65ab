// CMatchedSet: net names under one rule set, and rule-set comparison.

#include "MatchedSet.h"

#include <cstring>

CMatchedSet::CMatchedSet() : m_netNames(10), m_pRuleSet(nullptr) {}

CMatchedSet::~CMatchedSet() = default;

void CMatchedSet::AddNetName(const char *name) {
    m_netNames.AddTail(name);
}

int CMatchedSet::SetRuleSet(CCmsConsSetInst *ruleSet) {
    if (m_pRuleSet != nullptr) return 0;
    m_pRuleSet = ruleSet;
    return 1;
}

CCmsConsSetInst *CMatchedSet::GetRuleSet() const {
    return m_pRuleSet;
}

const CStringList &CMatchedSet::GetNetNames() const {
    return m_netNames;
}

// Equal counts, and every own instance found by name in other with an equal
// value text, give a match: names are unique within a set, so other then
// holds no further instance.
int CMatchedSet::CompareRuleSet(CCmsConsSetInst *other) {
    if (m_pRuleSet == nullptr || other == nullptr) return 0;
    if (other->GetConsInstsCount() != m_pRuleSet->GetConsInstsCount()) return 0;
    POSITION pos = nullptr;
    CCmsConsInst *inst = m_pRuleSet->GetFirstConsInst(pos);
    while (pos != nullptr) {
        // A walk that gives a position without an instance cannot be compared.
        if (inst == nullptr || inst->GetValue() == nullptr) return 0;
        CCmsConsInst *o = other->GetConsInst(inst->GetName());
        if (o == nullptr || o->GetValue() == nullptr) return 0;
        const CString &mine = inst->GetValue()->GetText();
        const CString &theirs = o->GetValue()->GetText();
        if (mine.GetLength() != theirs.GetLength() ||
            std::memcmp(static_cast<const char *>(mine), static_cast<const char *>(theirs),
                        static_cast<size_t>(mine.GetLength())) != 0)
            return 0;
        inst = m_pRuleSet->GetNextConsInst(pos);
    }
    return 1;
}
