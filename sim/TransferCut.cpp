#include "sim/TransferCut.h"

int64_t CTransferCut::LimitFor(int64_t length)
{
    switch (m_mode) {
    case EMode::kFixed:
        // A cut at or past the end would never happen: the transfer completes first.
        return m_bytes < static_cast<uint64_t>(length) ? static_cast<int64_t>(m_bytes) : -1;
    case EMode::kRandom: {
        if (length <= 0)
            return -1;
        // Drawn from twice the length: about half of the transfers are cut
        // somewhere, the others go through, so a retry can succeed.
        const int64_t point = std::uniform_int_distribution<int64_t>(0, 2 * length - 1)(m_random);
        return point < length ? point : -1;
    }
    case EMode::kOff:
        break;
    }
    return -1;
}
