// What a simulated gateway is (password, version answer, reboot and history
// pacing) and its fault switches, as plain data read by every connection; and
// the decision taken for one received record.
#pragma once

#include "sim/HistoryProgress.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

enum class EMalformedKind {
    kNone,
    kNegativeLength,  // header with payload length -1
    kHugeLength,      // header announcing 500000 payload bytes
    kBadString,       // a string whose length runs past the payload
};

// How 14030 and 14042 are answered.
enum class EBadCheck {
    kOff,
    kWrongSum,  // the real size with a sum one higher than the real one
    kShort,     // a record holding the size alone
};

struct CGatewaySettings {
    std::string password;  // never printed or logged
    std::string versionText = "5.0.300.0";
    int32_t type = 6;
    int32_t subtype = 8;
    std::array<int32_t, 4> versionInts{};
    uint32_t rebootMs = 3000;       // how long a reboot keeps the system away
    uint32_t historyPaceMs = 200;   // between two 8003 progress notices
    // How fast the system writes uploaded file data away (a controller's
    // flash takes a few MB/s); 0: as fast as the connection brings it.
    uint32_t writeKibPerS = 0;
    // Faults, keyed by request code where they name one.
    bool refuseLogin = false;
    bool quiet = false;  // read and log everything, answer nothing
    std::map<int, uint32_t> delayMs;
    std::set<int> never;
    std::map<int, EMalformedKind> malformed;
    uint32_t closeAfterRecords = 0;  // 0: off
    uint64_t closeAfterBytes = 0;    // 0: off; counts bytes sent
    bool refuseTransfer = false;     // 14032 and 14020 stay unanswered
    EBadCheck badCheck = EBadCheck::kOff;
    bool neverReturn = false;        // a reboot keeps the system away for good
    EHistoryMode historyMode = EHistoryMode::kNormal;
};

enum class ERecordOutcome {
    kNoAnswer,
    kAnswer,
    kCloseConnection,
    kReboot,        // close the connection and go away for a while
    kStartHistory,  // begin the 8003 progress notices
};

struct CRecordDecision {
    ERecordOutcome outcome = ERecordOutcome::kNoAnswer;
    std::vector<uint8_t> bytes;  // the answer's wire image
    uint32_t delayMs = 0;
};
