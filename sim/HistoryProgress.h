// The 8003 progress notices that follow a history-file request (14034), sent
// with the request's sink number at a fixed pace: 0, 25, 50, 75 and 100
// percent, each with a text. Two fault modes: stall (stops at 75, never
// reaching 100) and repeat (after 100 keeps sending 100, one per pace, for as
// long as the connection lasts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class EHistoryMode { kNormal, kStall, kRepeat };

class CHistoryProgress {
public:
    // Starts (or restarts) the notices for sink; the first is due at start.
    void Start(int16_t sink, uint32_t start, uint32_t paceMs, EHistoryMode mode);
    void Stop() { m_active = false; }
    // Appends the wire image of every notice due at now.
    void TakeDue(uint32_t now, std::vector<uint8_t>* out);
    // Tick of the next notice, if one is coming.
    bool NextDue(uint32_t* tick) const;

private:
    bool m_active = false;
    int16_t m_sink = 0;
    uint32_t m_due = 0;
    uint32_t m_paceMs = 0;
    EHistoryMode m_mode = EHistoryMode::kNormal;
    size_t m_step = 0;
};
