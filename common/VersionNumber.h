// Software version texts ("4.0.222.0", "5_2_737_0") as one number that can
// be compared with the range this utility can upgrade.
#pragma once

#include <cstdint>
#include <string>

// Four components separated by "." (or "_" where the rest has no "."), packed
// as c0 << 26 | c1 << 20 | c2 << 4 | (c3 & 0xF). The fields overlap for large
// components and are compared without correction, as the systems expect.
// When no separator is left, the rest is read again for every remaining
// component. Arithmetic is on unsigned 32 bits, so any text gives a number.
uint32_t VersionToNumber(const std::string& text);
