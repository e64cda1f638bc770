// Start against a simulated system on 127.0.0.1, listed the way discovery
// lists it: the login with the typed password, the version range, and a
// version query that stays unanswered. Fake clock; its socket waits look for
// up to 20 real ms so that the simulator can answer.
#include "StartFlowFixture.h"

#include "session/SimPeer.h"
#include "sim/ControlChannel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace startflowtest;
using sessiontest::CSimPeer;

namespace {

// Drives the main dialog's Start against a CSimPeer simulator on the loopback address and reads
// the result from the fixture and the headless UI. Each case opens a fresh dialog, lists the
// simulator and scripts the password and the Yes answer to the warning before calling OnStart,
// then closes the dialog. m_seen is reset before Start and has a value only when an update was
// reached. Message boxes are counted as the difference from the count taken just before OnStart,
// so boxes from earlier cases never count.
class StartGateway : public StartFlowFixture {
protected:
    void ListSimulated(uint16_t port)
    {
        // htonl puts INADDR_LOOPBACK in network byte order, the order the later address comparison
        // with inet_addr-style values expects.
        ListAndSelect(CSystemEntry("SIM", htonl(INADDR_LOOPBACK), port, kTypeWinCeX86, 8));
    }
    static std::string ControlPath()
    {
        // The process id keeps separate test runs from sharing one control socket path.
        return ::testing::TempDir() + "startflow-" + std::to_string(::getpid()) + ".ctl";
    }
};

TEST_F(StartGateway, LogsInOnlyWithTheRightPassword)
{
    struct Case {
        const char* what;
        int templateId;
        const char* systemPassword;
        const char* typed;   // into the password edit; nullptr: the OEM edition has none
        bool loggedIn;
    };
    const std::vector<Case> cases{
        {"right password", IDD_NVUPDATE_DIALOG, "s3cret", "s3cret", true},
        {"wrong password", IDD_NVUPDATE_DIALOG, "s3cret", "S3cret", false},
        {"OEM edition, empty password", IDD_OEM_DIALOG, "", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSimPeer system(c.systemPassword);
        ASSERT_NE(system.Port(), 0) << "the simulator did not start";
        // The OEM template has no password edit, which is why its case types nothing.
        Open(c.templateId);
        ListSimulated(system.Port());
        if (c.typed)
            m_ui.Type(*m_dlg, IDC_PASSWORD, c.typed);
        // Only IDD_NVUPDATE_DIALOG raises the Yes/No warning, so scripting IDYES just for it keeps
        // the script matched to the boxes that appear.
        const bool warned = c.templateId == IDD_NVUPDATE_DIALOG;
        if (warned)
            m_ui.AnswerNextMessageBox(IDYES);
        if (c.loggedIn)
            CancelNextUpdate();
        // Without the reset, a value left by the right-password case would let the wrong-password
        // case pass.
        m_seen.reset();
        const size_t boxesBefore = m_ui.MessageBoxes().size();

        m_dlg->OnStart();

        EXPECT_FALSE(m_ui.ScriptRanOut());
        const size_t boxes = m_ui.MessageBoxes().size() - boxesBefore;
        ASSERT_EQ(m_seen.has_value(), c.loggedIn);
        if (c.loggedIn) {
            EXPECT_EQ(boxes, warned ? 1u : 0u);
            EXPECT_TRUE(m_seen->loggedIn);
            EXPECT_EQ(m_seen->entry.port, system.Port());
            EXPECT_EQ(m_seen->entry.type, kTypeWinCeX86);
            // A completed Start empties the list, while g_pServer keeps the session.
            EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 0);
            EXPECT_NE(g_pServer, nullptr) << "the session stays after the update";
        } else {
            // The two boxes are the warning, then kNoConnection; the entry stays listed and the
            // main dialog stays open.
            ASSERT_EQ(boxes, 2u);
            EXPECT_EQ(m_ui.MessageBoxes().back().text, kNoConnection);
            EXPECT_EQ(m_ui.MessageBoxes().back().style, unsigned{MB_OK});
            EXPECT_EQ(g_pServer, nullptr);
            EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 1);
            EXPECT_FALSE(MainDialogEnded());
        }
        Close();
    }
}

TEST_F(StartGateway, OnlyVersionsInsideTheRangeAreUpdated)
{
    const std::string control = ControlPath();
    // The control channel changes the version the simulator reports between cases without
    // restarting it.
    CSimPeer system("pw", {"--control", control});
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    struct Case {
        const char* version;
        bool accepted;
    };
    // The fourth component counts below the third: 5.2.737.1 is newer than
    // the release this utility carries.
    const std::vector<Case> cases{
        {"4.0.221.9", false}, {"4.0.222.0", true}, {"5.2.737.0", true}, {"5.2.737.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::string reply;
        ASSERT_TRUE(SendControlLine(control, std::string("version ") + c.version, kControlReplyLimitMs, &reply));
        ASSERT_EQ(reply, "ok");
        Open();
        ListSimulated(system.Port());
        m_ui.Type(*m_dlg, IDC_PASSWORD, "pw");
        m_ui.AnswerNextMessageBox(IDYES);
        if (c.accepted)
            CancelNextUpdate();
        m_seen.reset();
        const size_t boxesBefore = m_ui.MessageBoxes().size();

        m_dlg->OnStart();

        EXPECT_FALSE(m_ui.ScriptRanOut());
        ASSERT_EQ(m_seen.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(m_ui.MessageBoxes().size() - boxesBefore, 1u) << "the warning only";
        } else {
            ASSERT_EQ(m_ui.MessageBoxes().size() - boxesBefore, 2u);
            EXPECT_EQ(m_ui.MessageBoxes().back().text,
                      std::string("ERROR:\nCannot Upgrade From Version:\n") + c.version +
                          "\nto Version\n5.2.737.0\nMinimum Version : 4.0.222.0\nMaximum Version : 5_2_737_0");
            EXPECT_EQ(m_ui.MessageBoxes().back().style, unsigned{MB_OK});
            EXPECT_EQ(g_pServer, nullptr);
            EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 1);
        }
        Close();
    }
}

TEST_F(StartGateway, UnansweredVersionQueryEndsWithoutAMessage)
{
    // The simulator leaves the version query unanswered, so Start stops after the warning, with no
    // error box, no session and the entry still listed.
    CSimPeer system("pw", {"--never", "8120"});
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    Open();
    ListSimulated(system.Port());
    m_ui.Type(*m_dlg, IDC_PASSWORD, "pw");
    m_ui.AnswerNextMessageBox(IDYES);

    m_dlg->OnStart();

    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kWarning});
    EXPECT_FALSE(m_ui.ScriptRanOut()) << "no update dialog";
    EXPECT_EQ(g_pServer, nullptr);
    EXPECT_EQ(m_dlg->m_listSystems.GetCount(), 1);
}

}  // namespace
