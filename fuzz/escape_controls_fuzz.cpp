// Peer text made safe for a terminal or a report: whatever the bytes, the
// result is valid UTF-8 with no control character, and text without controls
// or broken sequences comes back unchanged.
#include "common/CodePage.h"
#include "common/EscapeControls.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool IsControl(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = EscapeControls(text);

    bool clean = true;
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        clean = DecodeUtf8(text, &pos, &cp) && !IsControl(cp) && clean;
    }
    if (clean != (shown == text))
        std::abort();

    for (size_t pos = 0; pos < shown.size();) {
        char32_t cp = 0;
        if (!DecodeUtf8(shown, &pos, &cp) || IsControl(cp))
            std::abort();
    }
    // At most four visible bytes for each byte of the input.
    if (shown.size() > 4 * text.size())
        std::abort();
    return 0;
}
