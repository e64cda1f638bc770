/*
 * Escapes text one UTF-8 code point at a time, with DecodeUtf8 advancing pos. Undecodable bytes
 * and control code points become backslash escapes, and every other code point is copied as it
 * was.
 */
#include "common/EscapeControls.h"

#include "common/CodePage.h"

namespace {

void AppendHexEscape(std::string* out, unsigned value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out->append("\\x");
    out->push_back(kDigits[(value >> 4) & 0xF]);
    out->push_back(kDigits[value & 0xF]);
}

bool IsControl(char32_t cp)
{
    // Covers the C0 controls, DEL (0x7F) and the C1 controls 0x80 to 0x9F.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string EscapeControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        char32_t cp = 0;
        // When decoding fails, each byte that DecodeUtf8 consumed is escaped on its own, so a lone
        // 0xC3 becomes \xc3.
        if (!DecodeUtf8(text, &pos, &cp)) {
            for (size_t i = start; i < pos; ++i)
                AppendHexEscape(&out, static_cast<unsigned char>(text[i]));
            continue;
        }
        if (!IsControl(cp)) {
            // The original bytes of the code point are copied, so valid text is kept byte for byte
            // and not re-encoded.
            out.append(text, start, pos - start);
        } else if (cp == '\t') {
            out.append("\\t");
        } else if (cp == '\n') {
            out.append("\\n");
        } else if (cp == '\r') {
            out.append("\\r");
        } else {
            AppendHexEscape(&out, static_cast<unsigned>(cp));
        }
    }
    return out;
}
