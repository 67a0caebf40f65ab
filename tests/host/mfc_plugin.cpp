// A library registered the way an MFC extension library is, for the test that
// loads it with the dynamic loader and creates its class by name.

#include "afx.h"

#include <new>

class CPluginThing : public CObject {
public:
    CRuntimeClass *GetRuntimeClass() const override { return &classCPluginThing; }
    static CObject *CreateObject() { return new (std::nothrow) CPluginThing; }
    static CRuntimeClass classCPluginThing;
    int m_nMagic = 4711;
};

CRuntimeClass CPluginThing::classCPluginThing = {"CPluginThing",
                                                 static_cast<int>(sizeof(CPluginThing)),
                                                 0xFFFF,
                                                 CPluginThing::CreateObject,
                                                 &CObject::classCObject,
                                                 nullptr};

static AFX_EXTENSION_MODULE s_extension = {false, nullptr, nullptr, nullptr, nullptr};

// Runs before every static object of this library.
__attribute__((constructor(101))) static void prepareModuleState() {
    AfxPrepareExtensionModule();
}

static AFX_CLASSINIT s_classInit(&CPluginThing::classCPluginThing);

// Declared after s_classInit, so constructed after it and destroyed before it.
static struct Registration {
    Registration() {
        if (AfxInitExtensionModule(s_extension, &s_extension)) new CDynLinkLibrary(s_extension);
    }
    ~Registration() { AfxTermExtensionModule(s_extension); }
} s_registration;

extern "C" __attribute__((visibility("default"))) AFX_EXTENSION_MODULE *mfcPluginRecord() {
    return &s_extension;
}

extern "C" __attribute__((visibility("default"))) int mfcPluginMagic(CObject *object) {
    return static_cast<CPluginThing *>(object)->m_nMagic;
}
