#include "update/CopyFile.h"

#include "common/Elapsed.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVServer.h"
#include "update/FileTransfer.h"
#include "update/NVFile.h"
#include "update/UpdateHost.h"

#include <cstdio>

namespace {

enum class SystemCopy { kHolds, kDiffers, kLost };

// What the system reports after the last chunk. A system that does not say
// (no answer in time, or a short one) is trusted, as the check before the
// transfer trusts it; a connection that is gone is not.
SystemCopy AskAfterTransfer(const std::string& remoteName, uint32_t length, uint32_t sum)
{
    uint32_t size = 0;
    uint32_t systemSum = 0;
    if (!AskSystemCopy(NV_MSG_CHECK_FILE, remoteName, &size, &systemSum))
        return g_pServer && g_pServer->IsConnected() ? SystemCopy::kHolds : SystemCopy::kLost;
    return size == length && systemSum == sum ? SystemCopy::kHolds : SystemCopy::kDiffers;
}

}  // namespace

CCopyFile::CCopyFile(const std::string& root, const std::string& folder, const std::string& sourceName,
                     const std::string& targetName)
    : m_root(root), m_folder(folder), m_sourceName(sourceName), m_targetName(targetName)
{
    CNVFile source(SourcePath());
    if (source.Open(NVFILE_READ, NVFILE_SHARE_READ))
        m_total = source.GetLength();
}

std::string CCopyFile::SourcePath() const
{
    if (m_folder.empty())
        return m_root + "\\" + m_sourceName;
    return m_root + "\\" + m_folder + "\\" + m_sourceName;
}

std::string CCopyFile::RemoteName() const
{
    return m_folder + "\\" + m_targetName;
}

std::string CCopyFile::LocalTargetPath() const
{
    if (m_folder.empty())
        return "C:\\NORVANE\\" + m_targetName;
    return "C:\\NORVANE\\" + m_folder + "\\" + m_targetName;
}

int CCopyFile::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    const bool done = RetryTransfer(
        *this, kAttempts, kRetryPauseMs, [&] { return TransferOnce(dlg) != 0; },
        [&] {
            // The player gets one try, and its failure does not stop the update.
            if (!NvSameNameIgnoringCase(m_sourceName, "NVPLAYER.EXE"))
                return false;
            dlg.AddLine("WARNING: Failed to update NVPLAYER.EXE");
            return true;
        },
        &m_done);
    Finish(!done);
    return done ? 1 : 0;
}

int CCopyFile::TransferOnce(CUpdateHost& dlg)
{
    if (dlg.GetSystemEntry().type == kTypeLocalMachine)
        return TransferLocal(dlg);
    return TransferToSystem(dlg);
}

int CCopyFile::TransferLocal(CUpdateHost& dlg)
{
    dlg.AddLine("Transfer File: " + RemoteName());
    dlg.SetItemProgress(0, 100);
    const std::string target = LocalTargetPath();
    bool readOnly = false;
    if (NvGetFileAttributesReadOnly(target, &readOnly) && readOnly) {
        dlg.AddLine("Changing READ-ONLY bit on FILE: " + target);
        if (!NvSetReadOnly(target, false)) {
            char prefix[64];
            std::snprintf(prefix, sizeof prefix, "ERROR (%ld) TARGET: ", static_cast<long>(NvLastFileError()));
            dlg.AddLine(prefix + target);
            return 0;
        }
    }
    const bool copied = NvCopyFile(SourcePath(), target, false);
    m_failed = copied ? 0 : 1;
    dlg.SetItemProgress(100, 100);
    return copied ? 1 : 0;
}

int CCopyFile::TransferToSystem(CUpdateHost& dlg)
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
    const bool gatewayPc = IsGatewayPc(dlg.GetSystemEntry());
    if (gatewayPc) {
        dlg.AddLine("Checking File: " + RemoteName());
        if (SystemCopyMatches(NV_MSG_CHECK_FILE, RemoteName(), source)) {
            dlg.AppendToLastLine("  CheckSum OK");
            m_done = m_total;
            return 1;
        }
    }
    // On a board no check line was written: this extends whatever is last.
    dlg.AppendToLastLine("  Changes Detected ");
    dlg.AddLine("Transfer File: " + RemoteName());

    const int16_t beginCode = gatewayPc ? NV_MSG_BEGIN_FILE : NV_MSG_BEGIN_IMAGE;
    if (!BeginTransfer(*this, dlg, beginCode, gatewayPc ? RemoteName() : m_targetName, length))
        return 0;
    uint32_t sentSum = 0;
    const uint32_t streamStart = GetTickCountMs();
    if (!SendFileChunks(*this, dlg, source, length, gatewayPc ? kGatewayChunk : kBoardChunk, &m_done, &sentSum))
        return 0;
    WaitSendReady();
    // Nothing acknowledges the last chunk: a connection cut while it was on
    // its way would pass for a success and leave the old file in place. A
    // gateway PC is asked once more, so the attempt fails and is repeated;
    // the question waits until the file has left this computer, or its time
    // would run while the system is still taking the file in.
    if (gatewayPc) {
        WaitSendDrained(ElapsedMs(streamStart));
        switch (AskAfterTransfer(RemoteName(), length, sentSum)) {
        case SystemCopy::kHolds:
            break;
        case SystemCopy::kLost:
            dlg.AppendToLastLine(" Error Sending Chunk");
            return 0;
        case SystemCopy::kDiffers:
            // Every chunk went out; the system stored something else.
            dlg.AppendToLastLine(kStoredDiffersText);
            return 0;
        }
    }
    dlg.AppendToLastLine(" OK");
    dlg.SetItemProgress(100, 100);
    return 1;
}
