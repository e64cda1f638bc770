// The connecting dialog on a real screen, driven like the connection code
// drives it: created modeless over the modal main dialog, shown, then fed
// status lines with no message dispatched in between. After every line the
// screen is photographed at once, so each photo shows only what ShowStatus
// itself painted. Then the program waits in its event loop (so AT-SPI can
// read the list) until the checker says it is done.
//
//   nv_connect_dlg_gui <output folder>
#include "remote/ConnectDlg.h"
#include "ui/wx/WxUi.h"

#include <wx/app.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<std::string> kLines{
    "Connecting to Discovery Service...",
    "Found system OK",
    "",
    "ERROR: Connection refused",
    "Connecting to Address Server...",
};

bool Screenshot(const std::filesystem::path& file)
{
    const std::string command = "import -window root '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

// What the Start handler does around a connection attempt, with a photo
// after every line; then it waits in the event loop for the checker.
int RunAttempt(CDialog& mainDlg, const std::filesystem::path& out, const std::filesystem::path& done)
{
    CConnectDlg dlg;
    if (!dlg.Create(&mainDlg))
        return 1;
    dlg.ShowWindow(true);
    for (size_t i = 0; i < kLines.size(); ++i) {
        dlg.ShowStatus(kLines[i]);
        if (!Screenshot(out / ("connect-line-" + std::to_string(i + 1) + ".png")))
            return 1;
    }
    if (!Screenshot(out / "connect-dialog.png"))
        return 1;
    // Now serve the checker: the event loop runs, bounded to 60 s.
    for (int turn = 0; turn < 3000 && !std::filesystem::exists(done); ++turn) {
        NvPumpWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool checked = std::filesystem::exists(done);
    dlg.EndDialog(0);
    return checked ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    const std::filesystem::path done = out / "connect-dialog.done";
    std::filesystem::remove(done);

    return NvRunWxProgram(argc, argv, [&] {
        // As in the program: the attempt runs inside a click handler of the
        // modal main dialog, whose own loop is running underneath.
        CDialog mainDlg(102);
        int result = 1;
        wxTheApp->CallAfter([&] {
            result = RunAttempt(mainDlg, out, done);
            mainDlg.EndDialog(IDOK);
        });
        mainDlg.DoModal();
        return result;
    });
}
