#include "app/Edition.h"

#include "platform/FileSystem.h"
#include "platform/HostFolders.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct PathCase {
    std::string path;
    bool oem;
};

TEST(EditionTest, ProgramPathRule)
{
    const std::string longFolder(300, 'x');
    const std::array<PathCase, 10> cases{{
        {"/opt/nvupdate/nvupdate", false},
        {"/opt/nvupdate/TALVERO.EXE", true},
        {"/opt/nvupdate/talvero.exe", true},                // compared upper-cased
        {"/opt/nvupdate/TalVero.Exe", true},
        {"/opt/talvero.exe/nvupdate", true},                // a folder name counts too
        {"/opt/nvupdate/talvero.exe.bak", true},            // anywhere in the path
        {"/opt/nvupdate/talvero_exe", false},
        {"/" + longFolder + "/talvero.exe", false},         // beyond the first 255 characters
        {"/" + std::string(242, 'y') + "/talvero.exe", true},   // 255 characters: all examined
        {"/" + std::string(243, 'y') + "/talvero.exe", false},  // 256: the last E is cut off
    }};
    for (const PathCase& c : cases)
        EXPECT_EQ(IsOemProgramPath(c.path), c.oem) << c.path.substr(0, 60) << "... (" << c.path.size() << " chars)";
}

#ifdef _WIN32
// Runs copies of the probe program under other names and paths; each prints
// its edition. Windows names a program by the path it was started from
// (GetModuleFileNameW), so copies are what counts; a shortcut starts its
// target under the target's name.
class EditionProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("nv_edition_" + std::to_string(NvCurrentProcessId()));
        fs::create_directories(m_dir);
        // The probe is built beside this test program.
        std::string self;
        ASSERT_TRUE(NvGetProgramPath(&self));
        m_probe = fs::path(NvHostFsPath(self)).parent_path() / "nv_edition_probe.exe";
        ASSERT_TRUE(fs::exists(m_probe)) << m_probe.string();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string Run(const fs::path& program) const
    {
        FILE* pipe = _wpopen((L"\"" + program.wstring() + L"\"").c_str(), L"r");
        if (!pipe)
            return "popen failed";
        char buffer[64] = {};
        std::string out;
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        _pclose(pipe);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    fs::path m_dir;
    fs::path m_probe;
};

TEST_F(EditionProbeTest, CopiesRunTheEditionOfTheirName)
{
    struct Case {
        const char* path;   // of the copy, below the test folder
        const char* edition;
    };
    const std::array<Case, 5> cases{{
        {"nvupdate.exe", "general"},
        {"talvero.exe", "oem"},
        {"upper\\TALVERO.EXE", "oem"},
        {"mixed\\TalVero.Exe", "oem"},
        {"in\\talvero.exe\\nvupdate.exe", "oem"},   // a folder of that name counts too
    }};
    for (const Case& c : cases) {
        const fs::path copy = m_dir / c.path;
        fs::create_directories(copy.parent_path());
        fs::copy_file(m_probe, copy, fs::copy_options::overwrite_existing);
        EXPECT_EQ(Run(copy), c.edition) << c.path;
    }
}
#else
// Runs the probe program under other names and paths; it prints its edition.
class EditionProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nv_edition_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // The shell line runs with the test folder as its current folder.
    std::string Run(const std::string& line) const
    {
        const std::string command = "cd '" + m_dir.string() + "' && timeout 20 " + line + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return "popen failed";
        char buffer[64] = {};
        std::string out;
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
        while (!out.empty() && (out.back() == '\n'))
            out.pop_back();
        return out;
    }

    fs::path m_dir;
};

TEST_F(EditionProbeTest, CopiesAndLinksRunTheEditionOfTheirName)
{
    const fs::path probe = NV_EDITION_PROBE;
    fs::copy_file(probe, m_dir / "talvero.exe");
    fs::copy_file(probe, m_dir / "general");
    fs::create_directory(m_dir / "bin");
    fs::create_symlink(probe, m_dir / "bin" / "talvero.exe");
    // The reverse link: an ordinary name for the OEM-named copy.
    fs::create_symlink(m_dir / "talvero.exe", m_dir / "bin" / "plain");

    struct Case {
        const char* line;
        const char* edition;
    };
    const std::array<Case, 7> cases{{
        {"./general", "general"},
        {"./talvero.exe", "oem"},                       // a copy under the OEM name
        {"\"$PWD/talvero.exe\"", "oem"},
        {"bin/talvero.exe", "oem"},                     // a link under the OEM name
        {"env PATH=\"$PWD/bin\" talvero.exe", "oem"},   // the link found on PATH
        {"bin/plain", "general"},                       // the name started under decides
        {"env PATH=\"$PWD/bin\" plain", "general"},
    }};
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.line), c.edition) << c.line;
}

TEST_F(EditionProbeTest, AStartedNameThatIsAnotherFileDoesNotCount)
{
    // argv[0] names an OEM file that is not the program: the program's own
    // file decides.
    fs::copy_file(NV_EDITION_PROBE, m_dir / "general");
    fs::copy_file(NV_EDITION_PROBE, m_dir / "talvero.exe");
    EXPECT_EQ(Run("bash -c 'exec -a \"$PWD/talvero.exe\" ./general'"), "general");
}

#endif

}  // namespace
