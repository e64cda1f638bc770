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
class CUpdateHost;
class CUpdateProc;

// Asks for the system's size and byte sum of name (14030 or 14042). False for
// no answer or a short one.
bool AskSystemCopy(int16_t checkCode, const std::string& name, uint32_t* size, uint32_t* sum);
// Compares the system's copy with the open file. False for no answer, a short
// one or a difference: then the file is sent.
bool SystemCopyMatches(int16_t checkCode, const std::string& name, CNVFile& file);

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
bool RetryTransfer(CUpdateProc& step, int attempts, uint32_t pauseMs, const std::function<bool()>& transferOnce,
                   const std::function<bool()>& finalFailure, uint32_t* done);
