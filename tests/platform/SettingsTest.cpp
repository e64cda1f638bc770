/*
 * Tests the settings layer, which reads an INI-style file named by NVUPDATE_CONFIG or found in the
 * user's config folder, gives its values as text, numbers or ports, and writes keys back. Each
 * test points the layer at a file in a temporary tree through UseFile, which sets the variable and
 * reloads. Reads after a write see the new value, so a write must drop what was read before.
 * Writes are checked to replace the file whole, keep lines they did not touch, refuse text that
 * would change how the file reads back, and leave alone files that could not be read. Standard
 * error is captured wherever a bad value or a refused file must be reported, and how often.
 */
#include "platform/Settings.h"

#include "platform/HostFolders.h"
#include "platform/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// text with this system's line ends, as the writer writes them.
std::string HostLines(const std::string& text)
{
    // Builds the text one character at a time and puts kNvHostLineEnd in place of each '\n', so
    // the expected contents of written files hold on either system.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += kNvHostLineEnd;
        else
            out += c;
    }
    return out;
}

// UTF-16 with its byte-order mark, as PowerShell 5 writes text files.
std::string Utf16(const std::u16string& text, bool bigEndian)
{
    std::string bytes;
    // The mark U+FEFF goes first and each 16-bit unit is split into its high and low byte. For 'A'
    // (0x0041) that gives 41 00 in little-endian order and 00 41 in big-endian. A character above
    // U+FFFF is already two surrogate units in the u16string, and each unit goes out on its own.
    for (const char16_t unit : u"\uFEFF" + text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// The user's home folder as the system names it.
std::string HomeFolder()
{
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    // Empty when the variable is unset; the test that expands "~" asserts it is not empty first.
    return home ? home : "";
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        // The file does not exist yet; tests that need contents write them there and reload.
        UseFile(m_tree.Path("conf/nvupdate.ini"));
    }
    void UseFile(const std::string& path)
    {
        // The reload comes after the variable is set, so nothing cached from the previous file is
        // used.
        SetTestEnvironment("NVUPDATE_CONFIG", path.c_str());
        NvReloadSettings();
    }
    // Scans the whole table and compares section and key exactly. An unknown pair fails the test
    // but still returns an empty string, so the caller's own check runs.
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
    // With no file, the table's default for MaskA is what comes back.
    EXPECT_EQ(NvGetSettingUInt("Firmware", "MaskA"), 0x80000057u);
    // A key with no default and no file line reads as empty, whether or not its section is known.
    EXPECT_EQ(NvGetSetting("Drives", "D"), "");
    EXPECT_EQ(NvGetSetting("No", "Such"), "");
    // "~" is the home folder.
    ASSERT_FALSE(HomeFolder().empty());
    // The default path for drive C starts with "~", and a read gives it with the home folder in
    // its place.
    EXPECT_EQ(NvGetSetting("Drives", "C"), HomeFolder() + "/.local/share/nvupdate/drive_c");
}

TEST_F(SettingsTest, ReadsIgnoringCaseAndSkippingMalformedLines)
{
    // Skipped here: the line before any section, lines starting with ';' or '#', the line without
    // '=' and the line with an empty key. Spaces around section names, keys and values, and the
    // CR, are trimmed.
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
    // Only the first '=' splits key from value, so "a=b" is kept whole.
    EXPECT_EQ(NvGetSetting("servers", "servicehost"), "a=b");
    EXPECT_EQ(NvGetSetting("drives", "c"), HomeFolder() + "/lab/c");
    // A key the file does not set falls back to its table default even though its section was
    // read.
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
        // Each case rewrites the file and reloads, so no earlier value carries over.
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
        // Both ports get the same text. The ServiceHost line after them shows that bad values do
        // not stop the reading of later lines.
        m_tree.WriteFile("conf/nvupdate.ini", std::string("[Servers]\nAddressServerPort=") + c.text +
                                                  "\nRelayPort=" + c.text + "\nServiceHost=svc.example\n");
        ::testing::internal::CaptureStderr();
        // Capture spans both reloads, so the count of notices over two reads of the same bad value
        // is what gets checked.
        NvReloadSettings();
        const uint32_t address = NvGetSettingUInt("Servers", "AddressServerPort");
        const uint32_t relay = NvGetSettingUInt("Servers", "RelayPort");
        const std::string relayText = NvGetSetting("Servers", "RelayPort");
        // Read again: the same bad value is not told a second time.
        NvReloadSettings();
        EXPECT_EQ(NvGetSetting("Servers", "ServiceHost"), "svc.example");
        const std::string told = ::testing::internal::GetCapturedStderr();

        // 80 and 7576 are the defaults this test expects when the value is refused.
        EXPECT_EQ(address, c.port ? c.port : 80u);
        EXPECT_EQ(relay, c.port ? c.port : 7576u);
        // A refused port also gives the table's default as text, so the text and the number agree.
        EXPECT_EQ(relayText, c.port ? std::string(c.text) : DefaultOf("Servers", "RelayPort"));
        if (c.port) {
            EXPECT_EQ(told, "");
            continue;
        }
        const std::string file = m_tree.Path("conf/nvupdate.ini");
        // Exactly two lines across both reloads: one notice per key, naming the file, the raw text
        // and the default used.
        EXPECT_EQ(told, "nvupdate: setting Servers/AddressServerPort=" + std::string(c.text) + " in " + file +
                            " is not a port (1 to 65535); using 80\n"
                            "nvupdate: setting Servers/RelayPort=" + c.text + " in " + file +
                            " is not a port (1 to 65535); using 7576\n");
    }
}

TEST_F(SettingsTest, WriteCreatesFileAndFolder)
{
    // Neither "new" nor "deeper" exists; the write must create both folders.
    UseFile(m_tree.Path("new/deeper/nvupdate.ini"));
    ASSERT_TRUE(NvWriteProfileString("Settings", "ROM File", "/tmp/x.rom"));
    // The file gets host line ends and the section and key spelled as the writer passed them.
    EXPECT_EQ(m_tree.ReadFile("new/deeper/nvupdate.ini"), HostLines("[Settings]\nROM File=/tmp/x.rom\n"));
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
    // The old value is kept so it can be restored right after the write, before any check can
    // fail.
    const char* old = std::getenv(base);
    const std::string oldValue = old ? old : "";
    SetTestEnvironment(base, m_tree.Path("user").c_str());
    // A null value removes the override, so the user's folder decides the path.
    SetTestEnvironment("NVUPDATE_CONFIG", nullptr);
    NvReloadSettings();
    const std::string path = NvSettingsFilePath();
    const bool written = NvWriteProfileString("Settings", "ROM File", "x.rom");
    SetTestEnvironment(base, old ? oldValue.c_str() : nullptr);

    EXPECT_EQ(path, expected);
    EXPECT_TRUE(written);
    EXPECT_EQ(m_tree.ReadFile("user/nvupdate/nvupdate.ini"), HostLines("[Settings]\nROM File=x.rom\n"));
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

    // The key matches "rom file" ignoring case, and its line is rewritten with the new spelling.
    ASSERT_TRUE(NvWriteProfileString("SETTINGS", "ROM File", "new.rom"));   // existing key, other case
    ASSERT_TRUE(NvWriteProfileString("servers", "ServiceHost", "svc.example"));   // new key, existing section
    ASSERT_TRUE(NvWriteProfileString("Network", "AllowHostNetwork", "0"));     // new section
    // A new key goes after the section's last key and before its blank line; a new section is
    // added at the end of the file.
    EXPECT_EQ(m_tree.ReadFile("conf/nvupdate.ini"), HostLines("; lab settings\n"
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
                                                    "AllowHostNetwork=0\n"));
    EXPECT_EQ(m_tree.ReadFile("old-link.ini"), original);
    EXPECT_EQ(NvGetSetting("Servers", "ServiceHost"), "svc.example");   // the cache was dropped

    // Only nvupdate.ini is in the folder, so no temporary file from the replacement is left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_tree.Path("conf")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"nvupdate.ini"});
}

TEST_F(SettingsTest, WriteRefusesTextThatWouldBreakTheFile)
{
    m_tree.WriteFile("conf/nvupdate.ini", "[Settings]\nROM File=a.rom\n");
    // A line break would add lines. '=' or '[' in a key, a key starting with ';', a bracket or
    // line break in a section, and an empty key or section would all read back as something else.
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
    // Compared with the raw text, not HostLines, because no write may have happened.
    EXPECT_EQ(m_tree.ReadFile("conf/nvupdate.ini"), "[Settings]\nROM File=a.rom\n");
}

TEST_F(SettingsTest, FilesInEveryEncodingAreReadAndWhatIsNoTextFileIsRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string host;   // Servers/DiscoveryHost as read
        bool told;          // one line on standard error
    };
    const std::string fallback = DefaultOf("Servers", "DiscoveryHost");
    // The UTF-8 mark is dropped; UTF-16 in either byte order comes out as UTF-8, including a
    // character above U+FFFF. A file over 1 MiB is refused with one notice and gives the defaults.
    const std::vector<Case> cases{
        {"UTF-8 with its mark", "\xEF\xBB\xBF[Servers]\nDiscoveryHost=mark.example\n", "mark.example", false},
        {"CRLF", "[Servers]\r\nDiscoveryHost=crlf.example\r\n", "crlf.example", false},
        // A lone CR ends a line too: no value may carry a line break.
        {"lone CR", "[Servers]\rDiscoveryHost=cr.example\r[Drives]\rC=~/c\r", "cr.example", false},
        {"UTF-16 LE", Utf16(u"[Servers]\r\nDiscoveryHost=w\u00e9st.example\r\n", false), "w\xC3\xA9st.example",
         false},
        {"UTF-16 BE", Utf16(u"[Servers]\nDiscoveryHost=\U0001F600.example\n", true), "\xF0\x9F\x98\x80.example",
         false},
        {"larger than 1 MiB", "[Servers]\nDiscoveryHost=big.example\n" + std::string(1u << 20, ';'), fallback, true},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a file of its own, so no case reads what another wrote.
        const std::string name = "conf/case" + std::to_string(++serial) + ".ini";
        m_tree.WriteFile(name, c.bytes);
        UseFile(m_tree.Path(name));
        ::testing::internal::CaptureStderr();
        // The notice is expected during this get, after UseFile's reload, so the file must be read
        // at the first lookup.
        const std::string host = NvGetSetting("Servers", "DiscoveryHost");
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(host, c.host);
        // Exactly one newline means exactly one notice line.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.told ? 1 : 0) << said;
        if (c.told) {
            EXPECT_NE(said.find(m_tree.Path(name)), std::string::npos) << said;
        }
    }
}

TEST_F(SettingsTest, WriteLeavesAloneWhatItCouldNotRead)
{
    // A folder, and a file too large to be settings: writing would replace
    // what was never read.
    m_tree.MakeFolder("conf/folder.ini");
    // One byte over 1 MiB: 1048577 bytes.
    m_tree.WriteFile("conf/big.ini", std::string((1u << 20) + 1, ';'));
    for (const char* name : {"conf/folder.ini", "conf/big.ini"}) {
        SCOPED_TRACE(name);
        UseFile(m_tree.Path(name));
        ::testing::internal::CaptureStderr();
        // The notice is captured only to keep the output quiet; the refusal and the untouched
        // files are what is checked.
        EXPECT_FALSE(NvWriteProfileString("Settings", "ROM File", "x.rom"));
        ::testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_tree.Path("conf/folder.ini")));
    EXPECT_EQ(std::filesystem::file_size(m_tree.Path("conf/big.ini")), (1u << 20) + 1);
}

#ifndef _WIN32
// A FIFO must neither block the reader nor be replaced by the writer.
TEST_F(SettingsTest, AFifoIsRefusedAtOnce)
{
    const std::string fifo = m_tree.Path("conf/fifo.ini");
    std::filesystem::create_directories(m_tree.Path("conf"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UseFile(fifo);
    ::testing::internal::CaptureStderr();
    // The read runs on another thread, so a blocked open of the FIFO shows up as a 10-second
    // timeout instead of a hung test.
    auto reading = std::async(std::launch::async, [] { return NvGetSetting("Servers", "DiscoveryHost"); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked reader go before failing.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        reading.wait();
        ::testing::internal::GetCapturedStderr();
        FAIL() << "reading the settings blocked on a FIFO";
    }
    // A refused FIFO reads as if the file were missing.
    EXPECT_EQ(reading.get(), DefaultOf("Servers", "DiscoveryHost"));
    const bool written = NvWriteProfileString("Settings", "ROM File", "x.rom");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written);
    EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
    struct stat st{};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    // Still a FIFO, so the refused write did not replace it.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Writing goes through a link to the file it names and keeps that file's
// mode and its UTF-8 mark.
TEST_F(SettingsTest, WriteGoesThroughALinkAndKeepsModeAndMark)
{
    // The target starts with the UTF-8 mark and CRLF line ends. The expected result keeps the mark
    // but has '\n' ends, the host's here.
    m_tree.WriteFile("real/target.ini", "\xEF\xBB\xBF[Settings]\r\nROM File=a.rom\r\n");
    ASSERT_EQ(::chmod(m_tree.Path("real/target.ini").c_str(), 0640), 0);
    std::filesystem::create_directories(m_tree.Path("conf"));
    // The relative target is resolved from the link's own folder, conf.
    std::filesystem::create_symlink("../real/target.ini", m_tree.Path("conf/nvupdate.ini"));
    UseFile(m_tree.Path("conf/nvupdate.ini"));

    ASSERT_TRUE(NvWriteProfileString("Settings", "ROM File", "b.rom"));
    // The link itself is kept and the file it names gets the new contents.
    EXPECT_TRUE(std::filesystem::is_symlink(m_tree.Path("conf/nvupdate.ini")));
    EXPECT_EQ(m_tree.ReadFile("real/target.ini"), "\xEF\xBB\xBF[Settings]\nROM File=b.rom\n");
    struct stat st{};
    ASSERT_EQ(::stat(m_tree.Path("real/target.ini").c_str(), &st), 0);
    // 07777 keeps the permission bits together with the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(NvGetSetting("Settings", "ROM File"), "b.rom");
    // Nothing else was left beside the file.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_tree.Path("real"))) {
        (void)entry;
        ++entries;
    }
    // The one entry is target.ini itself.
    EXPECT_EQ(entries, 1u);
}
#endif

}  // namespace
