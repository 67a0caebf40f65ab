// A C++ host built against the installed netlister library: it creates
// CPCBNetlister by its class name through the MFC layer's module chain, as a
// host that loaded the library does, and prints the class's name.
#include <cstdio>
#include <cstring>

#include "PCBNetlister.h"
#include "afx.h"

int main() {
    CRuntimeClass *cls = CRuntimeClass::FromName("CPCBNetlister");
    if (cls == nullptr) {
        std::printf("CPCBNetlister not registered\n");
        return 1;
    }
    CObject *object = cls->CreateObject();
    if (object == nullptr || !object->IsKindOf(CPCBNetlister::GetThisClass())) {
        std::printf("CPCBNetlister not created\n");
        return 1;
    }
    std::printf("%s\n", object->GetRuntimeClass()->m_lpszClassName);
    delete object;
    return 0;
}
