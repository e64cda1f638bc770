// The program icon (resource 128), drawn by a small constexpr painter so that
// it lives as plain data: a blue rounded square with a white upward arrow
// standing on a bar — "update".
#include "res/Template.h"

#include <array>

namespace {

constexpr int kSize = 32;
using Pixels = std::array<uint8_t, kSize * kSize * 4>;

constexpr bool InsideRoundedSquare(int x, int y, int inset, int radius)
{
    const int lo = inset;
    const int hi = kSize - 1 - inset;
    if (x < lo || x > hi || y < lo || y > hi)
        return false;
    // Distance test against the corner circle only in the corner boxes.
    const int cx = x < lo + radius ? lo + radius : (x > hi - radius ? hi - radius : x);
    const int cy = y < lo + radius ? lo + radius : (y > hi - radius ? hi - radius : y);
    const int dx = x - cx;
    const int dy = y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

constexpr bool InsideArrow(int x, int y)
{
    // Head: a triangle from the tip (row 6) widening by one pixel per row.
    if (y >= 6 && y <= 15) {
        const int half = y - 6;
        return x >= 15 - half && x <= 16 + half;
    }
    if (y >= 16 && y <= 23)
        return x >= 12 && x <= 19;      // stem
    if (y >= 25 && y <= 26)
        return x >= 8 && x <= 23;       // bar
    return false;
}

constexpr Pixels Paint()
{
    Pixels p{};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            uint8_t* px = &p[static_cast<size_t>((y * kSize + x) * 4)];
            if (!InsideRoundedSquare(x, y, 1, 6))
                continue;   // transparent
            uint8_t r = static_cast<uint8_t>(24 + y);
            uint8_t g = static_cast<uint8_t>(112 - y * 2);
            uint8_t b = static_cast<uint8_t>(214 - y * 2);
            if (!InsideRoundedSquare(x, y, 2, 5)) {
                r = 12;     // dark rim
                g = 40;
                b = 96;
            } else if (InsideArrow(x, y)) {
                r = g = b = 255;
            }
            px[0] = r;
            px[1] = g;
            px[2] = b;
            px[3] = 255;
        }
    }
    return p;
}

constexpr Pixels kProgramIcon = Paint();
constexpr CIconImage kIcon{kSize, kSize, kProgramIcon.data()};

} // namespace

const CIconImage* FindIconResource(int id)
{
    return id == IDR_MAINFRAME ? &kIcon : nullptr;
}
