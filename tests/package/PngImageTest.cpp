// The program icon as PNG, read back by an independent decoder (ImageMagick,
// which reads PNG through libpng and zlib, checking each chunk's CRC and the
// stream's checksum): the size asked for, and every pixel that of the icon
// pixel it stands on. The same decoder reads the Windows icon file.
#include "res/Template.h"
#include "res/iconpng/IcoFile.h"
#include "res/iconpng/PngImage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// The decoded image (ImageMagick's "format:path[index]") as 8-bit RGBA rows;
// empty when it does not decode.
std::string DecodeRgba(const std::string& image)
{
    const std::string command = "convert '" + image + "' -depth 8 rgba:- 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        bytes.append(buffer, got);
    return ::pclose(pipe) == 0 ? bytes : std::string();
}

// A new empty file's path in /tmp; empty when none can be made.
std::string NewTempFile(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return {};
    ::close(fd);
    return pattern;
}

TEST(IconPng, DecodesToTheIconAtEverySize)
{
    const CIconImage* icon = FindIconResource(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    const std::string path = NewTempFile("nviconpng");
    ASSERT_FALSE(path.empty());

    // 32: the icon itself; 48: not a whole multiple; 256: a stream longer
    // than one stored block of 65535 bytes.
    for (const int size : {32, 48, 64, 256}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string png = EncodePngRgba(size, size, ScaleIconNearest(*icon, size).data());
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(png.data(), static_cast<std::streamsize>(png.size()));

        const std::string rgba = DecodeRgba("png:" + path);
        ASSERT_EQ(rgba.size(), static_cast<size_t>(size * size * 4));
        int wrong = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int sx = x * icon->width / size;
                const int sy = y * icon->height / size;
                for (int c = 0; c < 4; ++c) {
                    const auto got = static_cast<uint8_t>(rgba[static_cast<size_t>(((y * size) + x) * 4 + c)]);
                    if (got != icon->rgba[((sy * icon->width) + sx) * 4 + c] && ++wrong <= 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(got);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    std::remove(path.c_str());
}

// Each image of the icon file, in its order, decodes to the icon at its
// size as the window shows it (ScaleIconImage), transparency included: the
// bitmaps' colour rows, their mask and the PNG at 256.
TEST(IconIco, DecodesToTheWindowsPictureAtEverySize)
{
    const CIconImage* icon = FindIconResource(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    const std::string path = NewTempFile("nvicon.ico");
    ASSERT_FALSE(path.empty());
    const std::string ico = EncodeIco(*icon, kIcoSizes);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(ico.data(), static_cast<std::streamsize>(ico.size()));

    for (size_t i = 0; i < kIcoSizes.size(); ++i) {
        const int size = kIcoSizes[i];
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string rgba = DecodeRgba("ico:" + path + "[" + std::to_string(i) + "]");
        ASSERT_EQ(rgba.size(), static_cast<size_t>(size * size * 4));
        const std::vector<uint8_t> want = ScaleIconImage(*icon, size);
        int wrong = 0;
        for (size_t p = 0; p < want.size() / 4 && wrong < 3; ++p) {
            const auto* got = reinterpret_cast<const uint8_t*>(rgba.data()) + p * 4;
            const uint8_t* w = &want[p * 4];
            // A transparent pixel's colour is nobody's business.
            const bool same = got[3] == w[3] && (w[3] == 0 || std::equal(w, w + 3, got));
            if (!same) {
                ++wrong;
                ADD_FAILURE() << "pixel " << p % static_cast<size_t>(size) << "," << p / static_cast<size_t>(size);
            }
        }
    }
    std::remove(path.c_str());
}

}  // namespace
