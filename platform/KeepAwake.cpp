#include "platform/KeepAwake.h"

#include "platform/KeepAwakeSystem.h"

namespace {

int g_holds = 0;

constexpr size_t kLongestName = 64;

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF || (code >= 0x80 && code <= 0x9F))
        return 0;
    return length;
}

}  // namespace

CKeepAwake::CKeepAwake(const std::string& why)
{
    m_held = NvSystemHoldBegin(why, &m_handle);
    ++g_holds;
}

CKeepAwake::~CKeepAwake()
{
    --g_holds;
    if (m_held)
        NvSystemHoldEnd(m_handle);
}

bool NvKeepAwakeActive()
{
    return g_holds > 0;
}

std::string NvKeepAwakeReason(const std::string& systemName)
{
    std::string name;
    for (size_t i = 0; i < systemName.size() && name.size() < kLongestName;) {
        const size_t length = Utf8Length(systemName, i);
        const unsigned char c = static_cast<unsigned char>(systemName[i]);
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F))) {
            name += '?';
            ++i;
            continue;
        }
        if (name.size() + length > kLongestName)
            break;
        name.append(systemName, i, length);
        i += length;
    }
    return "Updating " + name;
}
