// The pieces the copy steps share: asking the system for its copy's size and
// byte sum, opening a transfer, and streaming the file as data records.
//
// A transfer is a begin request (name, length, length) that the system
// answers, then 14000 records (int32 n, n bytes) sent without answers. Each
// chunk is made only when the connection has room for it, and what the system
// sent meanwhile is taken in between chunks, so neither side ever blocks on a
// full socket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CNVFile;
class CNVMSG;
class CUpdateHost;
class CUpdateProc;

class CQuestionAhead;

// Asks for the system's size and byte sum of name (14030 or 14042). False for
// no answer or a short one. ahead (may be null): the step's question, taken
// when it was sent before the step's turn.
bool AskSystemCopy(int16_t checkCode, const std::string& name, uint32_t* size, uint32_t* sum,
                   CQuestionAhead* ahead = nullptr);
// Compares the system's copy with the open file. False for no answer, a short
// one or a difference: then the file is sent.
bool SystemCopyMatches(int16_t checkCode, const std::string& name, CNVFile& file, CQuestionAhead* ahead = nullptr);
// The size-and-sum question (14030 or 14042) for name, as the steps send it.
void BuildCopyQuestion(CNVMSG* request, const std::string& name);
constexpr uint32_t kCopyQuestionTimeoutMs = 30000;

// After the last chunk nothing tells whether the system took the file: the
// step asks the size-and-sum question again. The system answers in order, so
// the answer comes once every byte ahead of it has been taken, however long
// they wait in a relay or in the system's buffers; it also tells whether the
// system stored what was sent.
enum class EStoredCopy {
    kHolds,       // as sent (or the system answered without saying)
    kDiffers,     // another size or byte sum: the system stored something else
    kUnanswered,  // no answer within the limit
    kLost,        // the connection is gone, or gave no sign of life for 45 s
    kCancelled,   // the technician pressed Cancel
};
// The slowest a system is expected to take a transfer in.
constexpr uint32_t kFloorBytesPerSecond = 16 * 1024;
// The limit of a question sent behind bytesAhead bytes that the system may
// still have to take: its own limit plus those bytes at the floor rate.
uint32_t LimitBehindBytes(uint32_t questionLimitMs, uint64_t bytesAhead);
// The bytes a transfer of length bytes puts on the wire in chunks of at most
// chunkLimit: each chunk's record header, count and padded data.
uint64_t StreamWireBytes(uint32_t length, uint32_t chunkLimit);
// Asks, behind a transfer of bytesAhead wire bytes, for the system's size and
// sum of name and compares them with what was sent. Window messages are
// dispatched while it waits; Cancel ends the wait.
EStoredCopy AskAfterStream(CUpdateHost& dlg, int16_t checkCode, const std::string& name, uint64_t bytesAhead,
                           uint32_t length, uint32_t sum);
// What the transfer line gets when the answer after the stream fails the
// attempt (nothing for kHolds).
std::string StoredCopyFailureText(EStoredCopy result);
constexpr const char* kStoredDiffersText = " Error CheckSum Differs After Transfer";
constexpr const char* kNotConfirmedText = " Error Transfer Not Confirmed";
constexpr const char* kSendingChunkText = " Error Sending Chunk";
constexpr const char* kCancelledText = " Cancelled";

// The open file's length for a transfer, measured now in full: a file that
// grew to 2 GB or more since the plan measured it cannot be announced in the
// request's 32 bits. Then it logs the plan's too-large line and is false.
bool MeasureForTransfer(CUpdateHost& dlg, CNVFile& file, uint32_t* length);

// Sends the begin-transfer request with the file's length and waits up to
// 60 s for the system to take it. Logs the refusal.
bool BeginTransfer(CUpdateProc& step, CUpdateHost& dlg, int16_t code, const std::string& name, uint32_t length);

// Streams the file from *done to length in chunks of at most chunkLimit
// bytes, advancing *done and the progress bars, and adds every byte sent to
// *sum (may be null). True when the last byte went to the connection; on a
// failure it has logged what the technician sees.
bool SendFileChunks(CUpdateProc& step, CUpdateHost& dlg, CNVFile& file, uint32_t length, uint32_t chunkLimit,
                    uint32_t* done, uint32_t* sum = nullptr);

// The attempts of a copy step: up to `attempts` tries of transferOnce, each
// failed one followed by the pause in which a lost session reconnects, with
// *done back at 0. finalFailure (may be empty) is asked after a failed try;
// true ends the attempts at once, counted as done (the one try that
// NVPLAYER.EXE gets). True when a try succeeded or the failure was final.
// A Cancel ends the attempts, failed.
bool RetryTransfer(CUpdateProc& step, CUpdateHost& dlg, int attempts, uint32_t pauseMs,
                   const std::function<bool()>& transferOnce, const std::function<bool()>& finalFailure,
                   uint32_t* done);
