#include "protocol/NVMSG.h"

#include "protocol/CodePage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

void StoreInt16(uint8_t* at, int16_t value)
{
    const auto bits = static_cast<uint16_t>(value);
    at[0] = static_cast<uint8_t>(bits & 0xFF);
    at[1] = static_cast<uint8_t>(bits >> 8);
}

void StoreInt32(uint8_t* at, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>((bits >> (8 * i)) & 0xFF);
    }
}

int16_t LoadInt16(const uint8_t* at)
{
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

int32_t LoadInt32(const uint8_t* at)
{
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
        bits = (bits << 8) | at[i];
    }
    return static_cast<int32_t>(bits);
}

// Bytes of zero padding that bring a field of count bytes to a multiple of 4.
int64_t PaddingFor(int64_t count)
{
    return (4 - (count % 4)) % 4;
}

}  // namespace

CNVMSG::CNVMSG(int16_t sinkNumber, int16_t code, int32_t capacityHint)
    : m_sinkNumber(sinkNumber),
      m_code(code),
      m_payloadLength(0),
      m_buffer(nullptr),
      m_capacity(0),
      m_cursor(0),
      m_ownsBuffer(true),
      m_readError(false),
      m_emptyImage{}
{
    // Without memory the record stays bufferless; the first write tries again.
    Reserve(capacityHint > 0 ? capacityHint : 0);
}

CNVMSG::CNVMSG(const uint8_t* wireImage)
    : m_sinkNumber(-1),
      m_code(-1),
      m_payloadLength(0),
      m_buffer(nullptr),
      m_capacity(0),
      m_cursor(0),
      m_ownsBuffer(false),
      m_readError(false),
      m_emptyImage{}
{
    if (wireImage == nullptr) {
        return;
    }
    const int32_t length = LoadInt32(wireImage + 4);
    if (length < 0 || length > kMaxWrapPayload) {
        return;
    }
    m_sinkNumber = LoadInt16(wireImage);
    m_code = LoadInt16(wireImage + 2);
    m_payloadLength = length;
    // Read-only from here on: every change first copies the image (capacity 0).
    m_buffer = const_cast<uint8_t*>(wireImage);
}

CNVMSG::~CNVMSG()
{
    if (m_ownsBuffer) {
        delete[] m_buffer;
    }
}

CNVMSG* CNVMSG::Clone() const
{
    auto* copy = new (std::nothrow) CNVMSG(m_sinkNumber, m_code, m_payloadLength);
    if (copy == nullptr) {
        return nullptr;
    }
    // Copied as they are: a received payload need not end on a 4-byte
    // boundary, and the copy must not grow padding.
    if (!copy->Reserve(m_payloadLength)) {
        delete copy;
        return nullptr;
    }
    if (m_payloadLength > 0) {
        std::memcpy(copy->m_buffer + kHeaderSize, GetPayload(), static_cast<size_t>(m_payloadLength));
    }
    copy->m_payloadLength = m_payloadLength;
    copy->WriteHeader();
    return copy;
}

void CNVMSG::WriteHeader()
{
    uint8_t* image = m_buffer != nullptr ? m_buffer : m_emptyImage;
    StoreInt16(image, m_sinkNumber);
    StoreInt16(image + 2, m_code);
    StoreInt32(image + 4, m_payloadLength);
}

bool CNVMSG::Reserve(int32_t neededPayload)
{
    const int64_t needed = static_cast<int64_t>(neededPayload) + kHeaderSize;
    if (m_ownsBuffer && m_buffer != nullptr && m_capacity >= needed) {
        return true;
    }
    const int64_t newCapacity = (needed / 64) * 64 + 64;
    if (neededPayload < 0 || newCapacity > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    auto* grown = new (std::nothrow) uint8_t[static_cast<size_t>(newCapacity)];
    if (grown == nullptr) {
        return false;
    }
    if (m_buffer != nullptr) {
        // A write at a rewound cursor of a wrapped record needs less room
        // than the image it replaces; what lies beyond is cut off anyway.
        const int64_t kept = std::min<int64_t>(GetWireSize(), newCapacity);
        std::memcpy(grown, m_buffer, static_cast<size_t>(kept));
        if (m_ownsBuffer) {
            delete[] m_buffer;
        }
    }
    m_buffer = grown;
    m_capacity = static_cast<int32_t>(newCapacity);
    m_ownsBuffer = true;
    WriteHeader();
    return true;
}

bool CNVMSG::Fits(int32_t bytes) const
{
    return bytes >= 0 && static_cast<int64_t>(m_cursor) + bytes <= m_payloadLength;
}

const uint8_t* CNVMSG::GetPayload() const
{
    return (m_buffer != nullptr ? m_buffer : m_emptyImage) + kHeaderSize;
}

bool CNVMSG::PutInt(int32_t value)
{
    if (static_cast<int64_t>(m_cursor) + 4 > std::numeric_limits<int32_t>::max() ||
        !Reserve(m_cursor + 4)) {
        return false;
    }
    StoreInt32(m_buffer + kHeaderSize + m_cursor, value);
    m_cursor += 4;
    m_payloadLength = m_cursor;
    return true;
}

uint8_t* CNVMSG::PutSpace(int32_t count)
{
    if (count < 0) {
        return nullptr;
    }
    const int64_t end = static_cast<int64_t>(m_cursor) + count + PaddingFor(count);
    if (end > std::numeric_limits<int32_t>::max() || !Reserve(static_cast<int32_t>(end))) {
        return nullptr;
    }
    uint8_t* at = m_buffer + kHeaderSize + m_cursor;
    std::memset(at + count, 0, static_cast<size_t>(PaddingFor(count)));
    m_cursor = static_cast<int32_t>(end);
    m_payloadLength = m_cursor;
    return at;
}

bool CNVMSG::PutBytes(const void* data, int32_t count)
{
    if (count < 0 || (count > 0 && data == nullptr)) {
        return false;
    }
    uint8_t* at = PutSpace(count);
    if (!at) {
        return false;
    }
    if (count > 0) {
        std::memcpy(at, data, static_cast<size_t>(count));
    }
    return true;
}

bool CNVMSG::PutString(const std::string& text)
{
    const std::string bytes = ToCodePage(text);
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    const auto count = static_cast<int32_t>(bytes.size());
    // Room for the whole field first, so a failed write leaves nothing behind.
    const int64_t end = static_cast<int64_t>(m_cursor) + 4 + count + PaddingFor(count);
    if (end > std::numeric_limits<int32_t>::max() || !Reserve(static_cast<int32_t>(end))) {
        return false;
    }
    return PutInt(count) && PutBytes(bytes.data(), count);
}

bool CNVMSG::GetByte(uint8_t* value)
{
    if (!Fits(1)) {
        m_readError = true;
        return false;
    }
    *value = GetPayload()[m_cursor];
    m_cursor += 1;
    return true;
}

bool CNVMSG::GetShort(int16_t* value)
{
    if (!Fits(2)) {
        m_readError = true;
        return false;
    }
    *value = LoadInt16(GetPayload() + m_cursor);
    m_cursor += 2;
    return true;
}

bool CNVMSG::GetInt(int32_t* value)
{
    if (!Fits(4)) {
        m_readError = true;
        return false;
    }
    *value = LoadInt32(GetPayload() + m_cursor);
    m_cursor += 4;
    return true;
}

bool CNVMSG::GetString(std::string* text)
{
    if (m_readError) {
        return false;
    }
    // Latched until this read succeeds, so a broken record cannot hand out
    // text from the middle of a field.
    m_readError = true;
    const int32_t start = m_cursor;
    int32_t length = 0;
    if (!GetInt(&length)) {
        return false;
    }
    const bool wide = length < 0;
    const int32_t count = wide ? (length & 0x7FFFFFFF) : length;
    if (!Fits(count)) {
        m_cursor = start;
        return false;
    }
    const uint8_t* bytes = GetPayload() + m_cursor;
    *text = wide ? Utf16LeToCodePageText(bytes, static_cast<size_t>(count))
                 : FromCodePage(bytes, static_cast<size_t>(count));
    // The last field of a record may come without its padding; the cursor
    // stays inside the payload either way.
    const int64_t skipped = static_cast<int64_t>(m_cursor) + count + PaddingFor(count);
    m_cursor = static_cast<int32_t>(skipped < m_payloadLength ? skipped : m_payloadLength);
    m_readError = false;
    return true;
}

void CNVMSG::SetSinkNumber(int16_t sinkNumber)
{
    m_sinkNumber = sinkNumber;
    // A wrapped image belongs to the socket layer; change a copy instead.
    if (m_buffer != nullptr && !m_ownsBuffer && !Reserve(m_payloadLength)) {
        return;
    }
    WriteHeader();
}

const uint8_t* CNVMSG::GetWireImage()
{
    if (m_buffer != nullptr && !m_ownsBuffer) {
        // The wrapped header already says what the fields say.
        return m_buffer;
    }
    WriteHeader();
    return m_buffer != nullptr ? m_buffer : m_emptyImage;
}

bool CNVMSG::IsSameRequest(const CNVMSG& other) const
{
    return m_payloadLength == other.m_payloadLength && m_code == other.m_code &&
           std::memcmp(GetPayload(), other.GetPayload(), static_cast<size_t>(m_payloadLength)) == 0;
}
