#include "update/NVFile.h"

#include "platform/WinPath.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kChecksumPiece = 10000;

NvOpenMode HostMode(int mode)
{
    // Append writes at the end of a file that may exist: open or create.
    return mode == NVFILE_READ ? NV_OPEN_READ : mode == NVFILE_WRITE ? NV_OPEN_WRITE : NV_OPEN_READWRITE;
}

}  // namespace

// It runs while the piece is still in the cache, so the checksum of a large release file costs little more than reading it:
// on x86 one instruction sums 16 bytes; elsewhere eight bytes at a time go
// into 16-bit lanes.
uint32_t AddToByteSum(uint32_t sum, const uint8_t* bytes, size_t count)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Two sums in turn, so that each add need not wait for the one before.
    __m128i lanes = zero;
    __m128i other = zero;
    for (; count - i >= 32; i += 32) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16));
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(first, zero));
        other = _mm_add_epi64(other, _mm_sad_epu8(second, zero));
    }
    lanes = _mm_add_epi64(lanes, other);
    uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), lanes);
    sum += static_cast<uint32_t>(halves[0] + halves[1]);
#else
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    // Each step adds at most 2 * 255 to a lane: 128 steps stay below 65536.
    constexpr size_t kStepsPerFold = 128;
    while (count - i >= 8) {
        uint64_t lanes = 0;
        const size_t steps = std::min(kStepsPerFold, (count - i) / 8);
        for (size_t s = 0; s < steps; ++s, i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
        }
        lanes = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
        sum += static_cast<uint32_t>(lanes) + static_cast<uint32_t>(lanes >> 32);
    }
#endif
    for (; i < count; ++i)
        sum += bytes[i];
    return sum;
}

CNVFile::CNVFile(const std::string& path) : m_path(path), m_buffer(new uint8_t[kBufferSize]) {}

CNVFile::~CNVFile()
{
    Close();
}

uint32_t CNVFile::GetLength()
{
    uint64_t size = 0;
    return GetFullLength(&size) ? static_cast<uint32_t>(size) : 0;
}

bool CNVFile::GetFullLength(uint64_t* size)
{
    *size = 0;
    if (IsOpen())
        return m_handle.Size(size);
    if (!Open(NVFILE_READ, NVFILE_SHARE_READ))
        return false;
    const bool known = m_handle.Size(size);
    Close();
    return known;
}

int CNVFile::Open(int mode, int shareMode)
{
    Close();
    m_fill = 0;
    m_pos = 0;
    m_mode = NVFILE_CLOSED;
    m_atStart = false;
    m_rewindPending = false;
    if (mode != NVFILE_READ && mode != NVFILE_WRITE && mode != NVFILE_APPEND) {
        NvSetLastFileError(NV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    const NvShareMode share = shareMode == NVFILE_SHARE_NONE ? NV_SHARE_NONE
        : shareMode == NVFILE_SHARE_READ                    ? NV_SHARE_READ
                                                            : NV_SHARE_ALL;
    if (!m_handle.Open(m_path, HostMode(mode), share))
        return 0;
    if (mode == NVFILE_APPEND && !m_handle.Seek(0, NV_SEEK_END, nullptr)) {
        const int error = NvLastFileError();
        m_handle.Close();
        NvSetLastFileError(error);
        return 0;
    }
    m_mode = mode;
    m_atStart = mode == NVFILE_READ;
    return 1;
}

int CNVFile::IsOpen()
{
    return m_handle.IsOpen() ? 1 : 0;
}

void CNVFile::Close()
{
    if (!m_handle.IsOpen())
        return;
    Flush();
    m_handle.Close();
    m_atStart = false;
    m_rewindPending = false;
}

bool CNVFile::CatchUpRewind()
{
    if (!m_rewindPending)
        return true;
    if (!m_handle.Seek(0, NV_SEEK_BEGIN, nullptr))
        return false;
    m_rewindPending = false;
    return true;
}

int CNVFile::Flush()
{
    if (m_fill == 0)
        return 1;
    if (m_mode != NVFILE_READ) {
        uint32_t written = 0;
        const bool ok = m_handle.Write(m_buffer.get(), static_cast<uint32_t>(m_fill), &written);
        const bool complete = ok && written == static_cast<uint32_t>(m_fill);
        m_fill = 0;
        return complete ? 1 : 0;
    }
    // The dropped bytes have been read from the file already, so the position
    // the caller sees moves on to the file pointer.
    m_fill = 0;
    m_pos = 0;
    return 1;
}

uint32_t CNVFile::Seek(int32_t distance, NvSeekOrigin origin)
{
    if (!IsOpen())
        return 0;
    int64_t hostDistance = distance;
    if (m_mode != NVFILE_READ) {
        Flush();
    } else if (origin == NV_SEEK_CURRENT) {
        // The file pointer is ahead of the caller by the unread buffer.
        hostDistance += GetPosition();
        origin = NV_SEEK_BEGIN;
    }
    m_fill = 0;
    m_pos = 0;
    // The move replaces a rewind still pending, unless the platform refuses
    // it: then the caller stays where the checksum left it, at the start.
    const bool wasPending = m_rewindPending;
    m_rewindPending = false;
    uint64_t position = 0;
    if (!m_handle.Seek(hostDistance, origin, &position)) {
        m_rewindPending = wasPending;
        return kSeekFailed;
    }
    m_atStart = m_mode == NVFILE_READ && position == 0;
    return static_cast<uint32_t>(position);
}

uint32_t CNVFile::GetPosition()
{
    if (IsOpen() && m_rewindPending)
        return 0;
    uint64_t pointer = 0;
    if (!IsOpen() || !m_handle.Seek(0, NV_SEEK_CURRENT, &pointer))
        return 0;
    if (m_mode == NVFILE_READ)
        return static_cast<uint32_t>(pointer + static_cast<uint64_t>(m_pos) - static_cast<uint64_t>(m_fill));
    return static_cast<uint32_t>(pointer + static_cast<uint64_t>(m_fill));
}

int CNVFile::Read(void* destination, uint32_t count)
{
    if (!IsOpen())
        return 0;
    if (m_mode != NVFILE_READ) {
        NvSetLastFileError(NV_ERROR_ACCESS_DENIED);
        return 0;
    }
    if (count == 0)
        return 1;
    if (!CatchUpRewind())
        return 0;
    m_atStart = false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint32_t buffered = std::min(count, static_cast<uint32_t>(m_fill - m_pos));
    if (buffered > 0) {
        std::memcpy(out, m_buffer.get() + m_pos, buffered);
        m_pos += static_cast<int32_t>(buffered);
    }
    if (buffered == count)
        return 1;
    const uint32_t rest = count - buffered;
    uint32_t done = 0;
    if (!m_handle.Read(out + buffered, rest, &done))
        return 0;
    if (done != rest) {
        NvSetLastFileError(NV_ERROR_HANDLE_EOF);
        return 0;
    }
    return 1;
}

int CNVFile::ReadBuffered(void* destination, uint32_t count)
{
    if (!IsOpen())
        return 0;
    if (m_mode != NVFILE_READ) {
        NvSetLastFileError(NV_ERROR_ACCESS_DENIED);
        return 0;
    }
    if (count == 0)
        return 1;
    if (!CatchUpRewind())
        return 0;
    m_atStart = false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t wanted = count;
    while (wanted > 0) {
        if (m_pos >= m_fill) {
            if (wanted > static_cast<uint32_t>(m_capacity)) {
                m_fill = 0;
                m_pos = 0;
                // A short read at the end of the file leaves part of the
                // destination unwritten: that is a failure, not a success.
                uint32_t done = 0;
                if (!m_handle.Read(out, wanted, &done))
                    return 0;
                if (done != wanted) {
                    NvSetLastFileError(NV_ERROR_HANDLE_EOF);
                    return 0;
                }
                return 1;
            }
            uint32_t loaded = 0;
            m_fill = 0;
            m_pos = 0;
            if (!m_handle.Read(m_buffer.get(), static_cast<uint32_t>(m_capacity), &loaded))
                return 0;
            if (loaded == 0) {
                NvSetLastFileError(NV_ERROR_HANDLE_EOF);
                return 0;
            }
            m_fill = static_cast<int32_t>(loaded);
        }
        const uint32_t take = std::min(wanted, static_cast<uint32_t>(m_fill - m_pos));
        std::memcpy(out, m_buffer.get() + m_pos, take);
        m_pos += static_cast<int32_t>(take);
        out += take;
        wanted -= take;
    }
    return 1;
}

int CNVFile::WriteBuffered(const void* source, uint32_t count)
{
    if (!IsOpen())
        return 0;
    if (m_mode == NVFILE_READ) {
        NvSetLastFileError(NV_ERROR_ACCESS_DENIED);
        return 0;
    }
    if (static_cast<uint64_t>(m_fill) + count >= static_cast<uint64_t>(m_capacity)) {
        if (!Flush())
            return 0;
        if (count > static_cast<uint32_t>(m_capacity)) {
            uint32_t written = 0;
            return m_handle.Write(source, count, &written) ? 1 : 0;
        }
    }
    if (count > 0)
        std::memcpy(m_buffer.get() + m_fill, source, count);
    m_fill += static_cast<int32_t>(count);
    return 1;
}

uint32_t CNVFile::GetChecksum()
{
    if (!IsOpen() && !Open(NVFILE_READ, NVFILE_SHARE_READ))
        return 0;
    return GetChecksum(GetLength());
}

uint32_t CNVFile::GetChecksum(uint32_t length)
{
    if (!IsOpen())
        return 0;
    // A file just opened for reading is at its start already: the seek there
    // costs a system call per release file, and most are checked unchanged.
    if (!m_atStart && Seek(0, NV_SEEK_BEGIN) != 0)
        return 0;
    if (!CatchUpRewind())
        return 0;
    alignas(64) uint8_t piece[kChecksumPiece];
    uint32_t sum = 0;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(kChecksumPiece, length - done);
        if (!Read(piece, n))
            return 0;
        sum = AddToByteSum(sum, piece, n);
        done += n;
    }
    // Back at the start for the caller; the file pointer follows when the
    // next read or move needs it.
    m_atStart = true;
    m_rewindPending = length > 0;
    return sum;
}
