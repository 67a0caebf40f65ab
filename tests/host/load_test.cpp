// A host loads the netlister library with the dynamic loader (LoadLibraryA
// on Windows) and creates CPCBNetlister by its class name through the MFC
// module chain.
#include <gtest/gtest.h>

#include "PCBNetlister.h"
#include "afx.h"
#include "library_loader.h"

namespace {

// A class of the host's own, registered at the host's start.
class CHostDocument : public CObject {
public:
    CRuntimeClass *GetRuntimeClass() const override { return &classCHostDocument; }
    static CObject *Create() { return new CHostDocument; }
    static CRuntimeClass classCHostDocument;
};
CRuntimeClass CHostDocument::classCHostDocument = {
    "CHostDocument",        sizeof(CHostDocument),  0xFFFF,
    &CHostDocument::Create, &CObject::classCObject, nullptr};
AFX_CLASSINIT initHostDocument(&CHostDocument::classCHostDocument);

TEST(LibraryLoad, HostCreatesNetlisterByClassName) {
    ASSERT_EQ(CRuntimeClass::FromName("CPCBNetlister"), nullptr)
        << "the host does not link the library";
    ASSERT_EQ(CRuntimeClass::FromName("CHostDocument"), &CHostDocument::classCHostDocument);
    AFX_MODULE_STATE *state = AfxGetModuleState();
    CRuntimeClass *const hostClasses = state->m_pClassInit;
    CDynLinkLibrary *const chainBefore = AfxGetModuleChain();

    void *lib = loader::Load(PCBN_LIBRARY_PATH);
    ASSERT_NE(lib, nullptr) << loader::LastError();

    CRuntimeClass *rc = CRuntimeClass::FromName("CPCBNetlister");
    ASSERT_NE(rc, nullptr);
    // The record is the library's exported one.
    EXPECT_EQ(static_cast<void *>(rc),
              loader::Symbol(lib, "_ZN13CPCBNetlister18classCPCBNetlisterE"));
    EXPECT_STREQ(rc->m_lpszClassName, "CPCBNetlister");
    EXPECT_EQ(rc->m_nObjectSize, static_cast<int>(sizeof(CPCBNetlister)));
    EXPECT_EQ(rc->m_wSchema, 0xFFFFu);
    EXPECT_EQ(rc->m_pBaseClass, &CObject::classCObject);
    EXPECT_EQ(rc->m_pNextClass, nullptr) << "the library registers no other class";

    // The library's class went into its own record, not into the host's list,
    // and the module state is back as it was.
    EXPECT_EQ(state->m_pClassInit, hostClasses);
    EXPECT_EQ(state->m_pPendingClassInit, nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("CHostDocument"), &CHostDocument::classCHostDocument);
    CDynLinkLibrary *dll = AfxGetModuleChain();
    ASSERT_NE(dll, nullptr);
    EXPECT_EQ(dll->m_pNextDLL, chainBefore);
    EXPECT_EQ(dll->m_pFirstSharedClass, rc);
    void *module = loader::ModuleOf(rc);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(dll->m_hModule, module);

    CObject *obj = rc->CreateObject();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->GetRuntimeClass(), rc);
    EXPECT_TRUE(obj->IsKindOf(&CObject::classCObject));
    EXPECT_TRUE(obj->IsKindOf(rc));
    delete obj;  // through CObject's virtual destructor

    // Unloading takes the library out of the chain.
    ASSERT_TRUE(loader::Unload(lib)) << loader::LastError();
    EXPECT_EQ(CRuntimeClass::FromName("CPCBNetlister"), nullptr);
    EXPECT_EQ(AfxGetModuleChain(), chainBefore);
}

}  // namespace
