// Rule sets and their constraint instances, and the content of a constraint
// file (rule sets by name, net assignments).

#include "cms/cms.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// ---- values and instances ----

CCmsValue::CCmsValue(const char *text) : m_strText(text) {}
// Virtual, so that the instance's delete through a CCmsValue pointer also destroys a derived value
// fully.
CCmsValue::~CCmsValue() = default;
const CString &CCmsValue::GetText() const {
    return m_strText;
}

// If copying the name throws, the destructor doesn't run and value still belongs to the caller;
// AddConsInst relies on this.
CCmsConsInst::CCmsConsInst(const char *name, CCmsValue *value)
    : m_strName(name), m_pValue(value), m_pNext(nullptr) {}

CCmsConsInst::~CCmsConsInst() {
    delete m_pValue;
}

const CString &CCmsConsInst::GetName() const {
    return m_strName;
}
CCmsValue *CCmsConsInst::GetValue() const {
    return m_pValue;
}

// ---- rule sets ----

struct CCmsConsSetInst::Impl {
    explicit Impl(const char *setName) : name(setName) {}
    CString name;
    // The list through m_pNext gives the order and owns the instances; byName only points into it.
    // Both must hold the same instances, and count is their number.
    CCmsConsInst *head = nullptr;
    CCmsConsInst *tail = nullptr;
    int count = 0;
    std::unordered_map<std::string, CCmsConsInst *> byName;
    // Written by queries that are const, so two threads must not query the same set at once.
    mutable Calls calls = {0, 0, 0, 0};
};

// The name is copied inside the new-expression, so that a failed copy frees
// the record again.
CCmsConsSetInst::CCmsConsSetInst(const char *name) : m_pImpl(new Impl(name)) {}

CCmsConsSetInst::~CCmsConsSetInst() {
    for (CCmsConsInst *inst = m_pImpl->head; inst != nullptr;) {
        // Read before the delete, which frees the link along with the instance.
        CCmsConsInst *next = inst->m_pNext;
        delete inst;
        inst = next;
    }
    delete m_pImpl;
}

const CString &CCmsConsSetInst::GetName() const {
    return m_pImpl->name;
}

int CCmsConsSetInst::GetConsInstsCount() const {
    // The class itself reads m_pImpl->count directly, so that only calls from outside enter the
    // journal.
    ++m_pImpl->calls.count;
    return m_pImpl->count;
}

CCmsConsInst *CCmsConsSetInst::GetFirstConsInst(POSITION &pos) const {
    ++m_pImpl->calls.first;
    // A position is the address of the instance itself. For a set A, B the walk sets pos to A,
    // then B, then null.
    pos = reinterpret_cast<POSITION>(m_pImpl->head);
    return m_pImpl->head;
}

CCmsConsInst *CCmsConsSetInst::GetNextConsInst(POSITION &pos) const {
    ++m_pImpl->calls.next;
    if (pos == nullptr) return nullptr;
    // The cast is unchecked: pos must come from a walk of a rule set, although CStringList uses
    // the same POSITION type.
    CCmsConsInst *next = reinterpret_cast<CCmsConsInst *>(pos)->m_pNext;
    pos = reinterpret_cast<POSITION>(next);
    return next;
}

CCmsConsInst *CCmsConsSetInst::GetConsInst(const char *name) const {
    ++m_pImpl->calls.byName;
    if (name == nullptr) return nullptr;
    auto it = m_pImpl->byName.find(name);
    return it == m_pImpl->byName.end() ? nullptr : it->second;
}

// The value is made before the name is checked; the other overload frees it if the name is
// refused.
CCmsConsInst *CCmsConsSetInst::AddConsInst(const char *name, const char *value) {
    return AddConsInst(name, new CCmsValue(value));
}

CCmsConsInst *CCmsConsSetInst::AddConsInst(const char *name, CCmsValue *value) {
    // Takes ownership before any test, so that every early return and every exception frees the
    // value.
    std::unique_ptr<CCmsValue> owned(value);
    if (name == nullptr || *name == '\0' || value == nullptr || m_pImpl->count == INT32_MAX)
        return nullptr;
    // One step tests for a duplicate and makes the index entry. Doing it before the instance
    // exists leaves the list untouched if memory runs out.
    auto slot = m_pImpl->byName.emplace(name, nullptr);
    if (!slot.second) return nullptr;
    CCmsConsInst *inst;
    try {
        // Passes get(), not release(): if the allocation or the name copy throws, owned must still
        // free the value.
        inst = new CCmsConsInst(name, owned.get());
    } catch (...) {
        // A leftover entry would hold null and make later attempts to add this name fail as
        // duplicates.
        m_pImpl->byName.erase(slot.first);
        throw;
    }
    // The instance owns the value from here on. Nothing below can throw, so index, list and count
    // change together.
    owned.release();
    slot.first->second = inst;
    if (m_pImpl->tail != nullptr) m_pImpl->tail->m_pNext = inst;
    else m_pImpl->head = inst;
    m_pImpl->tail = inst;
    ++m_pImpl->count;
    return inst;
}

const CCmsConsSetInst::Calls &CCmsConsSetInst::GetCalls() const {
    return m_pImpl->calls;
}
void CCmsConsSetInst::ResetCalls() const {
    m_pImpl->calls = Calls{0, 0, 0, 0};
}

// ---- the content of a constraint file ----

struct CCmsConstraints::Impl {
    // The sole owner of the sets; the other members hold plain pointers. Growing the vector moves
    // the unique_ptrs but not the sets, so those pointers stay good.
    std::vector<std::unique_ptr<CCmsConsSetInst>> ruleSets;
    std::unordered_map<std::string, CCmsConsSetInst *> ruleSetByName;
    std::vector<std::pair<std::string, CCmsConsSetInst *>> assignments;
    // Answers by net what assignments lists in order; Assign keeps the two in step.
    std::unordered_map<std::string, CCmsConsSetInst *> ruleSetOfNet;
};

CCmsConstraints::CCmsConstraints() : m_pImpl(new Impl) {}
CCmsConstraints::~CCmsConstraints() {
    delete m_pImpl;
}

int CCmsConstraints::GetRuleSetCount() const {
    // The cast can't overflow, because AddRuleSet stops at INT32_MAX sets.
    return static_cast<int>(m_pImpl->ruleSets.size());
}

CCmsConsSetInst *CCmsConstraints::GetRuleSetAt(int index) const {
    if (index < 0 || index >= GetRuleSetCount()) return nullptr;
    return m_pImpl->ruleSets[static_cast<size_t>(index)].get();
}

CCmsConsSetInst *CCmsConstraints::GetRuleSet(const char *name) const {
    if (name == nullptr) return nullptr;
    auto it = m_pImpl->ruleSetByName.find(name);
    return it == m_pImpl->ruleSetByName.end() ? nullptr : it->second;
}

int CCmsConstraints::GetAssignmentCount() const {
    return static_cast<int>(m_pImpl->assignments.size());
}

const char *CCmsConstraints::GetAssignedNet(int index) const {
    if (index < 0 || index >= GetAssignmentCount()) return nullptr;
    // Use the pointer only until the next Assign or Clear: a growing vector moves its strings, and
    // the characters of a short one may move too.
    return m_pImpl->assignments[static_cast<size_t>(index)].first.c_str();
}

CCmsConsSetInst *CCmsConstraints::GetAssignedRuleSet(int index) const {
    if (index < 0 || index >= GetAssignmentCount()) return nullptr;
    return m_pImpl->assignments[static_cast<size_t>(index)].second;
}

CCmsConsSetInst *CCmsConstraints::GetRuleSetOfNet(const char *net) const {
    if (net == nullptr) return nullptr;
    auto it = m_pImpl->ruleSetOfNet.find(net);
    return it == m_pImpl->ruleSetOfNet.end() ? nullptr : it->second;
}

CCmsConsSetInst *CCmsConstraints::AddRuleSet(const char *name) {
    if (name == nullptr || *name == '\0' || m_pImpl->ruleSets.size() >= INT32_MAX) return nullptr;
    if (m_pImpl->ruleSetByName.count(name) != 0) return nullptr;
    // Reserve every slot first, so that a failed allocation changes nothing.
    m_pImpl->ruleSets.reserve(m_pImpl->ruleSets.size() + 1);
    // Until the push_back the unique_ptr owns the set, so a throwing emplace frees it and leaves
    // the map as it was. The push_back itself has its slot reserved and can't fail.
    auto set = std::make_unique<CCmsConsSetInst>(name);
    CCmsConsSetInst *result = set.get();
    m_pImpl->ruleSetByName.emplace(name, result);
    m_pImpl->ruleSets.push_back(std::move(set));
    return result;
}

bool CCmsConstraints::Assign(const char *net, const char *ruleSet) {
    if (net == nullptr || *net == '\0' || m_pImpl->assignments.size() >= INT32_MAX) return false;
    // A null ruleSet gives null here too. The set must already exist, which is why the reader
    // assigns only after its last line.
    CCmsConsSetInst *set = GetRuleSet(ruleSet);
    if (set == nullptr || m_pImpl->ruleSetOfNet.count(net) != 0) return false;
    m_pImpl->assignments.reserve(m_pImpl->assignments.size() + 1);
    auto slot = m_pImpl->ruleSetOfNet.emplace(net, set);
    try {
        // The slot is reserved, but copying the net name can still throw; the map entry is then
        // taken back.
        m_pImpl->assignments.emplace_back(net, set);
    } catch (...) {
        m_pImpl->ruleSetOfNet.erase(slot.first);
        throw;
    }
    return true;
}

void CCmsConstraints::Clear() {
    // The old content leaves with fresh at the end of the scope, so pointers to its rule sets must
    // not be used afterwards.
    Impl fresh;
    std::swap(*m_pImpl, fresh);
}

void CCmsConstraints::Swap(CCmsConstraints &other) {
    // Only the two pointers change places. Rule sets keep their addresses and now belong to the
    // other object.
    std::swap(m_pImpl, other.m_pImpl);
}
