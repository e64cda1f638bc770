// The byte-level behaviour of the simulated gateway on one TCP connection.
//
// The connection is fed the bytes received from the client and hands out the
// bytes to send; it never touches a socket or reads the clock itself (the
// caller passes the tick count), so every rule and fault switch is tested by
// feeding bytes. The peer must first send the 21-byte preamble; after that
// the stream is cut into message records, each logged and answered:
//
//   14 -> 15 carrying a fresh challenge string
//   27 -> 28 when the 16-byte response is AES-128(challenge) under the
//         password, else 13; an all-zero response is the hello: no answer
//   8120 -> 8121: version text, type, four integers, subtype
//   file codes (14000, 14020, 14030, 14032, 14034, 14042, 14044): see
//   GatewayFiles.h
//   16: no answer; 8170, 8184: no answer, the connection drops (a reboot);
//   any other request n -> n + 1 with an empty payload.
//
// Every answer carries the request's sink number.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CNVMSG;
class CGatewayFiles;

constexpr char kGatewayPreamble[] = "CONNECTSERVERHOST\r\n\r\n";
constexpr size_t kGatewayPreambleSize = sizeof kGatewayPreamble - 1;
// A record whose total size (payload + 8) is this or more is refused.
constexpr int64_t kGatewayMaxRecord = 500000;

enum class EMalformedKind {
    kNone,
    kNegativeLength,  // header with payload length -1
    kHugeLength,      // header announcing 500000 payload bytes
    kBadString,       // a string whose length runs past the payload
};

struct CGatewaySettings {
    std::string password;  // never printed or logged
    std::string versionText = "5.0.300.0";
    int32_t type = 6;
    int32_t subtype = 8;
    std::array<int32_t, 4> versionInts{};
    // Faults, keyed by request code.
    bool refuseLogin = false;
    bool quiet = false;  // read and log everything, answer nothing
    std::map<int, uint32_t> delayMs;
    std::set<int> never;
    std::map<int, EMalformedKind> malformed;
    uint32_t closeAfterRecords = 0;  // 0: off
    uint64_t closeAfterBytes = 0;    // 0: off; counts bytes sent
};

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

enum class ERecordOutcome { kNoAnswer, kAnswer, kCloseConnection };

struct CRecordDecision {
    ERecordOutcome outcome = ERecordOutcome::kNoAnswer;
    std::vector<uint8_t> bytes;  // the answer's wire image
    uint32_t delayMs = 0;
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
    CGatewayConnection(const CGatewaySettings* settings, CRecordLog* log,
                       std::function<std::string()> makeChallenge, CGatewayFiles* files = nullptr);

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
    // Tick of the next delayed answer, if any.
    bool NextDue(uint32_t* tick) const;
    bool PreambleSeen() const { return m_preambleSeen; }

private:
    struct CScheduled {
        uint32_t due;
        std::vector<uint8_t> bytes;
    };
    void HandleRecord(const uint8_t* image, uint32_t now);
    void MoveDue(uint32_t now);
    void CloseAfterDue(uint32_t now);

    const CGatewaySettings* m_settings;
    CRecordLog* m_log;
    std::function<std::string()> m_makeChallenge;
    CGatewayFiles* m_files;
    std::string m_challenge;
    std::vector<uint8_t> m_input;
    std::vector<CScheduled> m_scheduled;  // in due order, equal dues in arrival order
    std::vector<uint8_t> m_output;
    bool m_preambleSeen = false;
    bool m_closeAfterFlush = false;
    bool m_closeNow = false;
    uint32_t m_records = 0;
    uint64_t m_bytesSent = 0;
};
