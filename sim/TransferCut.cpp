#include "sim/TransferCut.h"

int64_t CTransferCut::LimitFor(int64_t length)
{
    switch (m_mode) {
    case EMode::kFixed:
        // A cut at or past the end would never happen: the transfer completes first.
        return m_bytes < static_cast<uint64_t>(length) ? static_cast<int64_t>(m_bytes) : -1;
    case EMode::kRandom:
        if (length <= 0)
            return -1;
        return std::uniform_int_distribution<int64_t>(0, length - 1)(m_random);
    case EMode::kOff:
        break;
    }
    return -1;
}
