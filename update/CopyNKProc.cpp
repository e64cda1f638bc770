#include "update/CopyNKProc.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "update/FileTransfer.h"
#include "update/NVFile.h"
#include "update/UpdateHost.h"
#include "update/WindowAliveSink.h"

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
        *this, dlg, kAttempts, kRetryPauseMs, [&] { return TransferOnce(dlg) != 0; }, nullptr, &m_done);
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
    CWindowAliveSink alive;
    if (!folderQuery.Ask(&answer, folderCheck, &alive)) {
        dlg.AddLine("Error Target Directory Invalid");
        return 0;
    }
    dlg.AppendToLastLine("  Changes Detected ");
    dlg.AddLine("Transfer File: " + ImageName());

    // The bare name: the folder was named to the system by the check above.
    if (!BeginTransfer(*this, dlg, NV_MSG_BEGIN_IMAGE, "_NK.BIN", length))
        return 0;
    uint32_t sentSum = 0;
    if (!SendFileChunks(*this, dlg, source, length, kChunk, &m_done, &sentSum))
        return 0;
    dlg.SetItemProgress(100, 100);
    WaitSendReady();
    // The move's 5 s are for the move, once the system has the whole image;
    // through a relay or to a slow flash that is long after the last chunk
    // left this computer. So the uploaded image is asked about first: the
    // answer comes once the system has taken it, and an image that differs
    // from the release's is sent again, never moved into place.
    const EStoredCopy stored = AskAfterStream(dlg, NV_MSG_CHECK_IMAGE, TemporaryName(),
                                              StreamWireBytes(length, kChunk), length, sentSum);
    if (stored != EStoredCopy::kHolds) {
        dlg.AppendToLastLine(StoredCopyFailureText(stored));
        return 0;
    }
    dlg.AppendToLastLine(" OK");
    dlg.AppendToLastLine("Moving NK.BIN");

    CNVMSG move(0, NV_MSG_MOVE_IMAGE);
    move.PutString(ImageName());
    move.PutString(TemporaryName());
    CNVQuery moveQuery;
    dlg.AppendToLastLine(moveQuery.Ask(&answer, move, &alive) ? "Done" : "Failed");
    return 1;
}
