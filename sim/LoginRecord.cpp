/*
 * Checks and decodes a login payload as a fixed sequence of little-endian 32-bit fields and padded
 * text, through a cursor that refuses to read past the end. ReadLoginRecord accepts only an exact
 * match that ends at the last byte. IsHello identifies a record whose response is all zeros.
 */
#include "sim/LoginRecord.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kLoginMagic = 348;
constexpr int32_t kResponseLength = 16;
constexpr int32_t kLoginTrailer = 2;

// A cursor over the payload that only moves forward on success.
class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Int(int32_t* value)
    {
        // m_at never exceeds m_size, so this subtraction cannot wrap.
        if (m_size - m_at < 4)
            return false;
        uint32_t v = 0;
        // The value is little-endian: bytes 01 02 00 00 give 0x0201, which is 513.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | m_data[m_at + static_cast<size_t>(i)];
        *value = static_cast<int32_t>(v);
        m_at += 4;
        return true;
    }
    bool Expect(int32_t wanted)
    {
        int32_t value = 0;
        return Int(&value) && value == wanted;
    }
    // 8-bit text of n bytes, then zero padding to a multiple of 4.
    bool Text(int32_t n, std::string* text)
    {
        if (n < 0)
            return false;
        // For example, n = 5 takes 8 bytes, and the last 3 of them must be zero.
        const size_t padded = (static_cast<size_t>(n) + 3) & ~static_cast<size_t>(3);
        if (m_size - m_at < padded)
            return false;
        text->assign(reinterpret_cast<const char*>(m_data + m_at), static_cast<size_t>(n));
        // Text with an embedded zero byte is refused.
        if (text->find('\0') != std::string::npos)
            return false;
        for (size_t i = static_cast<size_t>(n); i < padded; ++i)
            if (m_data[m_at + i] != 0)
                return false;
        m_at += padded;
        return true;
    }
    bool Bytes(uint8_t* out, size_t n)
    {
        if (m_size - m_at < n)
            return false;
        std::memcpy(out, m_data + m_at, n);
        m_at += n;
        return true;
    }
    bool AtEnd() const { return m_at == m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace

bool IsHello(const CLoginRecord& login)
{
    return std::all_of(login.response.begin(), login.response.end(), [](uint8_t b) { return b == 0; });
}

bool ReadLoginRecord(const uint8_t* payload, size_t size, CLoginRecord* login)
{
    CReader reader(payload, size);
    // The record is parsed into a local copy, so *login stays unchanged on any failure.
    CLoginRecord read;
    int32_t nameLength = 0;
    // A name length of 0 is refused here, and a negative one is refused by Text. clientType must
    // be -1 or more.
    if (!reader.Expect(kLoginMagic) || !reader.Int(&read.clientType) || read.clientType < -1 ||
        !reader.Int(&nameLength) || nameLength == 0 || !reader.Text(nameLength, &read.clientName) ||
        !reader.Expect(kResponseLength) || !reader.Bytes(read.response.data(), read.response.size()) ||
        !reader.Expect(kLoginTrailer) || !reader.AtEnd())
        return false;
    // An all-zero response combined with clientType -1 is refused.
    if (IsHello(read) && read.clientType == -1)
        return false;
    *login = read;
    return true;
}
