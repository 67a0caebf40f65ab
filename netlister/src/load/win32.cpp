// Load and unload registration of the netlister library on Windows: DllMain's
// process attach announces the library to the host's MFC layer as an extension
// module, so that a host that loaded it finds CPCBNetlister by its class name;
// process detach withdraws it.
//
// The runtime constructs the library's static objects (its runtime classes
// among them) before it calls DllMain with DLL_PROCESS_ATTACH, and destroys
// them after DLL_PROCESS_DETACH. Preparing the module state must come before
// the classes register: it is a constructor of the first priority.
#if !defined(__GNUC__) && !defined(__clang__)
#  error "the Windows load registration needs the constructor priorities of GCC or clang"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

#include "LibraryInit.h"
#include "afx.h"

namespace {

AFX_EXTENSION_MODULE netlisterModule = {false, nullptr, nullptr, nullptr, nullptr};

// The classes registered so far (the host's) move to the pending slots, so
// that the library's registrations collect in an empty list.
__attribute__((constructor(PCBN_PRIORITY_PREPARE))) void PrepareModuleState() {
    AfxPrepareExtensionModule();
}

// A load is not refused from here: when the extension module cannot be
// initialised, the library registers nothing and the host finds none of its
// classes.
void ProcessAttach(HINSTANCE instance) {
    if (!AfxInitExtensionModule(netlisterModule, static_cast<void *>(instance))) return;
    // Inserts the library into the host's module chain; the chain owns it and
    // AfxTermExtensionModule deletes it.
    try {
        new CDynLinkLibrary(netlisterModule);
    } catch (const std::bad_alloc &) {
        AfxTermExtensionModule(netlisterModule);
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        (void)DisableThreadLibraryCalls(instance);
        ProcessAttach(instance);
        break;
    case DLL_PROCESS_DETACH: AfxTermExtensionModule(netlisterModule); break;
    default: break;
    }
    return TRUE;
}
