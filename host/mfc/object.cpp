// CObject and its runtime-class records: creation by record, derivation tests.

#include "afx.h"

#include <new>

CRuntimeClass CObject::classCObject = {
    "CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr, nullptr, nullptr};

CObject::CObject() = default;
CObject::~CObject() = default;

CRuntimeClass *CObject::GetRuntimeClass() const {
    return &CObject::classCObject;
}
void CObject::Serialize(CArchive &) {}
void CObject::AssertValid() const {}
void CObject::Dump(CDumpContext &) const {}

bool CObject::IsKindOf(const CRuntimeClass *pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

CObject *CRuntimeClass::CreateObject() {
    if (m_pfnCreateObject == nullptr) return nullptr;
    // A creation function that lets bad_alloc escape still yields null here:
    // a host asking for an object by name gets null, never an exception.
    try {
        return m_pfnCreateObject();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass *pBaseClass) const {
    if (pBaseClass == nullptr) return false;
    for (const CRuntimeClass *c = this; c != nullptr; c = c->m_pBaseClass)
        if (c == pBaseClass) return true;
    return false;
}
