/*
 * Computes, for one direction of the link, when bytes may enter and when each segment may leave.
 * Put schedules a segment behind the wire's earlier bytes, and Due and Consume hand out the front
 * segment once its time comes. TakesAgainUs keeps the backlog ahead of the wire within queueMs and
 * within kMaxHeld bytes.
 */
#include "sim/LinkShaper.h"

#include <algorithm>

namespace {

constexpr size_t kSmallestChunk = 1460;   // one Ethernet segment's payload
constexpr size_t kLargestChunk = 65536;
constexpr uint64_t kChunkUs = 2000;

} // namespace

uint64_t CLinkDirection::SendingUs(size_t size) const
{
    if (m_timing.bitsPerSecond == 0)
        return 0;
    // Rounded up: a link never sends faster than its rate.
    return (static_cast<uint64_t>(size) * 8 * 1000000 + m_timing.bitsPerSecond - 1) / m_timing.bitsPerSecond;
}

bool CLinkDirection::CanTake(uint64_t nowUs) const
{
    return TakesAgainUs(nowUs) == nowUs;
}

uint64_t CLinkDirection::TakesAgainUs(uint64_t nowUs) const
{
    if (m_held >= kMaxHeld)
        return kNever;
    const uint64_t queueUs = static_cast<uint64_t>(m_timing.queueMs) * 1000;
    // With queueMs 100, bytes are taken while the wire frees up within 100 ms of now. If it frees
    // at now+150 ms, taking resumes at now+50 ms.
    if (m_wireFreeUs <= nowUs + queueUs)
        return nowUs;
    return m_wireFreeUs - queueUs;
}

size_t CLinkDirection::ChunkSize() const
{
    if (m_timing.bitsPerSecond == 0)
        return kLargestChunk;
    // For example, 1,000,000 bit/s gives 250 bytes, which is raised to 1460, while 100,000,000
    // bit/s gives 25,000.
    const uint64_t bytes = m_timing.bitsPerSecond / 8 * kChunkUs / 1000000;
    return static_cast<size_t>(std::clamp<uint64_t>(bytes, kSmallestChunk, kLargestChunk));
}

void CLinkDirection::Put(const uint8_t* data, size_t size, uint64_t nowUs)
{
    if (size == 0)
        return;
    const uint64_t startUs = std::max(nowUs, m_wireFreeUs);
    m_wireFreeUs = startUs + SendingUs(size);
    // For example, on an empty link at 1 Mbit/s with a 150 ms delay, 1460 bytes Put at 0 free the
    // wire at 11,680 us and fall due at 161,680 us.
    const uint64_t dueUs = m_wireFreeUs + static_cast<uint64_t>(m_timing.delayMs) * 1000;
    m_segments.push_back(CSegment{dueUs, std::vector<uint8_t>(data, data + size), 0});
    m_held += size;
    m_carried += size;
}

const uint8_t* CLinkDirection::Due(uint64_t nowUs, size_t* size) const
{
    if (m_segments.empty() || m_segments.front().dueUs > nowUs) {
        *size = 0;
        return nullptr;
    }
    const CSegment& front = m_segments.front();
    *size = front.bytes.size() - front.sent;
    return front.bytes.data() + front.sent;
}

void CLinkDirection::Consume(size_t size)
{
    // A Consume larger than the rest of the front segment carries over into the following
    // segments.
    while (size > 0 && !m_segments.empty()) {
        CSegment& front = m_segments.front();
        const size_t take = std::min(size, front.bytes.size() - front.sent);
        front.sent += take;
        m_held -= take;
        size -= take;
        if (front.sent == front.bytes.size())
            m_segments.pop_front();
    }
}

uint64_t CLinkDirection::NextDueUs() const
{
    return m_segments.empty() ? kNever : m_segments.front().dueUs;
}
