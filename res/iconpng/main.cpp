// nvicon <folder>: writes the program icon (resource 128) as PNG files in the
// layout of an icon theme, <folder>/<N>x<N>/apps/nvupdate.png for the sizes a
// desktop asks for. Run by the build for the installable package.
#include "res/Template.h"
#include "res/iconpng/PngImage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: nvicon <folder>\n");
        return 2;
    }
    const CIconImage* icon = FindIconResource(IDR_MAINFRAME);
    if (!icon) {
        std::fprintf(stderr, "nvicon: the program has no icon resource\n");
        return 1;
    }
    for (const int size : {32, 48, 128, 256}) {
        const std::string side = std::to_string(size);
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / (side + "x" + side) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::string png = EncodePngRgba(size, size, ScaleIconNearest(*icon, size).data());
        const std::filesystem::path file = folder / "nvupdate.png";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        out.close();
        if (ec || !out) {
            std::fprintf(stderr, "nvicon: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}
