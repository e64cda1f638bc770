/*
 * Converts between UTF-8 and Windows-1252 bytes by way of code points. Bytes below 0x80 and from
 * 0xA0 to 0xFF are their own code points; only 0x80..0x9F go through the table, which is searched
 * linearly in the reverse direction. The UTF-8 decoder checks each sequence strictly, and each
 * character or broken sequence the code page cannot carry becomes one '?'. The UTF-16 path puts
 * out UTF-8 but keeps only characters the code page could encode.
 */
#include "common/CodePage.h"

#include <array>

namespace {

// Code points of bytes 0x80..0x9F; the undefined five keep their own value.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char kReplacement = '?';

char32_t ByteToCodePoint(uint8_t byte)
{
    if (byte >= 0x80 && byte <= 0x9F) {
        return kHighControls[byte - 0x80];
    }
    return byte;
}

// The code page byte for a code point, or -1 when it has none.
int CodePointToByte(char32_t cp)
{
    // Code points from 0x80 to 0x9F fall through to the search: the five undefined bytes' values
    // are found there, while another C1 control such as U+0085 is not and gives -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<int>(cp);
    }
    for (size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == cp) {
            return static_cast<int>(0x80 + i);
        }
    }
    return -1;
}

// Plain UTF-8 encoding by range. For example, U+20AC (byte 0x80) becomes E2 82 AC.
void AppendUtf8(std::string* out, char32_t cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendAsCodePageText(std::string* out, char32_t cp)
{
    // The byte serves only as a test; the code point itself is appended as UTF-8.
    if (CodePointToByte(cp) < 0) {
        out->push_back(kReplacement);
    } else {
        AppendUtf8(out, cp);
    }
}

}  // namespace

bool DecodeUtf8(const std::string& text, size_t* pos, char32_t* cp)
{
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byteAt(*pos);
    // Advancing before any check makes sure every call moves on, so even a bad lead byte
    // (0x80..0xC1 or 0xF5..0xFF) is consumed and ToCodePage's loop ends.
    ++*pos;
    if (lead < 0x80) {
        *cp = lead;
        return true;
    }
    int extra = 0;
    char32_t value = 0;
    // Bounds of the first continuation byte exclude overlong forms,
    // surrogates and values above U+10FFFF.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
        // E0 needs A0..BF next, which rejects overlong forms below U+0800; ED stops at 9F, which
        // excludes the surrogates D800..DFFF.
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        value = lead & 0x07;
        // F0 needs 90 or more, which rejects overlong four-byte forms; F4 stops at 8F, which ends
        // at U+10FFFF.
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return false;
    }
    for (int i = 0; i < extra; ++i) {
        if (*pos >= text.size()) {
            return false;
        }
        const uint8_t next = byteAt(*pos);
        if (next < low || next > high) {
            return false;
        }
        // Only the first continuation byte has the narrowed range.
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (next & 0x3F);
        ++*pos;
    }
    *cp = value;
    return true;
}

std::string ToCodePage(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = 0;
        // A failed sequence has already been skipped, so it costs one '?'. For example, E2 82
        // followed by 'A' gives '?' and then 'A'.
        const int byte = DecodeUtf8(utf8, &pos, &cp) ? CodePointToByte(cp) : -1;
        out.push_back(byte < 0 ? kReplacement : static_cast<char>(byte));
    }
    return out;
}

std::string FromCodePage(const uint8_t* bytes, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        AppendUtf8(&out, ByteToCodePoint(bytes[i]));
    }
    return out;
}

std::string FromCodePage(const std::string& bytes)
{
    return FromCodePage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Utf16LeToCodePageText(const uint8_t* bytes, size_t count)
{
    std::string out;
    const size_t units = count / 2;
    const auto unitAt = [&](size_t i) {
        return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (size_t i = 0; i < units; ++i) {
        const char32_t unit = unitAt(i);
        // A high surrogate joins a following low one. For example, D83D DE00 gives U+1F600, which
        // the code page lacks, so it becomes '?'.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char32_t next = unitAt(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                ++i;
                AppendAsCodePageText(&out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(kReplacement);
        } else {
            AppendAsCodePageText(&out, unit);
        }
    }
    return out;
}
