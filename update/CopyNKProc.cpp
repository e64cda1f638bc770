#include "update/CopyNKProc.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "update/FileTransfer.h"
#include "update/NVFile.h"
#include "update/UpdateHost.h"

CCopyNKProc::CCopyNKProc(const std::string& root, int subtype) : m_root(root), m_subtype(subtype)
{
    CNVFile source(SourcePath());
    if (source.Open(NVFILE_READ, NVFILE_SHARE_READ))
        m_total = source.GetLength();
}

std::string CCopyNKProc::StorageFolder() const
{
    return m_subtype == 8 || m_subtype == 12 ? "\\Hard Disk2" : "\\Hard Disk";
}

int CCopyNKProc::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    const bool done = RetryTransfer(
        *this, kAttempts, kRetryPauseMs, [&] { return TransferOnce(dlg) != 0; }, nullptr, &m_done);
    Finish(!done);
    return done ? 1 : 0;
}

int CCopyNKProc::TransferOnce(CUpdateHost& dlg)
{
    CNVFile source(SourcePath());
    if (!source.Open(NVFILE_READ, NVFILE_SHARE_READ)) {
        dlg.AddLine("ERROR: Cannot Open File");
        dlg.AddLine("PATH: " + SourcePath());
        m_done = m_total;
        return 0;
    }
    uint32_t length = 0;
    if (!MeasureForTransfer(dlg, source, &length))
        return 0;
    dlg.AddLine("Checking File: " + StorageFolder() + "\\NK.BIN");
    if (SystemCopyMatches(NV_MSG_CHECK_IMAGE, ImageName(), source)) {
        dlg.AppendToLastLine("  CheckSum OK");
        m_done = m_total;
        return 1;
    }

    CNVMSG folderCheck(0, NV_MSG_CHECK_TARGET_FOLDER);
    folderCheck.PutString(StorageFolder());
    CNVQuery folderQuery;
    CNVMSG* answer = nullptr;
    if (!folderQuery.Ask(&answer, folderCheck)) {
        dlg.AddLine("Error Target Directory Invalid");
        return 0;
    }
    dlg.AppendToLastLine("  Changes Detected ");
    dlg.AddLine("Transfer File: " + ImageName());

    // The bare name: the folder was named to the system by the check above.
    if (!BeginTransfer(*this, dlg, NV_MSG_BEGIN_IMAGE, "_NK.BIN", length))
        return 0;
    const uint32_t streamStart = GetTickCountMs();
    if (!SendFileChunks(*this, dlg, source, length, kChunk, &m_done))
        return 0;
    dlg.SetItemProgress(100, 100);
    dlg.AppendToLastLine(" OK");
    WaitSendReady();
    // The system answers the move once it has the whole image: on a slow
    // link seconds of it may still be on their way, and the move's 5 s
    // would run out while they are.
    WaitSendDrained(ElapsedMs(streamStart));
    dlg.AppendToLastLine("Moving NK.BIN");

    CNVMSG move(0, NV_MSG_MOVE_IMAGE);
    move.PutString(ImageName());
    move.PutString(TemporaryName());
    CNVQuery moveQuery;
    dlg.AppendToLastLine(moveQuery.Ask(&answer, move) ? "Done" : "Failed");
    return 1;
}
