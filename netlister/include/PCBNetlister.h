// CPCBNetlister: the class a PCB design application creates (directly or by
// its runtime-class name) to turn a design into a netlist.
#pragma once

#include "afx.h"
#include "toolkit/toolkit.h"

#include "NetlisterExport.h"

// One object serves one netlist run at a time. A view that
// CreateNetlistFromDarvel creates belongs to the netlister and stays attached
// until the next run or the destructor; a view the host passes to
// CreateNetlistFromToolkit is borrowed for that run only.
class PCBN_API CPCBNetlister : public CObject {
public:
    CPCBNetlister();
    // Releases an attached view (Unload, then delete).
    ~CPCBNetlister() override;

    CRuntimeClass *GetRuntimeClass() const override;
    static CRuntimeClass *GetThisClass();
    // A new default-constructed netlister; null when memory runs out.
    static CObject *CreateObject();
    static CRuntimeClass *GetClass();
    static void SetNetlisterClass(CRuntimeClass *pClass);

    void SetErrorFileName(CString name);
    void SetDbFileName(CString name);
    void SetConsoleMsgFunc(void *pFunc);

    // Builds the board in the attached view: Init, CreateBoard, conversion of
    // the design, name translation. 1 done, 0 failed (a design that cannot be
    // converted fails too).
    int LoadToolkit(SSession *session, const char *initArg);
    // Applies the loaded constraints to the board with the stored session (the
    // argument is not used). Always 1.
    virtual int LoadConstraints(SSession *session);
    // Writes the netlist of the attached view's board: the result of
    // WriteNetlist (1 complete, 0 outputs or objects missing or not written,
    // 3 a separate device file not opened); 0 without a view.
    virtual int CreateNetlist(const char *name);

    // From a design-database session: reads the design designName of the
    // session into a new view of the netlister's own. 0 when a step before the
    // netlist fails, else CreateNetlist's result.
    int CreateNetlistFromDarvel(SSession *session, const char *designName, const char *initArg,
                                const char *cnsFile);
    // From a view the host built, with the constraints of cnsFile (none when
    // null) applied through session. The view is detached again on return.
    int CreateNetlistFromToolkit(ToolkitView *view, SSession *session, const char *cnsFile);
    // From a view the host built, without constraints.
    int CreateNetlistFromToolkit(ToolkitView *view);

    static CRuntimeClass classCPCBNetlister;
    // Replaceable runtime-class pointer for hosts; null until set.
    static CRuntimeClass *m_pNetlisterClass;

protected:
    CString m_strErrorFileName;
    void *m_pConsoleMsgFunc;
    CString m_strDesignPath;
    CString m_strDesignName;
    CTlkCmsInt m_cmsInt;
    SSession *m_pSession;
    Darvel2ToolkitConverter m_converter;
    ToolkitView *m_pView;
    CString m_strDbFileName;

private:
    void ReleaseView();
    void PassCallbackAndMode();
    void PassErrorFile();
    void ReadCurrentDirectory();
};
