// Start from a folder without a release: after the version question the
// system hears nothing more; the window names the folder and offers the
// folder chooser, whose choice is checked the same way, entered and
// remembered, and whose Cancel ends the Start. A simulated system on
// 127.0.0.1 keeps the log of every record it received.
#include "StartFlowFixture.h"

#include "platform/Settings.h"
#include "protocol/MessageCodes.h"
#include "session/SimPeer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace startflowtest;
using sessiontest::CSimPeer;

namespace {

class ReleaseChoice : public StartFlowFixture {
protected:
    void SetUp() override
    {
        StartFlowFixture::SetUp();
        // The chosen folder is remembered in a settings file of the test's.
        const char* old = std::getenv("NVUPDATE_CONFIG");
        m_hadConfig = old != nullptr;
        m_oldConfig = old ? old : "";
        ::setenv("NVUPDATE_CONFIG", (Scratch() + "/nvupdate.ini").c_str(), 1);
        NvReloadSettings();
        std::filesystem::create_directories(Empty());
        std::filesystem::create_directories(Scratch() + "/other");
        std::filesystem::current_path(Empty());
    }
    void TearDown() override
    {
        StartFlowFixture::TearDown();
        if (m_hadConfig)
            ::setenv("NVUPDATE_CONFIG", m_oldConfig.c_str(), 1);
        else
            ::unsetenv("NVUPDATE_CONFIG");
        NvReloadSettings();
    }
    std::string Empty() const { return Scratch() + "/empty"; }
    std::string RecordLog() const { return Scratch() + "/records"; }

    // Lists the simulated NC8, types the password, accepts the warning and
    // presses Start.
    void Start(uint16_t port)
    {
        Open();
        ListAndSelect(CSystemEntry("SIM", htonl(INADDR_LOOPBACK), port, kTypeWinCeX86, 8));
        m_ui.Type(*m_dlg, IDC_PASSWORD, "pw");
        m_ui.AnswerNextMessageBox(IDYES);
        m_ui.WhenDialog(IDD_UPDATE_DIALOG, [this](CHeadlessUi& ui, CDialog& dialog) {
            m_updateOpened = true;
            ui.Click(dialog, IDCANCEL);
        });
        m_dlg->OnStart();
    }
    // The codes of the records the system received, in order.
    std::vector<int> ReceivedCodes() const
    {
        std::vector<int> codes;
        std::ifstream in(RecordLog());
        for (int code = 0, sink = 0; in >> code >> sink;)
            codes.push_back(code);
        return codes;
    }

    bool m_updateOpened = false;

private:
    bool m_hadConfig = false;
    std::string m_oldConfig;
};

std::string NoReleaseBox(const std::string& folder, const std::string& missing)
{
    return "No release for NC8 (WinCE X86C) in the release folder\n" + folder + "\n\nMissing or unreadable: " +
           missing + "\n\nChoose the folder that holds the release.";
}

TEST_F(ReleaseChoice, CancelledChooserEndsTheStartWithNothingSentAfterTheVersionQuestion)
{
    CSimPeer system("pw", {"--log", RecordLog()});
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    // A second folder without a release is named in its turn; then Cancel.
    m_ui.AnswerNextFolderChooser(Scratch() + "/other");
    m_ui.AnswerNextFolderChooser(std::nullopt);
    Start(system.Port());

    EXPECT_FALSE(m_updateOpened);
    EXPECT_EQ(m_dlg->m_lastStart, CNVUPDATEDlg::EStartResult::NoRelease);
    EXPECT_EQ(g_pServer, nullptr) << "the logged-in session is closed";
    const std::vector<int> codes = ReceivedCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), NV_MSG_GET_VERSION) << "the system heard something after the version question";

    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kWarning, NoReleaseBox(Empty(), "GATEWAY_X86C"),
                                                    NoReleaseBox(Scratch() + "/other", "GATEWAY_X86C")}));
    ASSERT_EQ(m_ui.FolderChoosers().size(), 2u);
    EXPECT_EQ(m_ui.FolderChoosers()[0].caption, "Choose the release folder");
    EXPECT_EQ(m_ui.FolderChoosers()[0].startFolder, Empty());
    EXPECT_EQ(m_ui.FolderChoosers()[1].startFolder, Scratch() + "/other");
    EXPECT_EQ(NvGetSetting("Paths", "ReleaseFolder"), "") << "a folder without a release is not remembered";
    EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 1) << "the list keeps its entry";
}

TEST_F(ReleaseChoice, ChosenReleaseFolderIsEnteredRememberedAndUpdated)
{
    CSimPeer system("pw", {"--log", RecordLog()});
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    // A folder that cannot be entered is told, and the chooser comes again.
    m_ui.AnswerNextFolderChooser(Scratch() + "/no-such-folder");
    m_ui.AnswerNextFolderChooser(ReleaseFolder());
    Start(system.Port());

    EXPECT_TRUE(m_updateOpened);
    EXPECT_EQ(m_dlg->m_lastStart, CNVUPDATEDlg::EStartResult::Cancelled);
    ASSERT_EQ(m_ui.FolderChoosers().size(), 2u);
    ASSERT_EQ(BoxTexts().size(), 3u);
    EXPECT_NE(BoxTexts()[2].find("no-such-folder"), std::string::npos) << BoxTexts()[2];
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(ReleaseFolder()));
    EXPECT_EQ(NvGetSetting("Paths", "ReleaseFolder"), ReleaseFolder());
}

TEST_F(ReleaseChoice, CommandLineDialogNotesTheProblemWithoutAskingAnything)
{
    CSimPeer system("pw", {"--log", RecordLog()});
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    Open();
    m_dlg->SetAskForReleaseFolder(false);
    ListAndSelect(CSystemEntry("SIM", htonl(INADDR_LOOPBACK), system.Port(), kTypeWinCeX86, 8));
    m_ui.Type(*m_dlg, IDC_PASSWORD, "pw");
    m_ui.AnswerNextMessageBox(IDYES);
    m_dlg->OnStart();

    EXPECT_EQ(m_dlg->m_lastStart, CNVUPDATEDlg::EStartResult::NoRelease);
    EXPECT_EQ(m_dlg->m_releaseProblem,
              "no release for NC8 (WinCE X86C) in " + Empty() + " (missing or unreadable: GATEWAY_X86C)");
    EXPECT_TRUE(m_ui.FolderChoosers().empty());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kWarning});
    ASSERT_FALSE(ReceivedCodes().empty());
    EXPECT_EQ(ReceivedCodes().back(), NV_MSG_GET_VERSION);
}

}  // namespace
