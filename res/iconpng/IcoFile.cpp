#include "res/iconpng/IcoFile.h"

#include "res/Template.h"
#include "res/iconpng/PngImage.h"

#include <cstdint>

namespace {

void Put16(std::string* out, uint32_t value)
{
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string* out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A device-independent bitmap as an icon image keeps it: the header with
// twice the height (colour rows, then mask rows), the colour rows bottom up
// as BGRA, then the 1-bit mask (set: transparent), rows padded to 32 bits.
std::string BitmapImage(const std::vector<uint8_t>& rgba, int size)
{
    const uint32_t side = static_cast<uint32_t>(size);
    const uint32_t maskStride = (side + 31) / 32 * 4;
    std::string out;
    Put32(&out, 40);          // BITMAPINFOHEADER
    Put32(&out, side);
    Put32(&out, side * 2);
    Put16(&out, 1);           // planes
    Put16(&out, 32);          // bits per pixel
    Put32(&out, 0);           // BI_RGB
    Put32(&out, side * side * 4 + maskStride * side);
    for (int i = 0; i < 4; ++i)
        Put32(&out, 0);       // resolution and colour table: none
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const uint8_t* px = &rgba[(static_cast<size_t>(y) * side + static_cast<size_t>(x)) * 4];
            out.push_back(static_cast<char>(px[2]));
            out.push_back(static_cast<char>(px[1]));
            out.push_back(static_cast<char>(px[0]));
            out.push_back(static_cast<char>(px[3]));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        std::string row(maskStride, '\0');
        for (int x = 0; x < size; ++x)
            if (rgba[(static_cast<size_t>(y) * side + static_cast<size_t>(x)) * 4 + 3] < 128)
                row[static_cast<size_t>(x / 8)] = static_cast<char>(row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

}  // namespace

std::string EncodeIco(const CIconImage& icon, const std::vector<int>& sizes)
{
    std::vector<std::string> images;
    for (const int size : sizes) {
        const std::vector<uint8_t> rgba = ScaleIconImage(icon, size);
        images.push_back(size >= 256 ? EncodePngRgba(size, size, rgba.data()) : BitmapImage(rgba, size));
    }
    std::string out;
    Put16(&out, 0);   // reserved
    Put16(&out, 1);   // an icon, not a cursor
    Put16(&out, static_cast<uint32_t>(images.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const uint32_t side = sizes[i] >= 256 ? 0 : static_cast<uint32_t>(sizes[i]);   // 0 stands for 256
        out.push_back(static_cast<char>(side));
        out.push_back(static_cast<char>(side));
        out.push_back(0);   // colours: more than a palette
        out.push_back(0);
        Put16(&out, 1);     // planes
        Put16(&out, 32);    // bits per pixel
        Put32(&out, static_cast<uint32_t>(images[i].size()));
        Put32(&out, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const std::string& image : images)
        out += image;
    return out;
}
