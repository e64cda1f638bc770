// What a system or a server sends reaches the command line's output shown,
// never obeyed: a connecting line, a message box with a version text the
// system chose, and the report's lines keep their own line breaks only.
#include "app/CommandLineUi.h"
#include "app/VersionGate.h"
#include "remote/ConnectDlg.h"
#include "update/UpdateReport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// What the command line's back end printed while run ran.
template <class TRun>
std::string Printed(const TRun& run)
{
    // The command-line back end is constructed with a FILE*, so its output is captured in a
    // temporary file that is read back after the run.
    FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (!out)
        return "";
    {
        CCommandLineUi ui(out, false);
        CScopedUiBackend scope(&ui);
        run(ui);
        // FlushLog runs while the back end is still installed, and leaving the block then ends the
        // scope and the UI before the file is read.
        ui.FlushLog();
    }
    std::string text;
    // Writing left the file position at the end, so without the rewind the first fgetc returns EOF
    // and the text is empty.
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

// Raw peer text, paired with the exact single line expected for it on output.
struct PeerCase {
    std::string peer;
    std::string shown;
};

const std::vector<PeerCase>& PeerCases()
{
    // The last case splits its literal so the hex escape does not swallow "2J". It shows that a
    // UTF-8 CSI and a lone 0x9B byte both come out as \x9b.
    static const std::vector<PeerCase> cases{
        {"Discovery Service: Connected", "Discovery Service: Connected"},
        {"X\tNC8\nEVIL (10.0.0.9:1)", "X\\tNC8\\nEVIL (10.0.0.9:1)"},
        {"\x1b]0;owned\x07\x1b[2J\x1b[31mSystem Upgrade to 5.2 Build 737.0 Rel successful",
         "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mSystem Upgrade to 5.2 Build 737.0 Rel successful"},
        {"busy\r\nSystem Upgrade to 5.2 Build 737.0 Rel successful",
         "busy\\r\\nSystem Upgrade to 5.2 Build 737.0 Rel successful"},
        {"\xc2\x9b" "2J\x9b", "\\x9b2J\\x9b"},
    };
    return cases;
}

TEST(PeerText, AConnectingLineIsOneShownLine)
{
    for (const PeerCase& c : PeerCases()) {
        SCOPED_TRACE(c.shown);
        const std::string printed = Printed([&](CCommandLineUi&) {
            CConnectDlg connecting;
            ASSERT_TRUE(connecting.Create());
            connecting.ShowStatus(c.peer);
            connecting.DestroyWindow();
        });
        EXPECT_EQ(printed, c.shown + "\n");
    }
}

TEST(PeerText, AVersionInTheRefusalBoxAddsNoLine)
{
    for (const PeerCase& c : PeerCases()) {
        SCOPED_TRACE(c.shown);
        // The version comes from the peer, and the expected box keeps its fixed lines around it,
        // so an escaped version must neither add nor split a line.
        const std::string box = VersionRefusalText(c.peer);
        const std::string printed = Printed([&](CCommandLineUi& ui) { ui.MessageBox(box, "NVUPDATE", MB_OK); });
        EXPECT_EQ(printed, "ERROR:\nCannot Upgrade From Version:\n" + c.shown +
                               "\nto Version\n5.2.737.0\nMinimum Version : 4.0.222.0\nMaximum Version : 5_2_737_0\n");
    }
}

TEST(PeerText, AReportKeepsOneLinePerLogLineAndOneLinePerHeader)
{
    for (const PeerCase& c : PeerCases()) {
        SCOPED_TRACE(c.shown);
        CUpdateReport report;
        report.systemName = c.peer;
        report.lines = {"Starting Update Procedure", c.peer, "done"};
        const std::string text = ReportText(report);
        EXPECT_NE(text.find("\n\nStarting Update Procedure\n" + c.shown + "\ndone\n"), std::string::npos) << text;
        const size_t system = text.find("\nSystem: ");
        ASSERT_NE(system, std::string::npos);
        // Nine is the length of "\nSystem: ", so header runs from just after that label up to the
        // next line break.
        const std::string header = text.substr(system + 9, text.find('\n', system + 1) - system - 9);
        // Line breaks join; everything else shows as in the log.
        EXPECT_EQ(header.find_first_of("\x1b\r\t\x07"), std::string::npos) << header;
        // The UTF-8 CSI is searched for as a byte pair, so other two-byte characters that start
        // with 0xC2 are not counted.
        EXPECT_EQ(header.find("\xc2\x9b"), std::string::npos) << header;
    }
}

}  // namespace
