// The decimal number at the start of a text, the way the address and version
// parsers read their fields: leading white space skipped, an optional sign,
// then digits up to the first other character; 0 when there are no digits.
#pragma once

#include <cstdint>
#include <string_view>

// Values beyond the 32-bit range are clamped to INT32_MIN / INT32_MAX, so a
// long run of digits in received text cannot overflow.
int32_t LeadingNumber(std::string_view text);
