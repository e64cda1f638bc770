/*
 * Makes sure one installation folder exists during an update. On this computer Execute creates it
 * under C:\NORVANE itself; on a remote system it sends a check-folder request naming the folder,
 * counts an answer in time as success, and appends OK or FAILED to the dialog's last line.
 * SendQuestionAhead sends the same request early through the shared question member.
 */
#include "update/CheckDirectory.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "common/SystemEntry.h"
#include "update/FolderUtil.h"
#include "update/UpdateHost.h"
#include "update/WindowAliveSink.h"

std::string CCheckDirectory::QuestionKey(const CSystemEntry& system) const
{
    // On this computer the folder is made on the local disk: nothing to ask.
    if (system.type == kTypeLocalMachine)
        return {};
    return QuestionKeyFor("folder", m_folder);
}

bool CCheckDirectory::SendQuestionAhead()
{
    CNVMSG request(0, NV_MSG_CHECK_FOLDER);
    request.PutString(m_folder);
    return m_question.Send(request, CNVQuery::kDefaultTimeoutMs);
}

int CCheckDirectory::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    if (dlg.GetSystemEntry().type == kTypeLocalMachine) {
        // The parent folder must exist first; if it cannot be made, the step fails (Finish(true),
        // return 0) without trying the subfolder.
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
    CNVMSG* answer = nullptr;
    // The answer's contents are not read; success means only that an answer came before the
    // timeout.
    if (m_question.Ask(&answer, request, CNVQuery::kDefaultTimeoutMs)) {
        dlg.AppendToLastLine("  OK");
        Finish(false);
        return 1;
    }
    dlg.AppendToLastLine("  FAILED!");
    Finish(true);
    return 0;
}
