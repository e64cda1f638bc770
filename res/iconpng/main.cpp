// nvicon <folder>: writes the program icon (resource 128) as PNG files in the
// layout of an icon theme, <folder>/<N>x<N>/apps/nvupdate.png for the sizes a
// desktop asks for. Run by the build for the installable package.
// nvicon --ico <file>: writes it as a Windows icon file, which the Windows
// build compiles into the program as its icon resource.
#include "res/Template.h"
#include "res/iconpng/IcoFile.h"
#include "res/iconpng/PngImage.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool WriteWhole(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "nvicon: cannot write %s\n", file.string().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool ico = argc == 3 && std::strcmp(argv[1], "--ico") == 0;
    if (argc != 2 && !ico) {
        std::fprintf(stderr, "usage: nvicon <folder> | nvicon --ico <file>\n");
        return 2;
    }
    const CIconImage* icon = FindIconResource(IDR_MAINFRAME);
    if (!icon) {
        std::fprintf(stderr, "nvicon: the program has no icon resource\n");
        return 1;
    }
    if (ico)
        return WriteWhole(argv[2], EncodeIco(*icon, kIcoSizes)) ? 0 : 1;
    for (const int size : {32, 48, 128, 256}) {
        const std::string side = std::to_string(size);
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / (side + "x" + side) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "nvicon: cannot make %s\n", folder.string().c_str());
            return 1;
        }
        const std::string png = EncodePngRgba(size, size, ScaleIconNearest(*icon, size).data());
        if (!WriteWhole(folder / "nvupdate.png", png))
            return 1;
    }
    return 0;
}
