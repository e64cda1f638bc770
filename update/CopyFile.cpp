#include "update/CopyFile.h"

#include "platform/FileSystem.h"
#include "platform/WinPath.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "update/FileTransfer.h"
#include "update/NVFile.h"
#include "update/UpdateHost.h"

#include <cstdio>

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

std::string CCopyFile::QuestionKey(const CSystemEntry& system) const
{
    // Only a gateway PC reached over the network is asked about its copy;
    // a board always gets the file.
    if (!IsGatewayPc(system) || system.type == kTypeLocalMachine)
        return {};
    return QuestionKeyFor("file", RemoteName());
}

bool CCopyFile::SendQuestionAhead()
{
    CNVMSG request(0, NV_MSG_CHECK_FILE);
    BuildCopyQuestion(&request, RemoteName());
    return m_question.Send(request, kCopyQuestionTimeoutMs);
}

int CCopyFile::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    const bool done = RetryTransfer(
        *this, dlg, kAttempts, kRetryPauseMs, [&] { return TransferOnce(dlg) != 0; },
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
        if (SystemCopyMatches(NV_MSG_CHECK_FILE, RemoteName(), source, &m_question)) {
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
    const uint32_t chunkLimit = gatewayPc ? kGatewayChunk : kBoardChunk;
    if (!SendFileChunks(*this, dlg, source, length, chunkLimit, &m_done, &sentSum))
        return 0;
    WaitSendReady();
    // Nothing acknowledges the last chunk: a connection cut while it was on
    // its way would pass for a success and leave the old file in place. A
    // gateway PC is asked once more, and the step goes on only once it has
    // answered, that is once it has taken the whole file (a board has no
    // such question).
    if (gatewayPc) {
        const EStoredCopy stored = AskAfterStream(dlg, NV_MSG_CHECK_FILE, RemoteName(),
                                                  StreamWireBytes(length, chunkLimit), length, sentSum);
        if (stored != EStoredCopy::kHolds) {
            dlg.AppendToLastLine(StoredCopyFailureText(stored));
            return 0;
        }
    }
    dlg.AppendToLastLine(" OK");
    dlg.SetItemProgress(100, 100);
    return 1;
}
