// nvupdate.exe's resources as Explorer, shortcuts and the task manager read
// them: the version (the release the program carries), the icon (the window's
// picture at every size the file holds) and the
// manifest (common controls 6, per-monitor DPI awareness v2, long paths).
#include "app/VersionGate.h"
#include "res/Template.h"
#include "res/iconpng/IcoFile.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The resource types, as numbers (RT_ICON, RT_GROUP_ICON and RT_MANIFEST).
constexpr int kIcon = 3;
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

uint32_t Le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

// Every size the group lists is the window's picture at that size: the
// bitmaps' colour rows (bottom up, BGRA) and transparency mask hold its
// pixels, and 256 is a PNG of that size. (The encoder's files are decoded by
// an independent decoder in tests/package; drawing them here would wake
// Wine's display, which takes half a minute without one.)
TEST_F(ProgramResources, IconIsTheWindowsPictureAtEverySize)
{
    const std::string group = Resource(kGroupIcon, IDR_MAINFRAME);
    ASSERT_GE(group.size(), 6u) << "no icon group " << IDR_MAINFRAME;
    const auto word = [&group](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(group[at]) | (static_cast<uint8_t>(group[at + 1]) << 8));
    };
    const unsigned count = word(4);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    const CIconImage* image = FindIconResource(IDR_MAINFRAME);
    ASSERT_NE(image, nullptr);
    std::vector<int> sizes;
    for (unsigned i = 0; i < count; ++i) {
        const size_t entry = 6 + 14 * static_cast<size_t>(i);
        const int size = static_cast<uint8_t>(group[entry]) == 0 ? 256 : static_cast<uint8_t>(group[entry]);
        sizes.push_back(size);
        SCOPED_TRACE("size " + std::to_string(size));
        EXPECT_EQ(word(entry + 6), 32u) << "bits per pixel";
        const std::string bytes = Resource(kIcon, static_cast<int>(word(entry + 12)));
        ASSERT_FALSE(bytes.empty());
        if (size == 256) {
            ASSERT_GE(bytes.size(), 24u);
            EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\x01\0\0\0\x01\0", 8)) << "256 x 256";
            continue;
        }
        const uint32_t side = static_cast<uint32_t>(size);
        const uint32_t maskStride = (side + 31) / 32 * 4;
        ASSERT_EQ(bytes.size(), 40 + side * side * 4 + maskStride * side);
        EXPECT_EQ(Le32(bytes, 4), side);
        EXPECT_EQ(Le32(bytes, 8), 2 * side);
        const std::vector<uint8_t> want = ScaleIconImage(*image, size);
        int wrong = 0;
        for (uint32_t y = 0; y < side && wrong < 5; ++y) {
            for (uint32_t x = 0; x < side && wrong < 5; ++x) {
                const size_t row = side - 1 - y;   // bottom up
                const auto* bgra = reinterpret_cast<const uint8_t*>(bytes.data()) + 40 + (row * side + x) * 4;
                const uint8_t* w = &want[(static_cast<size_t>(y) * side + x) * 4];
                const bool masked = (static_cast<uint8_t>(bytes[40 + side * side * 4 + row * maskStride + x / 8])
                                     & (0x80 >> (x % 8))) != 0;
                const bool same = bgra[3] == w[3] && masked == (w[3] < 128)
                    && (w[3] == 0 || (bgra[0] == w[2] && bgra[1] == w[1] && bgra[2] == w[0]));
                if (!same) {
                    ++wrong;
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                }
            }
        }
    }
    EXPECT_EQ(sizes, kIcoSizes);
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
