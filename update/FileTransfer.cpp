#include "update/FileTransfer.h"

#include "platform/Clock.h"
#include "platform/WinPath.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "protocol/SocketUtil.h"
#include "update/NVFile.h"
#include "update/Plan.h"
#include "update/UpdateHost.h"
#include "update/UpdateProc.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t kCheckTimeoutMs = 30000;
constexpr uint32_t kBeginTimeoutMs = 60000;
constexpr int kReadAttempts = 5;
constexpr uint32_t kReadRetryPauseMs = 500;
// A peer that never stops talking must not hold the transfer: what it sent
// is taken in, at most this many records between two chunks.
constexpr int kMaxDrainPerChunk = 1000;

bool ConnectionHasRoom()
{
    return g_pServer && PollWritable(g_pServer->GetSocket()->GetHandle());
}

// Takes in what the system has sent already, without waiting for more.
void DrainIncoming()
{
    for (int i = 0; i < kMaxDrainPerChunk && g_pServer; ++i)
        if (g_pServer->PumpMessages(0) != NV_POLL_HANDLED)
            return;
}

// Reads n bytes at *done, retrying a failed read from the same place.
bool ReadChunk(CUpdateHost& dlg, CNVFile& file, uint8_t* buffer, uint32_t n, uint32_t done, uint32_t length)
{
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        if (file.Read(buffer, n))
            return true;
        const int error = NvLastFileError();
        char line[128];
        std::snprintf(line, sizeof line, "Error Reading %d bytes at %d of %d ERROR = %ld", static_cast<int>(n),
                      static_cast<int>(done), static_cast<int>(length), static_cast<long>(error));
        dlg.AddLine(line);
        SleepMs(kReadRetryPauseMs);
        // A failed read may have moved the position: the retry starts at the
        // chunk's first byte again, or the system would get shifted data.
        file.Seek(static_cast<int32_t>(done), NV_SEEK_BEGIN);
    }
    return false;
}

}  // namespace

bool AskSystemCopy(int16_t checkCode, const std::string& name, uint32_t* size, uint32_t* sum)
{
    CNVQuery query;
    query.SetTimeout(kCheckTimeoutMs);
    CNVMSG request(0, checkCode);
    request.PutString(name);
    CNVMSG* answer = nullptr;
    if (!query.Ask(&answer, request))
        return false;
    int32_t answeredSize = 0;
    int32_t answeredSum = 0;
    if (!answer->GetInt(&answeredSize) || !answer->GetInt(&answeredSum))
        return false;
    *size = static_cast<uint32_t>(answeredSize);
    *sum = static_cast<uint32_t>(answeredSum);
    return true;
}

bool SystemCopyMatches(int16_t checkCode, const std::string& name, CNVFile& file)
{
    uint32_t size = 0;
    uint32_t sum = 0;
    if (!AskSystemCopy(checkCode, name, &size, &sum))
        return false;
    // The checksum pass over the file is made only when the sizes agree, and
    // over the length just compared.
    const uint32_t length = file.GetLength();
    return size == length && sum == file.GetChecksum(length);
}

bool MeasureForTransfer(CUpdateHost& dlg, CNVFile& file, uint32_t* length)
{
    uint64_t size = 0;
    if (file.GetFullLength(&size) && size > kLargestSendableFile) {
        dlg.AddLine(TooLargeFileLine(size, file.GetPath()));
        return false;
    }
    *length = static_cast<uint32_t>(size);
    return true;
}

bool BeginTransfer(CUpdateProc& step, CUpdateHost& dlg, int16_t code, const std::string& name, uint32_t length)
{
    CNVMSG request(0, code);
    request.PutString(name);
    request.PutInt(static_cast<int32_t>(length));
    request.PutInt(static_cast<int32_t>(length));
    dlg.SetItemProgress(0, 100);
    step.WaitSendReady();
    CNVQuery query;
    query.SetTimeout(kBeginTimeoutMs);
    CNVMSG* answer = nullptr;
    if (!query.Ask(&answer, request)) {
        dlg.AddLine("Cannot Send File, refused by gateway");
        return false;
    }
    return true;
}

bool SendFileChunks(CUpdateProc& step, CUpdateHost& dlg, CNVFile& file, uint32_t length, uint32_t chunkLimit,
                    uint32_t* done, uint32_t* sum)
{
    while (*done < length) {
        if (!ConnectionHasRoom()) {
            if (!step.WaitSendReady())
                return false;  // the session is gone; nothing more to say
            continue;
        }
        const uint32_t n = std::min(length - *done, chunkLimit);
        // The file's bytes are read straight into the record.
        CNVMSG chunk(0, NV_MSG_FILE_CHUNK, static_cast<int32_t>(n) + 8);
        uint8_t* data = chunk.PutInt(static_cast<int32_t>(n)) ? chunk.PutSpace(static_cast<int32_t>(n)) : nullptr;
        if (!data || !ReadChunk(dlg, file, data, n, *done, length))
            return false;
        if (sum)
            *sum = AddToByteSum(*sum, data, n);
        if (!g_pServer || !g_pServer->SendStreamMessage(&chunk)) {
            dlg.AppendToLastLine(" Error Sending Chunk");
            return false;
        }
        // Both bars show the state before this chunk.
        dlg.UpdateTotalProgress();
        dlg.SetItemProgress(*done, length);
        *done += n;
        if (*done < length)
            DrainIncoming();
    }
    return true;
}

bool RetryTransfer(CUpdateProc& step, int attempts, uint32_t pauseMs, const std::function<bool()>& transferOnce,
                   const std::function<bool()>& finalFailure, uint32_t* done)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (transferOnce())
            return true;
        if (finalFailure && finalFailure())
            return true;
        *done = 0;
        step.PauseForRetry(pauseMs);
    }
    return false;
}
