/*
 * Box-filters the icon to a square of size pixels. Each output pixel covers the source rectangle
 * from x*w/size to (x+1)*w/size, at least one pixel wide, so shrinking averages blocks and growing
 * repeats pixels: 32 to 16 covers 2x2 blocks, and 32 to 64 covers one pixel each. Colour is
 * weighted by alpha and divided by total alpha, while alpha itself is the plain mean.
 */
#include "res/Template.h"

#include <algorithm>

std::vector<uint8_t> ScaleIconImage(const CIconImage& icon, int size)
{
    // A non-positive size or icon dimension gives an empty vector.
    if (size <= 0 || icon.width <= 0 || icon.height <= 0)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        const int y0 = y * icon.height / size;
        const int y1 = std::max(y0 + 1, (y + 1) * icon.height / size);
        for (int x = 0; x < size; ++x) {
            const int x0 = x * icon.width / size;
            const int x1 = std::max(x0 + 1, (x + 1) * icon.width / size);
            unsigned r = 0, g = 0, b = 0, a = 0, n = 0;
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const uint8_t* px =
                        icon.rgba + (static_cast<size_t>(sy) * static_cast<size_t>(icon.width) + static_cast<size_t>(sx)) * 4;
                    r += px[0] * px[3];
                    g += px[1] * px[3];
                    b += px[2] * px[3];
                    a += px[3];
                    ++n;
                }
            }
            uint8_t* px = &out[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4];
            // A wholly transparent block gives black with alpha 0.
            px[0] = static_cast<uint8_t>(a ? r / a : 0);
            px[1] = static_cast<uint8_t>(a ? g / a : 0);
            px[2] = static_cast<uint8_t>(a ? b / a : 0);
            // The alpha is the unweighted mean: a 2x2 block with alphas 255, 255, 0 and 0 gives
            // 127.
            px[3] = static_cast<uint8_t>(a / n);
        }
    }
    return out;
}
