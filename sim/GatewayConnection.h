// The byte-level behaviour of the simulated gateway on one TCP connection.
//
// The connection is fed the bytes received from the client and hands out the
// bytes to send; it never touches a socket or reads the clock itself (the
// caller passes the tick count), so every rule and fault switch is tested by
// feeding bytes. The peer must first send the 21-byte preamble; after that
// the stream is cut into message records, each logged and answered:
//
//   14 -> 15 carrying a fresh challenge string
//   27 -> 28 when the whole login record is well formed (LoginRecord.h) and
//         its response is AES-128(challenge) under the password; 13 for a
//         malformed record or a wrong response; the hello gets no answer
//   8120 -> 8121: version text, type, four integers, subtype
//   file codes (14000, 14012, 14020, 14028, 14030, 14032, 14042, 14044): see
//   GatewayFiles.h (only with a file store)
//   14034: no answer; 8003 progress notices to its sink (HistoryProgress.h)
//   16: no answer; 8170, 8184: no answer, the connection drops and the
//   system reboots (the owner of the listening socket acts on it)
//   any other request n -> n + 1 with an empty payload.
//
// Every answer carries the request's sink number.
#pragma once

#include "sim/GatewayFiles.h"
#include "sim/GatewaySettings.h"
#include "sim/HistoryProgress.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CNVMSG;
class CFileStore;
class CTransferCut;

constexpr char kGatewayPreamble[] = "CONNECTSERVERHOST\r\n\r\n";
constexpr size_t kGatewayPreambleSize = sizeof kGatewayPreamble - 1;
// A record whose total size (payload + 8) is this or more is refused.
constexpr int64_t kGatewayMaxRecord = 500000;

// The code and sink number of every received record, one "code sink" line
// each, flushed at once so that a test can read it while the sim runs.
class CRecordLog {
public:
    CRecordLog() = default;
    ~CRecordLog();
    CRecordLog(const CRecordLog&) = delete;
    CRecordLog& operator=(const CRecordLog&) = delete;
    bool Open(const std::string& path);
    void Write(int code, int sinkNumber);

private:
    std::FILE* m_file = nullptr;
};

// Decides the answer to one complete record. *challenge is the challenge
// handed out last on this connection (empty: none yet); a 14 replaces it
// with makeChallenge(). files may be null (file codes then get the plain
// n + 1 answer, 14000 none).
CRecordDecision DecideRecord(const CGatewaySettings& settings, CNVMSG& record, std::string* challenge,
                             const std::function<std::string()>& makeChallenge, CGatewayFiles* files = nullptr);

// The malformed image sent instead of an answer with the given code.
std::vector<uint8_t> MalformedAnswer(EMalformedKind kind, int16_t sinkNumber, int16_t code);

class CGatewayConnection {
public:
    // store and cut may be null: without a store the file codes get the
    // plain n + 1 answer (14000 none).
    CGatewayConnection(const CGatewaySettings* settings, CRecordLog* log,
                       std::function<std::string()> makeChallenge, CFileStore* store = nullptr,
                       CTransferCut* cut = nullptr);

    // Takes received bytes. False when the connection must be closed at once
    // (wrong preamble, a frame of impossible length).
    bool Receive(const uint8_t* data, size_t size, uint32_t now);
    // The bytes that may be sent at `now` (due answers, cut to what the
    // close-after-bytes budget leaves).
    const std::vector<uint8_t>& Output(uint32_t now);
    // n bytes of Output() went out.
    void Sent(size_t n);
    // True when the connection should be closed now: a close was decided and
    // everything that was due before it has been sent.
    bool ShouldClose() const;
    // False while file data already taken is still being written away at
    // the settings' write pace: the caller then reads nothing more from the
    // peer until NextDue, and the peer's sending stalls as on a real system.
    // Answers already decided still go out meanwhile.
    bool AcceptsInput(uint32_t now);
    // Tick of the next delayed answer, progress notice or end of a write
    // pause, if any.
    bool NextDue(uint32_t* tick) const;
    bool PreambleSeen() const { return m_preambleSeen; }
    // True once a reboot request was received on this connection.
    bool RebootRequested() const { return m_rebootRequested; }

private:
    struct CScheduled {
        uint32_t due;
        std::vector<uint8_t> bytes;
    };
    void HandleRecord(const uint8_t* image, uint32_t now);
    void MoveDue(uint32_t now);
    void CloseAfterDue(uint32_t now);
    void PaceFileData(int64_t bytes, uint32_t now);
    int64_t PaceOwedAt(uint32_t now) const;
    uint32_t PaceEndsAt() const;

    const CGatewaySettings* m_settings;
    CRecordLog* m_log;
    std::function<std::string()> m_makeChallenge;
    std::unique_ptr<CGatewayFiles> m_files;
    CHistoryProgress m_history;
    std::string m_challenge;
    std::vector<uint8_t> m_input;
    std::vector<CScheduled> m_scheduled;  // in due order, equal dues in arrival order
    std::vector<uint8_t> m_output;
    bool m_preambleSeen = false;
    bool m_closeAfterFlush = false;
    bool m_closeNow = false;
    bool m_rebootRequested = false;
    uint32_t m_records = 0;
    uint64_t m_bytesSent = 0;
    // File data bytes not yet written away at m_paceFrom (write pace).
    int64_t m_paceOwed = 0;
    uint32_t m_paceFrom = 0;
};
