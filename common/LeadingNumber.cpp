/*
 * Parses a decimal prefix into 64 bits and then clamps it to the 32-bit range.
 */
#include "common/LeadingNumber.h"

#include <limits>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int32_t LeadingNumber(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Magnitude up to 2^31 is all the clamp needs to know.
    constexpr int64_t kCap = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        // Accumulation stops once the magnitude reaches 2^31, so the 64-bit value cannot overflow.
        // The remaining digits are still consumed. For "3000000000", the magnitude passes the cap
        // at the last digit, and the result is clamped to INT32_MAX.
        if (magnitude < kCap) {
            magnitude = magnitude * 10 + (text[pos] - '0');
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    // "-2147483648" gives a magnitude of exactly 2^31, so its negation is INT32_MIN and passes
    // through unclamped.
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}
