// The report's file name from a system name, which a peer chooses: whatever
// the bytes, the part is 1 to 64 bytes of whole UTF-8 characters with no
// separator, wildcard, control character or leading dot, and the whole name
// is one component ending in ".txt".
// NV_FUZZ_DEPS: nv_update
#include "update/UpdateReport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsWholeUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                      : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string part = SafeFileNamePart(name);
    if (part.empty() || part.size() > kMaxNamePart || part[0] == '.' || !IsWholeUtf8(part))
        std::abort();
    for (char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr)
            std::abort();
    }
    const std::string file = ReportFileName(1800000000, name);
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".txt") != 0 || file.find('/') != std::string::npos
        || file.find('\\') != std::string::npos)
        std::abort();
    return 0;
}
