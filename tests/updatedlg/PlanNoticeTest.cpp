// The real plan's notice in the log: what is wrong with the release is the
// first thing the update writes, and a release that cannot be sent whole
// never ends with the success line.
#include "UpdateDlgFixture.h"

#include <filesystem>
#include <unistd.h>

namespace updatedlgtest {
namespace {

TEST_F(UpdateDlgTest, AReleaseThatCannotBeReadOrSentWholeIsToldFirstAndNeverSucceeds)
{
    const std::string root = m_tree.Path("release");
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::vector<std::string> firstLines;   // after "System Type: ..."
        bool systemTouched;
    } cases[] = {
        {"a 4 GB loose file",
         [&] {
             m_tree.WriteFile("release/MEDIAPLATE.DAT", "");
             ASSERT_EQ(::truncate((root + "/MEDIAPLATE.DAT").c_str(), off_t{4} << 30), 0);
         },
         {"ERROR: File Too Large To Send (4294967296 bytes): " + root + "\\MEDIAPLATE.DAT",
          "Update Not Started: files of 2 GB or more cannot be sent", kErrorLine},
         false},
        {"the release folder removed", [&] { std::filesystem::remove_all(root); },
         {"ERROR: Cannot Read Release Folder, no release files found", "Shutting Down Remote Subsystems..."}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_tree.WriteFile("release/NVCONFIG.EXE", "config");
        ASSERT_EQ(::chdir(root.c_str()), 0);
        c.spoil();
        CHeadlessUi ui;
        CScopedUiBackend uiScope(&ui);
        CSystemEntry entry("SYS", 0, 0, kTypeFullGateway, 0);   // no session: every query fails at once
        CTestUpdateDlg dlg(&entry, 0, m_journal);
        ui.ThenAdvance(20000);
        ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& u, CDialog& d) { u.Click(d, IDCANCEL); });
        dlg.DoModal();

        ASSERT_GE(dlg.log.size(), 2 + c.firstLines.size());
        EXPECT_EQ(std::vector<std::string>(dlg.log.begin() + 2, dlg.log.begin() + 2 + c.firstLines.size()),
                  c.firstLines);
        EXPECT_EQ(dlg.log.back(), kErrorLine);
        EXPECT_EQ(std::count(dlg.log.begin(), dlg.log.end(), kSuccessLine), 0);
        EXPECT_EQ(dlg.button, "Done");
        EXPECT_EQ(std::count(dlg.log.begin(), dlg.log.end(), "Shutting Down Remote Subsystems..."),
                  c.systemTouched ? 1 : 0);
        ASSERT_EQ(::chdir(m_tree.Root().c_str()), 0);
        std::filesystem::remove_all(root);
    }
}

}  // namespace
}  // namespace updatedlgtest
