// Load and unload registration of the netlister library: it announces itself
// to the host's MFC layer as an extension module, so that a host that loaded
// it finds CPCBNetlister by its class name. The shared library's constructors
// and destructor stand for the process attach and detach notifications.
#if !defined(__GNUC__) && !defined(__clang__)
#  error "the POSIX load registration needs the constructor attributes of GCC or clang"
#endif

#include <dlfcn.h>

#include <new>

#include "LibraryInit.h"
#include "afx.h"

namespace {

AFX_EXTENSION_MODULE netlisterModule = {false, nullptr, nullptr, nullptr, nullptr};

// The library's instance handle: the base address at which it is loaded.
void *LibraryHandle() {
    Dl_info info;
    if (dladdr(static_cast<const void *>(&netlisterModule), &info) == 0) return nullptr;
    return info.dli_fbase;
}

// Before the library's runtime classes register themselves: the classes
// registered so far (the host's) move to the pending slots, so that the
// library's registrations collect in an empty list.
__attribute__((constructor(PCBN_PRIORITY_PREPARE))) void PrepareModuleState() {
    AfxPrepareExtensionModule();
}

// Process attach. A load cannot be refused from here: when the extension
// module cannot be initialised, the library registers nothing and the host
// finds none of its classes.
__attribute__((constructor(PCBN_PRIORITY_ATTACH))) void ProcessAttach() {
    if (!AfxInitExtensionModule(netlisterModule, LibraryHandle())) return;
    // Inserts the library into the host's module chain; the chain owns it and
    // AfxTermExtensionModule deletes it.
    try {
        new CDynLinkLibrary(netlisterModule);
    } catch (const std::bad_alloc &) {
        AfxTermExtensionModule(netlisterModule);
    }
}

// Process detach.
__attribute__((destructor(PCBN_PRIORITY_ATTACH))) void ProcessDetach() {
    AfxTermExtensionModule(netlisterModule);
}

}  // namespace
