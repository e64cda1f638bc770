#include "platform/Settings.h"

#include "platform/TempTree.h"

#include <gtest/gtest.h>

namespace {

// The user's home folder as the system names it.
std::string HomeFolder()
{
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    return home ? home : "";
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        UseFile(m_tree.Path("conf/nvupdate.ini"));
    }
    void UseFile(const std::string& path)
    {
        SetTestEnvironment("NVUPDATE_CONFIG", path.c_str());
        NvReloadSettings();
    }
    std::string DefaultOf(const char* section, const char* key)
    {
        size_t count = 0;
        const NvSettingInfo* table = NvSettingsTable(&count);
        for (size_t i = 0; i < count; ++i)
            if (std::string(table[i].section) == section && std::string(table[i].key) == key)
                return table[i].defaultValue;
        ADD_FAILURE() << section << "/" << key << " is not in the table";
        return {};
    }

    CTempTree m_tree;
};

TEST_F(SettingsTest, MissingFileGivesTheDefaults)
{
    EXPECT_EQ(NvGetSetting("Servers", "DiscoveryHost"), DefaultOf("Servers", "DiscoveryHost"));
    EXPECT_EQ(NvGetSettingUInt("Firmware", "MaskA"), 0x80000057u);
    EXPECT_EQ(NvGetSetting("Drives", "D"), "");
    EXPECT_EQ(NvGetSetting("No", "Such"), "");
    // "~" is the home folder.
    ASSERT_FALSE(HomeFolder().empty());
    EXPECT_EQ(NvGetSetting("Drives", "C"), HomeFolder() + "/.local/share/nvupdate/drive_c");
}

TEST_F(SettingsTest, ReadsIgnoringCaseAndSkippingMalformedLines)
{
    m_tree.WriteFile("conf/nvupdate.ini",
                     "DiscoveryHost=before.any.section\n"
                     "; comment\n"
                     "# another=comment\n"
                     "  [ servers ]  \r\n"
                     "no equals sign here\n"
                     "[unclosed\n"
                     "  discoveryHOST =  lab.example  \r\n"
                     "ServiceHost=a=b\n"
                     "=no key\n"
                     "[Drives]\n"
                     "C=~/lab/c\n");
    NvReloadSettings();
    // "[unclosed" starts no section, so the key after it is still in Servers.
    EXPECT_EQ(NvGetSetting("SERVERS", "DiscoveryHost"), "lab.example");
    EXPECT_EQ(NvGetSetting("servers", "servicehost"), "a=b");
    EXPECT_EQ(NvGetSetting("drives", "c"), HomeFolder() + "/lab/c");
    EXPECT_EQ(NvGetSetting("Servers", "FallbackDiscoveryAddress"), DefaultOf("Servers", "FallbackDiscoveryAddress"));
}

TEST_F(SettingsTest, NumbersAreDecimalOrHexWithTheDefaultForAnythingElse)
{
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0x1F", 0x1Fu},         {"0XaB", 0xABu},          {"42", 42u},
        {"010", 10u},            {"4294967295", 0xFFFFFFFFu}, {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"4294967296", 0x80000057u}, {"0x100000000", 0x80000057u}, {"-1", 0x80000057u},
        {"+1", 0x80000057u},     {"12abc", 0x80000057u},   {"0x", 0x80000057u},
        {"", 0x80000057u},       {"0x-5", 0x80000057u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_tree.WriteFile("conf/nvupdate.ini", std::string("[Firmware]\nMaskA=") + c.text + "\n");
        NvReloadSettings();
        EXPECT_EQ(NvGetSettingUInt("Firmware", "MaskA"), c.value);
    }
}

TEST_F(SettingsTest, PortsOutsideOneTo65535LeaveTheDefaultAndAreToldOnce)
{
    const struct {
        const char* text;
        uint32_t port;   // 0: the default stands
    } cases[] = {
        {"1", 1u},   {"65535", 65535u}, {"0xFFFF", 65535u}, {"8080", 8080u},
        {"0", 0u},   {"65536", 0u},     {"70000", 0u},       {"0x10000", 0u},
        {"4294967296", 0u}, {"-1", 0u}, {"port", 0u},        {"", 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        m_tree.WriteFile("conf/nvupdate.ini", std::string("[Servers]\nAddressServerPort=") + c.text +
                                                  "\nRelayPort=" + c.text + "\nServiceHost=svc.example\n");
        ::testing::internal::CaptureStderr();
        NvReloadSettings();
        const uint32_t address = NvGetSettingUInt("Servers", "AddressServerPort");
        const uint32_t relay = NvGetSettingUInt("Servers", "RelayPort");
        const std::string relayText = NvGetSetting("Servers", "RelayPort");
        // Read again: the same bad value is not told a second time.
        NvReloadSettings();
        EXPECT_EQ(NvGetSetting("Servers", "ServiceHost"), "svc.example");
        const std::string told = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(address, c.port ? c.port : 80u);
        EXPECT_EQ(relay, c.port ? c.port : 7576u);
        EXPECT_EQ(relayText, c.port ? std::string(c.text) : DefaultOf("Servers", "RelayPort"));
        if (c.port) {
            EXPECT_EQ(told, "");
            continue;
        }
        const std::string file = m_tree.Path("conf/nvupdate.ini");
        EXPECT_EQ(told, "nvupdate: setting Servers/AddressServerPort=" + std::string(c.text) + " in " + file +
                            " is not a port (1 to 65535); using 80\n"
                            "nvupdate: setting Servers/RelayPort=" + c.text + " in " + file +
                            " is not a port (1 to 65535); using 7576\n");
    }
}

TEST_F(SettingsTest, WriteCreatesFileAndFolder)
{
    UseFile(m_tree.Path("new/deeper/nvupdate.ini"));
    ASSERT_TRUE(NvWriteProfileString("Settings", "ROM File", "/tmp/x.rom"));
    EXPECT_EQ(m_tree.ReadFile("new/deeper/nvupdate.ini"), "[Settings]\nROM File=/tmp/x.rom\n");
    EXPECT_EQ(NvGetSetting("settings", "rom file"), "/tmp/x.rom");
}

// Without NVUPDATE_CONFIG the file is the user's: in %APPDATA% on Windows,
// in $XDG_CONFIG_HOME on Linux; writing makes its folder.
TEST_F(SettingsTest, FileIsTheUsersWithoutTheOverride)
{
#ifdef _WIN32
    const char* base = "APPDATA";
    const std::string expected = m_tree.Path("user\\nvupdate\\nvupdate.ini");
#else
    const char* base = "XDG_CONFIG_HOME";
    const std::string expected = m_tree.Path("user/nvupdate/nvupdate.ini");
#endif
    const char* old = std::getenv(base);
    const std::string oldValue = old ? old : "";
    SetTestEnvironment(base, m_tree.Path("user").c_str());
    SetTestEnvironment("NVUPDATE_CONFIG", nullptr);
    NvReloadSettings();
    const std::string path = NvSettingsFilePath();
    const bool written = NvWriteProfileString("Settings", "ROM File", "x.rom");
    SetTestEnvironment(base, old ? oldValue.c_str() : nullptr);

    EXPECT_EQ(path, expected);
    EXPECT_TRUE(written);
    EXPECT_EQ(m_tree.ReadFile("user/nvupdate/nvupdate.ini"), "[Settings]\nROM File=x.rom\n");
}

TEST_F(SettingsTest, WriteKeepsOtherLinesAndReplacesTheFileAtomically)
{
    const std::string original = "; lab settings\n"
                                 "[Settings]\n"
                                 "rom file=old.rom\n"
                                 "Other=1\n"
                                 "\n"
                                 "[Servers]\n"
                                 "DiscoveryHost=lab.example\n"
                                 "\n"
                                 "[Drives]\n"
                                 "C=/srv/c\n";
    m_tree.WriteFile("conf/nvupdate.ini", original);
    // A second name for the old file shows whether it was changed in place.
    std::filesystem::create_hard_link(m_tree.Path("conf/nvupdate.ini"), m_tree.Path("old-link.ini"));

    ASSERT_TRUE(NvWriteProfileString("SETTINGS", "ROM File", "new.rom"));   // existing key, other case
    ASSERT_TRUE(NvWriteProfileString("servers", "ServiceHost", "svc.example"));   // new key, existing section
    ASSERT_TRUE(NvWriteProfileString("Network", "AllowHostNetwork", "0"));     // new section
    EXPECT_EQ(m_tree.ReadFile("conf/nvupdate.ini"), "; lab settings\n"
                                                    "[Settings]\n"
                                                    "ROM File=new.rom\n"
                                                    "Other=1\n"
                                                    "\n"
                                                    "[Servers]\n"
                                                    "DiscoveryHost=lab.example\n"
                                                    "ServiceHost=svc.example\n"
                                                    "\n"
                                                    "[Drives]\n"
                                                    "C=/srv/c\n"
                                                    "[Network]\n"
                                                    "AllowHostNetwork=0\n");
    EXPECT_EQ(m_tree.ReadFile("old-link.ini"), original);
    EXPECT_EQ(NvGetSetting("Servers", "ServiceHost"), "svc.example");   // the cache was dropped

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_tree.Path("conf")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"nvupdate.ini"});
}

TEST_F(SettingsTest, WriteRefusesTextThatWouldBreakTheFile)
{
    m_tree.WriteFile("conf/nvupdate.ini", "[Settings]\nROM File=a.rom\n");
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Settings", "ROM File", "a\nDiscoveryHost=evil"},
        {"Settings", "ROM File", "a\rb"},
        {"Settings", "Key=Other", "x"},
        {"Settings", "[Servers]", "x"},
        {"Settings", "", "x"},
        {"Settings", "; ROM File", "x"},
        {"Settings]\n[Servers", "DiscoveryHost", "x"},
        {"", "Key", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_FALSE(NvWriteProfileString(c.section, c.key, c.value));
    }
    EXPECT_EQ(m_tree.ReadFile("conf/nvupdate.ini"), "[Settings]\nROM File=a.rom\n");
}

}  // namespace
