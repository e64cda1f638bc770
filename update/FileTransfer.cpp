#include "update/FileTransfer.h"

#include "platform/Clock.h"
#include "platform/WinPath.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "protocol/SocketUtil.h"
#include "protocol/StatusSink.h"
#include "ui/Dialog.h"
#include "update/NVFile.h"
#include "update/Plan.h"
#include "update/QuestionsAhead.h"
#include "update/UpdateHost.h"
#include "update/UpdateProc.h"
#include "update/WindowAliveSink.h"

#include <algorithm>
#include <cstdio>

namespace {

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
        KeepWindowAliveFor(kReadRetryPauseMs);
        // A failed read may have moved the position: the retry starts at the
        // chunk's first byte again, or the system would get shifted data.
        file.Seek(static_cast<int32_t>(done), NV_SEEK_BEGIN);
    }
    return false;
}

bool ReadSizeAndSum(CNVMSG& answer, uint32_t* size, uint32_t* sum)
{
    int32_t answeredSize = 0;
    int32_t answeredSum = 0;
    if (!answer.GetInt(&answeredSize) || !answer.GetInt(&answeredSum))
        return false;
    *size = static_cast<uint32_t>(answeredSize);
    *sum = static_cast<uint32_t>(answeredSum);
    return true;
}

// Asked at every turn of the wait behind a transfer: the window stays alive,
// Cancel ends the wait, and so does a link that the 45 s rule gives up.
class CBehindStreamSink : public CStatusSink {
public:
    explicit CBehindStreamSink(CUpdateHost& dlg) : m_dlg(dlg) {}
    bool CanContinue() override
    {
        NvDispatchOneMessage();
        if (m_dlg.CancelRequested()) {
            cancelled = true;
            return false;
        }
        if (!g_pServer || !g_pServer->KeepAliveWhileTakingIn()) {
            lost = true;
            return false;
        }
        return true;
    }

    bool cancelled = false;
    bool lost = false;

private:
    CUpdateHost& m_dlg;
};

}  // namespace

void BuildCopyQuestion(CNVMSG* request, const std::string& name)
{
    request->PutString(name);
}

bool AskSystemCopy(int16_t checkCode, const std::string& name, uint32_t* size, uint32_t* sum, CQuestionAhead* ahead)
{
    CNVMSG request(0, checkCode);
    BuildCopyQuestion(&request, name);
    CNVMSG* answer = nullptr;
    CQuestionAhead own;
    if (!(ahead ? ahead : &own)->Ask(&answer, request, kCopyQuestionTimeoutMs))
        return false;
    return ReadSizeAndSum(*answer, size, sum);
}

uint32_t LimitBehindBytes(uint32_t questionLimitMs, uint64_t bytesAhead)
{
    const uint64_t limit = questionLimitMs + bytesAhead * 1000 / kFloorBytesPerSecond;
    return static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX));
}

uint64_t StreamWireBytes(uint32_t length, uint32_t chunkLimit)
{
    if (chunkLimit == 0)
        return 0;
    const uint64_t perChunk = CNVMSG::kHeaderSize + 4;
    const uint64_t whole = length / chunkLimit;
    const uint32_t rest = length % chunkLimit;
    const auto padded = [](uint64_t n) { return (n + 3) / 4 * 4; };
    return whole * (perChunk + padded(chunkLimit)) + (rest ? perChunk + padded(rest) : 0);
}

EStoredCopy AskAfterStream(CUpdateHost& dlg, int16_t checkCode, const std::string& name, uint64_t bytesAhead,
                           uint32_t length, uint32_t sum)
{
    CNVMSG request(0, checkCode);
    BuildCopyQuestion(&request, name);
    CNVQuery query;
    query.SetTimeout(LimitBehindBytes(kCopyQuestionTimeoutMs, bytesAhead));
    CBehindStreamSink sink(dlg);
    CNVMSG* answer = nullptr;
    if (!query.Send(request))
        return EStoredCopy::kLost;
    if (!query.Wait(&answer, &sink)) {
        if (sink.cancelled)
            return EStoredCopy::kCancelled;
        if (sink.lost || !g_pServer || !g_pServer->IsConnected())
            return EStoredCopy::kLost;
        // Another code is an answer too: the system has taken everything
        // sent ahead of the question, it only does not say what it holds.
        return query.HasAnswer() ? EStoredCopy::kHolds : EStoredCopy::kUnanswered;
    }
    uint32_t storedSize = 0;
    uint32_t storedSum = 0;
    // A short answer is trusted, as the check before the transfer trusts it.
    if (!ReadSizeAndSum(*answer, &storedSize, &storedSum))
        return EStoredCopy::kHolds;
    return storedSize == length && storedSum == sum ? EStoredCopy::kHolds : EStoredCopy::kDiffers;
}

std::string StoredCopyFailureText(EStoredCopy result)
{
    switch (result) {
    case EStoredCopy::kHolds:
        return {};
    case EStoredCopy::kDiffers:
        return kStoredDiffersText;
    case EStoredCopy::kUnanswered:
        return kNotConfirmedText;
    case EStoredCopy::kLost:
        return kSendingChunkText;
    case EStoredCopy::kCancelled:
        return kCancelledText;
    }
    return {};
}

bool SystemCopyMatches(int16_t checkCode, const std::string& name, CNVFile& file, CQuestionAhead* ahead)
{
    uint32_t size = 0;
    uint32_t sum = 0;
    if (!AskSystemCopy(checkCode, name, &size, &sum, ahead))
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
    CWindowAliveSink alive;
    if (!query.Ask(&answer, request, &alive)) {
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

bool RetryTransfer(CUpdateProc& step, CUpdateHost& dlg, int attempts, uint32_t pauseMs,
                   const std::function<bool()>& transferOnce, const std::function<bool()>& finalFailure,
                   uint32_t* done)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (transferOnce())
            return true;
        if (dlg.CancelRequested())
            return false;
        if (finalFailure && finalFailure())
            return true;
        *done = 0;
        step.PauseForRetry(pauseMs);
        if (dlg.CancelRequested())
            return false;
    }
    return false;
}
