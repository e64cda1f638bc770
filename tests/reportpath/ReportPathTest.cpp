/*
 * Checks that the default report folder, and the path of a report written there, are spelt with
 * the system's own separator. The fixture points the settings file and the state-folder variable
 * at a scratch folder for this process, then reloads the settings. Teardown restores both
 * variables, reloads again and removes the folder. The test compares ReportFolder and the path
 * WriteUpdateReport returns against texts built with kSep.
 */
#include "platform/HostFolders.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "update/UpdateReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Paths shown to a person are spelt as the system spells them.
#ifdef _WIN32
const char* const kStateVariable = "LOCALAPPDATA";
const std::string kSep = "\\";
#else
const char* const kStateVariable = "XDG_STATE_HOME";
const std::string kSep = "/";
#endif

void SetVariable(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

// A settings file without a reports folder, and a state folder of its own,
// both in a scratch folder; the old environment comes back afterwards.
class ReportPath : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders; for example, pid 4242 gives nv_report_path_4242 under the temp directory.
        m_root = std::filesystem::temp_directory_path() /
                 ("nv_report_path_" + std::to_string(NvCurrentProcessId()));
        std::filesystem::create_directories(m_root / "state");
        // The file enables reports but names no folder, so ReportFolder has to use its default
        // under the state folder.
        std::ofstream(m_root / "nvupdate.ini") << "[Reports]\nEnabled=1\n";
        // Both old values are saved before either is overwritten; an unset variable is saved as an
        // empty string.
        Save("NVUPDATE_CONFIG", m_oldConfig);
        Save(kStateVariable, m_oldState);
        SetVariable("NVUPDATE_CONFIG", (m_root / "nvupdate.ini").string());
        SetVariable(kStateVariable, State());
        // Settings are reloaded only after both variables change, so that the new file and state
        // folder take effect together.
        NvReloadSettings();
    }
    void TearDown() override
    {
        SetVariable("NVUPDATE_CONFIG", m_oldConfig);
        SetVariable(kStateVariable, m_oldState);
        NvReloadSettings();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    // The state folder as the system spells it (backslashes on Windows).
    std::string State() const { return (m_root / "state").string(); }

private:
    static void Save(const char* name, std::string& into)
    {
        const char* value = std::getenv(name);
        into = value ? value : "";
    }
    std::filesystem::path m_root;
    std::string m_oldConfig;
    std::string m_oldState;
};

TEST_F(ReportPath, DefaultFolderAndReportUseTheSystemsSeparator)
{
    // On POSIX this is <scratch>/state/nvupdate/reports, every part joined with "/".
    const std::string folder = State() + kSep + "nvupdate" + kSep + "reports";
    EXPECT_EQ(ReportFolder(), folder);

    CUpdateReport report;
    report.systemName = "ALPHA";
    report.started = 1700000000;
    report.ended = report.started + 60;
    report.result = "System Upgrade to 5.2 Build 737.0 Rel successful";
    const std::string path = WriteUpdateReport(report);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path, folder + kSep + ReportFileName(report.started, "ALPHA"));
    // Searches for the other system's separator, a backslash on POSIX and a slash on Windows; npos
    // means the spelling is not mixed.
    EXPECT_EQ(path.find(kSep == "/" ? '\\' : '/'), std::string::npos) << path;
    EXPECT_TRUE(std::filesystem::exists(NvHostFsPath(path))) << path;
}

}  // namespace
