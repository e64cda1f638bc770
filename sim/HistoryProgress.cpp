/*
 * Produces the 8003 notices of one history run. Start arms it with the sink, the first due tick,
 * the pace and the mode. TakeDue appends every notice due by now as wire images, and NextDue tells
 * the caller when to come back. Normal mode sends 0, 25, 50, 75 and 100, then stops. Stall mode
 * stops after 75. Repeat mode keeps sending the last step.
 */
#include "sim/HistoryProgress.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"

namespace {

struct CStep {
    int32_t percent;
    const char* text;
};

constexpr CStep kSteps[] = {
    {0, "Initializing history files 0%"},   {25, "Initializing history files 25%"},
    {50, "Initializing history files 50%"}, {75, "Initializing history files 75%"},
    {100, "History files initialized"},
};
constexpr size_t kStepCount = sizeof kSteps / sizeof kSteps[0];
// Where a stalled run stops: everything before 100.
constexpr size_t kStallAt = kStepCount - 1;

// Compared as a signed difference so the tick wrap is crossed: due 0xFFFFFFF0 is due at now 0x10.
bool DueAt(uint32_t due, uint32_t now)
{
    return static_cast<int32_t>(now - due) >= 0;
}

} // namespace

// Resets the step, so a new start mid-run begins again at 0%.
void CHistoryProgress::Start(int16_t sink, uint32_t start, uint32_t paceMs, EHistoryMode mode)
{
    m_active = true;
    m_sink = sink;
    m_due = start;
    m_paceMs = paceMs;
    m_mode = mode;
    m_step = 0;
}

void CHistoryProgress::TakeDue(uint32_t now, std::vector<uint8_t>* out)
{
    while (m_active && DueAt(m_due, now)) {
        // Clamped because in repeat mode m_step runs past the table, and the last step is then
        // resent.
        const CStep& step = kSteps[m_step < kStepCount ? m_step : kStepCount - 1];
        CNVMSG notice(m_sink, NV_MSG_HISTORY_PROGRESS);
        notice.PutInt(step.percent);
        notice.PutString(step.text);
        out->insert(out->end(), notice.GetWireImage(), notice.GetWireImage() + notice.GetWireSize());
        ++m_step;
        if (m_step >= kStepCount && m_mode != EHistoryMode::kRepeat) {
            m_active = false;
        } else if (m_step >= kStallAt && m_mode == EHistoryMode::kStall) {
            m_active = false;
        } else if (m_step >= kStepCount) {
            // Repeating: one notice per pace from now on, however late this
            // call came, so a long gap never floods the connection.
            m_due = now + (m_paceMs == 0 ? 1 : m_paceMs);
        } else {
            // Stepped from the previous due tick, not from now, so a late call catches up. Started
            // at 1000 with pace 200, a call at 1450 sends the 0, 25 and 50 notices. A pace of 0
            // sends the whole run in one call.
            m_due += m_paceMs;
        }
    }
}

bool CHistoryProgress::NextDue(uint32_t* tick) const
{
    if (!m_active)
        return false;
    *tick = m_due;
    return true;
}
