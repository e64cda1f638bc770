#include "update/CheckDirectory.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "update/FolderUtil.h"
#include "update/UpdateHost.h"

int CCheckDirectory::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    if (dlg.GetSystemEntry().type == kTypeLocalMachine) {
        if (!EnsureFolder("NORVANE", "C:\\")) {
            Finish(true);
            return 0;
        }
        const bool made = EnsureFolder(m_folder, "C:\\NORVANE") != 0;
        Finish(!made);
        return made ? 1 : 0;
    }

    dlg.AddLine("Checking Folder: " + m_folder);
    CNVMSG request(0, NV_MSG_CHECK_FOLDER);
    request.PutString(m_folder);
    CNVQuery query;
    CNVMSG* answer = nullptr;
    if (query.Ask(&answer, request)) {
        dlg.AppendToLastLine("  OK");
        Finish(false);
        return 1;
    }
    dlg.AppendToLastLine("  FAILED!");
    Finish(true);
    return 0;
}
