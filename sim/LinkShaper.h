// One direction of a simulated wide-area link: bytes that enter it leave the
// far end in the order they came, after waiting their turn behind the bytes
// ahead of them at the link's rate and then the one-way delay.
//
// The link holds at most queueMs of sending at its rate ahead of the wire (a
// modem's buffer); while that is full it takes nothing, so whoever feeds it
// stalls as a sender behind a slow link does. Everything on the way is held
// here, a segment per Put, until it falls due.
//
// Times are microseconds on any monotonic clock the caller chooses; the
// class itself reads no clock, so its arithmetic can be tested exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct CLinkTiming {
    uint32_t delayMs = 0;        // one way
    uint64_t bitsPerSecond = 0;  // 0: no limit
    uint32_t queueMs = 100;      // sending the link holds ahead of the wire
};

class CLinkDirection {
public:
    static constexpr uint64_t kNever = UINT64_MAX;
    // Beyond this the link takes nothing, whatever its rate: a far end that
    // reads nothing must not make the process grow without end.
    static constexpr size_t kMaxHeld = 16u << 20;

    explicit CLinkDirection(const CLinkTiming& timing) : m_timing(timing) {}

    // Whether the link takes more bytes at nowUs.
    bool CanTake(uint64_t nowUs) const;
    // When CanTake turns true again (nowUs when it is; kNever while only the
    // far end's reading can make room).
    uint64_t TakesAgainUs(uint64_t nowUs) const;
    // How many bytes one Put should carry at most: about 2 ms of sending, so
    // that a segment's bytes do not wait long for the last of them.
    size_t ChunkSize() const;
    // Bytes (or one datagram) enter the link at nowUs.
    void Put(const uint8_t* data, size_t size, uint64_t nowUs);

    // The front segment's unsent bytes once it is due at nowUs; null and 0
    // otherwise. Consume drops what the far end took.
    const uint8_t* Due(uint64_t nowUs, size_t* size) const;
    void Consume(size_t size);
    // When the front segment falls due; kNever when nothing is held.
    uint64_t NextDueUs() const;

    bool IsEmpty() const { return m_segments.empty(); }
    size_t Held() const { return m_held; }
    // Every byte that ever entered.
    uint64_t Carried() const { return m_carried; }

private:
    struct CSegment {
        uint64_t dueUs;
        std::vector<uint8_t> bytes;
        size_t sent;
    };
    uint64_t SendingUs(size_t size) const;

    CLinkTiming m_timing;
    std::deque<CSegment> m_segments;
    // When the wire has sent everything that entered so far.
    uint64_t m_wireFreeUs = 0;
    size_t m_held = 0;
    uint64_t m_carried = 0;
};
