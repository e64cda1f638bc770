// The reports the Start flow leaves: a refused password, a refused version,
// an update cancelled and an update that failed (written when it failed, not
// when its dialog is closed), each against a simulated
// system on 127.0.0.1 listed as discovery lists it; none when the warning
// is declined. Fake clock; socket waits look for up to 20 real ms.
#include "ReportFolder.h"
#include "startflow/StartFlowFixture.h"

#include "session/SimPeer.h"
#include "update/UpdateReport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace startflowtest;
using sessiontest::CSimPeer;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The header's value of key ("" when there is none).
std::string Header(const std::vector<std::string>& lines, const std::string& key)
{
    for (const std::string& line : lines) {
        if (line.empty())
            break;
        if (line.rfind(key + ": ", 0) == 0)
            return line.substr(key.size() + 2);
    }
    return "";
}

// The log part: the lines after the header's blank line.
std::vector<std::string> LogPart(const std::vector<std::string>& lines)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty())
            return std::vector<std::string>(lines.begin() + static_cast<long>(i) + 1, lines.end());
    }
    return {};
}

class StartReport : public StartFlowFixture {
protected:
    // Lists the simulated system, types the password and answers the
    // warning; then Start.
    void Start(uint16_t port, const std::string& password, int warningAnswer = IDYES)
    {
        Open();
        ListAndSelect(CSystemEntry("SIM", htonl(INADDR_LOOPBACK), port, kTypeWinCeX86, 8));
        m_ui.Type(*m_dlg, IDC_PASSWORD, password);
        m_ui.AnswerNextMessageBox(warningAnswer);
        m_dlg->OnStart();
    }
    // The only report's lines.
    std::vector<std::string> OnlyReport()
    {
        const std::vector<std::string> names = m_reports.Names();
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1)
            return {};
        EXPECT_EQ(m_dlg->m_lastReportPath, m_reports.Reports() + "/" + names[0]);
        return Lines(ReadWhole(m_reports.Reports() + "/" + names[0]));
    }

    CReportFolder m_reports;
};

TEST_F(StartReport, RefusalsLeaveAReportWithTheirText)
{
    struct Case {
        const char* what;
        std::vector<std::string> flags;
        const char* typed;
        std::string result;
        std::string versionBefore;
        CNVUPDATEDlg::EStartResult start;
    };
    const std::vector<Case> cases{
        {"wrong password", {}, "wrong", "ERROR: Cannot Create Connection to System", "(not asked)",
         CNVUPDATEDlg::EStartResult::ConnectionFailed},
        {"old version", {"--version-text", "3.0.0.0"}, "pw",
         "ERROR: Cannot Upgrade From Version: 3.0.0.0 to Version 5.2.737.0 Minimum Version : 4.0.222.0 Maximum "
         "Version : 5_2_737_0",
         "3.0.0.0", CNVUPDATEDlg::EStartResult::VersionRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSimPeer system("pw", c.flags);
        ASSERT_NE(system.Port(), 0) << "the simulator did not start";
        Start(system.Port(), c.typed);
        EXPECT_EQ(m_dlg->m_lastStart, c.start);
        const std::vector<std::string> report = OnlyReport();
        EXPECT_EQ(Header(report, "System"), "SIM");
        EXPECT_EQ(Header(report, "Reached"), "127.0.0.1:" + std::to_string(system.Port()));
        EXPECT_EQ(Header(report, "Version before"), c.versionBefore);
        EXPECT_EQ(Header(report, "Result"), c.result);
        EXPECT_TRUE(LogPart(report).empty());
        for (const std::string& line : report)
            EXPECT_EQ(line.find("pw"), std::string::npos) << "the password shows: " << line;
        Close();
        for (const std::string& name : m_reports.Names())
            std::remove((m_reports.Reports() + "/" + name).c_str());
    }
}

TEST_F(StartReport, ADeclinedWarningLeavesNone)
{
    CSimPeer system("pw");
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    Start(system.Port(), "pw", IDNO);
    EXPECT_EQ(m_dlg->m_lastStart, CNVUPDATEDlg::EStartResult::NotStarted);
    EXPECT_TRUE(m_reports.Names().empty());
}

TEST_F(StartReport, ACancelledUpdateLeavesItsLog)
{
    CSimPeer system("pw");
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    CancelNextUpdate();
    Start(system.Port(), "pw");
    EXPECT_EQ(m_dlg->m_lastStart, CNVUPDATEDlg::EStartResult::Cancelled);
    const std::vector<std::string> report = OnlyReport();
    EXPECT_EQ(Header(report, "Version before"), "5.0.300.0");
    EXPECT_EQ(Header(report, "Type"), "NC8 (WinCE X86C)");
    EXPECT_EQ(Header(report, "Result"), "Cancelled before the update ended");
    EXPECT_EQ(LogPart(report), (std::vector<std::string>{"Starting Update Procedure", "System Type: NC8 (WinCE X86C)"}));
}

TEST_F(StartReport, AFailedUpdateLeavesItsLogToTheErrorLine)
{
    // The system never answers the first step's request.
    CSimPeer system("pw", {"--never", "8200"});
    ASSERT_NE(system.Port(), 0) << "the simulator did not start";
    m_ui.ThenAdvance(90000, 1000);
    // The report is there once the update ended, while the dialog still
    // waits for its button.
    size_t reportsWhileOpen = 0;
    m_ui.WhenDialog(IDD_UPDATE_DIALOG, [&](CHeadlessUi& ui, CDialog& dialog) {
        reportsWhileOpen = m_reports.Names().size();
        ui.Click(dialog, IDCANCEL);
    });
    Start(system.Port(), "pw");
    EXPECT_EQ(reportsWhileOpen, 1u);
    EXPECT_EQ(m_dlg->m_lastStart, CNVUPDATEDlg::EStartResult::Failed);
    const std::vector<std::string> report = OnlyReport();
    EXPECT_EQ(Header(report, "Result"), kUpdateFailedLine);
    const std::vector<std::string> log = LogPart(report);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "Starting Update Procedure");
    EXPECT_EQ(log.back(), kUpdateFailedLine);
}

}  // namespace
