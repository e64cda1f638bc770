// nvupdate.exe's resources as Explorer, shortcuts and the task manager read
// them: the version (the release the program carries), the icon (the window's
// picture at every size the file holds, as Windows draws it) and the
// manifest (common controls 6, per-monitor DPI awareness v2, long paths).
#include "app/VersionGate.h"
#include "res/Template.h"
#include "res/iconpng/IcoFile.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The resource types, as numbers (RT_GROUP_ICON and RT_MANIFEST).
constexpr int kGroupIcon = 14;
constexpr int kManifest = 24;

const wchar_t* Program()
{
    static const std::wstring path = [] {
        const char* narrow = NV_PROGRAM_EXE;
        return std::wstring(narrow, narrow + std::strlen(narrow));
    }();
    return path.c_str();
}

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadLibraryExW(Program(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << "cannot load " << NV_PROGRAM_EXE << " as data: " << GetLastError();
    }
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    std::string Resource(int type, int id) const
    {
        HRSRC found = FindResourceW(m_module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
        HGLOBAL loaded = found ? LoadResource(m_module, found) : nullptr;
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        return bytes ? std::string(static_cast<const char*>(bytes), SizeofResource(m_module, found)) : std::string();
    }

    HMODULE m_module = nullptr;
};

std::string Ascii(const wchar_t* wide)
{
    std::string out;
    for (; *wide; ++wide)
        out.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
    return out;
}

TEST_F(ProgramResources, VersionIsTheReleaseTheProgramCarries)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(Program(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(Program(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (5u << 16) | 2u);
    EXPECT_EQ(fixed->dwFileVersionLS, 737u << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // The newest version the program accepts, "5_2_737_0", is its own.
    std::string release = kMaximumVersion;
    std::replace(release.begin(), release.end(), '_', '.');
    const struct {
        const wchar_t* name;
        std::string value;
    } strings[] = {
        {L"CompanyName", "Norvane"},         {L"ProductName", "NVUPDATE"},      {L"FileDescription", "NVUPDATE"},
        {L"FileVersion", release},           {L"ProductVersion", release},      {L"OriginalFilename", "nvupdate.exe"},
    };
    for (const auto& s : strings) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
        wchar_t* value = nullptr;
        UINT chars = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars))
            << Ascii(s.name);
        EXPECT_EQ(Ascii(value), s.value) << Ascii(s.name);
    }
}

// Every size the file holds, as Windows picks and draws it over a background,
// is the window's picture at that size.
TEST_F(ProgramResources, IconIsTheWindowsPictureAtEverySize)
{
    const std::string group = Resource(kGroupIcon, IDR_MAINFRAME);
    ASSERT_GE(group.size(), 6u) << "no icon group " << IDR_MAINFRAME;
    const auto word = [&group](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(group[at]) | (static_cast<uint8_t>(group[at + 1]) << 8));
    };
    const unsigned count = word(4);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> sizes;
    for (unsigned i = 0; i < count; ++i) {
        const int side = static_cast<uint8_t>(group[6 + 14 * i]);
        sizes.push_back(side == 0 ? 256 : side);
        EXPECT_EQ(word(6 + 14 * i + 6), 32u) << "bits per pixel of entry " << i;
    }
    EXPECT_EQ(sizes, kIcoSizes);

    const CIconImage* image = FindIconResource(IDR_MAINFRAME);
    ASSERT_NE(image, nullptr);
    constexpr uint8_t kBackground[3] = {255, 0, 255};   // magenta, RGB
    for (const int size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        auto* icon = static_cast<HICON>(LoadImageW(m_module, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = size;
        info.bmiHeader.biHeight = -size;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP canvas = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(canvas, nullptr);
        HGDIOBJ old = SelectObject(dc, canvas);
        auto* pixels = static_cast<uint8_t*>(bits);   // BGRA
        for (int i = 0; i < size * size; ++i) {
            pixels[i * 4] = kBackground[2];
            pixels[i * 4 + 1] = kBackground[1];
            pixels[i * 4 + 2] = kBackground[0];
        }
        DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        GdiFlush();

        const std::vector<uint8_t> want = ScaleIconImage(*image, size);
        int wrong = 0;
        for (int i = 0; i < size * size && wrong < 5; ++i) {
            const uint8_t* w = &want[static_cast<size_t>(i) * 4];
            for (int c = 0; c < 3; ++c) {
                const int expected = (w[c] * w[3] + kBackground[c] * (255 - w[3]) + 127) / 255;
                const int drawn = pixels[i * 4 + (2 - c)];
                if (std::abs(drawn - expected) > 3) {
                    ++wrong;
                    ADD_FAILURE() << "pixel (" << i % size << ", " << i / size << ") channel " << c << " is " << drawn
                                  << ", painted " << expected;
                    break;
                }
            }
        }
        SelectObject(dc, old);
        DeleteObject(canvas);
        DeleteDC(dc);
        DestroyIcon(icon);
    }
}

// The text of the first element named tag in the namespace xmlns; empty when
// there is none (Windows ignores a setting in another namespace).
std::string ElementText(const std::string& xml, const std::string& tag, const std::string& xmlns)
{
    const std::string open = "<" + tag + " xmlns=\"" + xmlns + "\">";
    const size_t start = xml.find(open);
    if (start == std::string::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = xml.find("</" + tag + ">", from);
    return end == std::string::npos ? std::string() : xml.substr(from, end - from);
}

TEST_F(ProgramResources, ManifestAsksForSharpDialogsLongPathsAndCommonControls6)
{
    const std::string manifest = Resource(kManifest, 1);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    const std::string ns2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings";
    const std::string ns2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";
    // Windows 10 1703 and later take the first kind they know of the list.
    EXPECT_EQ(ElementText(manifest, "dpiAwareness", ns2016), "PerMonitorV2, PerMonitor");
    EXPECT_EQ(ElementText(manifest, "dpiAware", ns2005), "true/pm");
    EXPECT_EQ(ElementText(manifest, "longPathAware", ns2016), "true");
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

}  // namespace
