/*
 * Packs up to four version components into one unsigned number by splitting the text at separators
 * and reading each piece with LeadingNumber.
 */
#include "common/VersionNumber.h"

#include "common/LeadingNumber.h"

#include <string_view>

uint32_t VersionToNumber(const std::string& text)
{
    static constexpr int kShifts[4] = {26, 20, 4, 0};
    std::string_view rest = text;
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        size_t separator = rest.find('.');
        if (separator == std::string_view::npos) {
            separator = rest.find('_');
        }
        std::string_view token = rest;
        if (separator != std::string_view::npos) {
            token = rest.substr(0, separator);
            rest.remove_prefix(separator + 1);
        }
        uint32_t value = static_cast<uint32_t>(LeadingNumber(token));
        // The last component gets only the low 4 bits, so 17 counts as 1.
        if (i == 3) {
            value &= 0xF;
        }
        result |= value << kShifts[i];
    }
    return result;
}
