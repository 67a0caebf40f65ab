// CPCBNetlister: the settings of the host, the three creation entries and the
// runtime-class record.
#include "PCBNetlister.h"

#include <climits>
#include <new>
#include <vector>

#include "LibraryInit.h"
#include "NetlistWriter.h"
#include "kolib/path.h"

CRuntimeClass CPCBNetlister::classCPCBNetlister = {
    "CPCBNetlister",
    static_cast<int>(sizeof(CPCBNetlister)),
    0xFFFF,
    &CPCBNetlister::CreateObject,
    &CObject::classCObject,
    nullptr,
};

CRuntimeClass *CPCBNetlister::m_pNetlisterClass = nullptr;

// Registered after the library's module state is prepared and before the
// library attaches itself (see the load registration in load/).
static AFX_CLASSINIT initCPCBNetlister PCBN_INIT_PRIORITY(PCBN_PRIORITY_CLASSES){
    &CPCBNetlister::classCPCBNetlister};

namespace {

// Detaches a borrowed view when an entry returns, on every path.
struct DetachOnReturn {
    ToolkitView *&view;
    ~DetachOnReturn() { view = nullptr; }
};

}  // namespace

CPCBNetlister::CPCBNetlister()
    : m_pConsoleMsgFunc(nullptr), m_pSession(nullptr), m_pView(nullptr) {}

CPCBNetlister::~CPCBNetlister() {
    ReleaseView();
}

CRuntimeClass *CPCBNetlister::GetRuntimeClass() const {
    return &classCPCBNetlister;
}

CRuntimeClass *CPCBNetlister::GetThisClass() {
    return &classCPCBNetlister;
}

CObject *CPCBNetlister::CreateObject() {
    try {
        return new CPCBNetlister;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

CRuntimeClass *CPCBNetlister::GetClass() {
    return m_pNetlisterClass;
}

void CPCBNetlister::SetNetlisterClass(CRuntimeClass *pClass) {
    m_pNetlisterClass = pClass;
}

void CPCBNetlister::SetErrorFileName(CString name) {
    m_strErrorFileName = name;
}

void CPCBNetlister::SetDbFileName(CString name) {
    m_strDbFileName = name;
}

void CPCBNetlister::SetConsoleMsgFunc(void *pFunc) {
    m_pConsoleMsgFunc = pFunc;
}

// ---- helpers of the entries ----

// Only the netlister's own view (left by a Darvel run) is ever attached
// between runs; a borrowed view is detached before its entry returns.
void CPCBNetlister::ReleaseView() {
    if (m_pView == nullptr) return;
    ToolkitView *view = m_pView;
    m_pView = nullptr;
    view->Unload();
    delete view;
}

void CPCBNetlister::PassCallbackAndMode() {
    if (m_pConsoleMsgFunc != nullptr) m_pView->m_pConsoleMsgFunc = m_pConsoleMsgFunc;
    m_pView->SetBackAnnoMode(0);
}

void CPCBNetlister::PassErrorFile() {
    if (!m_strErrorFileName.IsEmpty()) m_pView->ChangeErrDefFnmeOver(m_strErrorFileName);
}

// The whole current directory, however long (the platform answers a buffer
// that is too small with the size it needs). Empty when it cannot be read.
void CPCBNetlister::ReadCurrentDirectory() {
    std::vector<char> buf(256);
    for (;;) {
        size_t n = koGetCurrentDirectory(buf.data(), buf.size());
        if (n == 0 || n > static_cast<size_t>(INT_MAX)) {
            m_strDesignPath.Empty();
            return;
        }
        if (n < buf.size()) {
            m_strDesignPath = CString(buf.data(), static_cast<int>(n));
            return;
        }
        buf.resize(n);
    }
}

// ---- entries ----

int CPCBNetlister::LoadToolkit(SSession *session, const char *initArg) {
    if (m_pView == nullptr) return 0;
    if (!m_pView->Init(m_strDesignName, m_strDesignPath, initArg)) return 0;
    if (!m_pView->CreateBoard(m_strDesignName)) return 0;
    // A design that cannot be converted must not give an empty netlist
    // reported as complete.
    if (!m_converter.Darvel2ToolkitNew(m_pView, &m_cmsInt, session)) return 0;
    m_pView->TranslateNames();
    return 1;
}

int CPCBNetlister::LoadConstraints(SSession * /*session*/) {
    m_converter.Constraints2Toolkit(m_pView, m_pSession, &m_cmsInt);
    return 1;
}

int CPCBNetlister::CreateNetlist(const char * /*name*/) {
    if (m_pView == nullptr) return 0;
    kbObj board = m_pView->GetBoardID();
    kbCfgInfoST *cfg = m_pView->GetCfgID();
    return WriteNetlist(cfg, board);
}

int CPCBNetlister::CreateNetlistFromDarvel(SSession *session, const char *designName,
                                           const char *initArg, const char *cnsFile) {
    if (session == nullptr) return 0;
    try {
        m_pSession = session;
        m_strDesignName = designName;
        ReadCurrentDirectory();
        if (!m_cmsInt.LoadCns(cnsFile)) return 0;
        // The view of an earlier run is released before the new one is attached.
        ReleaseView();
        m_pView = new ToolkitView;
        PassCallbackAndMode();
        if (CTlkDarvelInt::IsRQSynchronized(m_pSession) == 0) m_cmsInt.SetCnsNoBackAnno();
        PassErrorFile();
        if (!LoadToolkit(session, initArg)) return 0;
        return CreateNetlist(designName);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int CPCBNetlister::CreateNetlistFromToolkit(ToolkitView *view, SSession *session,
                                            const char *cnsFile) {
    if (view == nullptr || view->GetBoardID() == nullptr) return 0;
    try {
        // A view left by an earlier Darvel run is the netlister's: release it
        // rather than lose it when the host's view takes its place.
        if (m_pView != view) ReleaseView();
        m_pView = view;
        DetachOnReturn detach{m_pView};
        m_strDesignName = view->GetDesignName();
        m_strDesignPath = view->GetDesignPath();
        m_pSession = session;
        if (cnsFile != nullptr && !m_cmsInt.LoadCns(cnsFile)) return 0;
        PassCallbackAndMode();
        if (CTlkDarvelInt::IsRQSynchronized(m_pSession) == 0) m_cmsInt.SetCnsNoBackAnno();
        PassErrorFile();
        if (session != nullptr && cnsFile != nullptr) LoadConstraints(session);
        return CreateNetlist(m_strDesignName);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int CPCBNetlister::CreateNetlistFromToolkit(ToolkitView *view) {
    if (view == nullptr || view->GetBoardID() == nullptr) return 0;
    try {
        if (m_pView != view) ReleaseView();
        m_pView = view;
        DetachOnReturn detach{m_pView};
        m_strDesignName = view->GetDesignName();
        m_strDesignPath = view->GetDesignPath();
        m_pSession = nullptr;
        PassCallbackAndMode();
        PassErrorFile();
        return CreateNetlist(m_strDesignName);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
