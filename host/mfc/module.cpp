// The module state, extension-module records and the chain of loaded libraries
// through which CRuntimeClass::FromName finds the classes of every module.

#include "afx.h"

#include <cstring>

namespace {

// Constant-initialised, so that classes registered by static objects of any
// library, whatever the order of initialisation, find it ready.
AFX_MODULE_STATE s_moduleState = {nullptr, nullptr, nullptr, nullptr};
CDynLinkLibrary *s_pChain = nullptr;

CRuntimeClass *findIn(CRuntimeClass *list, const char *name) {
    for (CRuntimeClass *c = list; c != nullptr; c = c->m_pNextClass)
        if (c->m_lpszClassName != nullptr && std::strcmp(c->m_lpszClassName, name) == 0) return c;
    return nullptr;
}

}  // namespace

AFX_MODULE_STATE *AfxGetModuleState() {
    return &s_moduleState;
}

void AfxClassInit(CRuntimeClass *pNewClass) {
    if (pNewClass == nullptr) return;
    // Registering twice would make the list a cycle.
    for (CRuntimeClass *c = s_moduleState.m_pClassInit; c != nullptr; c = c->m_pNextClass)
        if (c == pNewClass) return;
    pNewClass->m_pNextClass = s_moduleState.m_pClassInit;
    s_moduleState.m_pClassInit = pNewClass;
}

void AfxPrepareExtensionModule() {
    s_moduleState.m_pPendingClassInit = s_moduleState.m_pClassInit;
    s_moduleState.m_pClassInit = nullptr;
    s_moduleState.m_pPendingFactoryInit = s_moduleState.m_pFactoryInit;
    s_moduleState.m_pFactoryInit = nullptr;
}

bool AfxInitExtensionModule(AFX_EXTENSION_MODULE &state, void *hModule) {
    CRuntimeClass *classes = s_moduleState.m_pClassInit;
    void *factories = s_moduleState.m_pFactoryInit;
    s_moduleState.m_pClassInit = s_moduleState.m_pPendingClassInit;
    s_moduleState.m_pFactoryInit = s_moduleState.m_pPendingFactoryInit;
    s_moduleState.m_pPendingClassInit = nullptr;
    s_moduleState.m_pPendingFactoryInit = nullptr;
    // A failed load drops the library's registrations with the module state
    // restored: its class records go away with it.
    if (hModule == nullptr) return false;
    if (state.bInitialized) return true;
    state.hModule = hModule;
    state.hResource = hModule;
    state.pFirstSharedClass = classes;
    state.pFirstSharedFactory = factories;
    state.bInitialized = true;
    return true;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE &state, bool bAll) {
    if (!state.bInitialized) return;
    // Each destructor unlinks its library, so restart from the head each time.
    for (;;) {
        CDynLinkLibrary *dll = s_pChain;
        while (dll != nullptr && !bAll && dll->m_hModule != state.hModule) dll = dll->m_pNextDLL;
        if (dll == nullptr) break;
        delete dll;
    }
    state.bInitialized = false;
    state.pFirstSharedClass = nullptr;
    state.pFirstSharedFactory = nullptr;
}

CRuntimeClass CDynLinkLibrary::classCDynLinkLibrary = {"CDynLinkLibrary",
                                                       static_cast<int>(sizeof(CDynLinkLibrary)),
                                                       0xFFFF,
                                                       nullptr,
                                                       &CObject::classCObject,
                                                       nullptr};

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE &state, bool)
    : m_hModule(state.hModule), m_pFirstSharedClass(state.pFirstSharedClass), m_pNextDLL(s_pChain) {
    s_pChain = this;
}

CDynLinkLibrary::~CDynLinkLibrary() {
    for (CDynLinkLibrary **p = &s_pChain; *p != nullptr; p = &(*p)->m_pNextDLL)
        if (*p == this) {
            *p = m_pNextDLL;
            break;
        }
}

CRuntimeClass *CDynLinkLibrary::GetRuntimeClass() const {
    return &classCDynLinkLibrary;
}

CDynLinkLibrary *AfxGetModuleChain() {
    return s_pChain;
}

CRuntimeClass *CRuntimeClass::FromName(const char *className) {
    if (className == nullptr) return nullptr;
    if (CRuntimeClass *c = findIn(s_moduleState.m_pClassInit, className)) return c;
    if (CRuntimeClass *c = findIn(s_moduleState.m_pPendingClassInit, className)) return c;
    for (CDynLinkLibrary *dll = s_pChain; dll != nullptr; dll = dll->m_pNextDLL)
        if (CRuntimeClass *c = findIn(dll->m_pFirstSharedClass, className)) return c;
    // The layer's own classes, which no module registers.
    static CRuntimeClass *const own[] = {&CObject::classCObject, &CStringList::classCStringList,
                                         &CDynLinkLibrary::classCDynLinkLibrary};
    for (CRuntimeClass *c : own)
        if (std::strcmp(c->m_lpszClassName, className) == 0) return c;
    return nullptr;
}
