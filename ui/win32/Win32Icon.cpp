/*
 * Turns icon resources' RGBA pixels into Win32 icons at a requested pixel size and caches them by
 * icon id and size, so each pair is built once and later callers get the same handle. NvWin32Icon
 * checks the cache and looks the resource up. On a miss, MakeIcon scales the image, copies it into
 * a 32-bit top-down DIB section in BGRA order, derives a 1-bit mask from alpha and joins both with
 * CreateIconIndirect. A failed build is not cached, so the next call tries again.
 */
#include "ui/win32/Win32Icon.h"

#include "res/Template.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

// Owns the icons made so far; they go when the program ends.
class CIconCache {
public:
    // Runs at static destruction, so handles returned by NvWin32Icon stay valid for the rest of
    // the program and callers must not destroy them.
    ~CIconCache()
    {
        for (auto& [key, icon] : m_icons)
            DestroyIcon(icon);
    }
    HICON Find(int iconId, int size) const
    {
        const auto it = m_icons.find({iconId, size});
        return it == m_icons.end() ? nullptr : it->second;
    }
    // Overwrites any handle already kept for the pair without destroying it; NvWin32Icon calls it
    // only after a cache miss.
    void Keep(int iconId, int size, HICON icon) { m_icons[{iconId, size}] = icon; }

private:
    std::map<std::pair<int, int>, HICON> m_icons;
};

CIconCache& Cache()
{
    // Function-local static: built on first use, destroyed at program exit.
    static CIconCache cache;
    return cache;
}

HICON MakeIcon(const CIconImage& image, int size)
{
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;   // top-down rows, as the image's
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color || !bits) {
        if (color)
            DeleteObject(color);
        return nullptr;
    }
    // The mask marks transparent pixels for those who draw without alpha;
    // its rows are padded to 16 bits.
    const int maskStride = ((size + 15) / 16) * 2;
    // Example: size 32 gives a stride of 4 bytes and a 128-byte mask; size 20 also gives 4, as its
    // 20 bits round up to two 16-bit words; size 48 gives 6.
    std::vector<uint8_t> mask(static_cast<size_t>(maskStride * size), 0);
    // The loop reads rgba at the same offset as the DIB, so the scaled image must hold size*size*4
    // bytes in row order.
    const std::vector<uint8_t> rgba = ScaleIconImage(image, size);
    auto* out = static_cast<uint8_t*>(bits);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4;
            uint8_t* px = out + at;
            px[0] = rgba[at + 2];   // BGRA
            px[1] = rgba[at + 1];
            px[2] = rgba[at];
            px[3] = rgba[at + 3];
            // Alpha below 128 sets the pixel's mask bit, most significant bit first: x = 9 sets
            // 0x40 in byte 1 of its row.
            if (px[3] < 128)
                mask[static_cast<size_t>(y * maskStride + x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
    HBITMAP maskBitmap = CreateBitmap(size, size, 1, 1, mask.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = maskBitmap;
    info.hbmColor = color;
    // CreateIconIndirect copies both bitmaps into the icon, so they are deleted here whether or
    // not it succeeded.
    HICON icon = maskBitmap ? CreateIconIndirect(&info) : nullptr;
    DeleteObject(color);
    if (maskBitmap)
        DeleteObject(maskBitmap);
    return icon;
}

} // namespace

HICON NvWin32Icon(int iconId, int size)
{
    // A zero or negative size is refused before the cache is consulted.
    if (size <= 0)
        return nullptr;
    if (HICON icon = Cache().Find(iconId, size))
        return icon;
    const CIconImage* image = FindIconResource(iconId);
    // An unknown id or an empty image yields nullptr and nothing is cached.
    if (!image || image->width <= 0 || image->height <= 0)
        return nullptr;
    HICON icon = MakeIcon(*image, size);
    if (icon)
        Cache().Keep(iconId, size, icon);
    return icon;
}
