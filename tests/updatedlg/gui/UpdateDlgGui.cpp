// The update dialog on a real screen, run modally from inside the main
// dialog as the Start flow runs it, with scripted steps: folder checks that
// fill the log past its height, a long path line, a transfer that moves both
// bars (the screen is photographed half-way, from inside the step, so the
// photo shows only what the dialog painted itself), and a wait that appends
// dots. The checker reads the log through AT-SPI and presses OK.
//
//   nv_update_dlg_gui <output folder>
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "ui/wx/WxUi.h"
#include "update/UpdateDlg.h"
#include "update/UpdateProc.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kTransferBytes = 2000000;
constexpr int kTransferPumps = 40;

const char* const kFolders[] = {
    "VOICEMSGS", "PLISTS", "SOUNDS", "FONTS", "TEXTURES", "DRIVERS", "APPLET", "APPLET\\ICONS",
    "APPLET\\ICONS\\CHANNELS", "APPLET\\ICONS\\CHANNELS\\SATRAD", "APPLET\\ICONS\\CONFIG",
    "APPLET\\ICONS\\MAIN\\96PT\\MEDIALIB",
};
const std::string kLongLine =
    "PATH: /home/technician/releases/5.2 Build 737.0 Rel/GATEWAY_WIN32/DRIVERS/"
    "NVSERIAL_USB_CONVERTER_SECOND_FLOOR_PANEL.DLL";

// A step that does what it is given, pumping like the real ones.
class CGuiStep : public CUpdateProc {
public:
    CGuiStep(uint32_t total, std::function<void(CUpdateHost&, CGuiStep&)> work)
        : m_total(total), m_work(std::move(work))
    {
    }
    int Execute(CUpdateHost& dlg) override
    {
        m_running = 1;
        m_work(dlg, *this);
        Finish(false);
        return 1;
    }
    uint32_t GetTotalSize() override { return m_total; }
    uint32_t GetDoneSize() override { return m_done; }
    void SetDone(uint32_t done) { m_done = done; }

private:
    uint32_t m_total;
    uint32_t m_done = 0;
    std::function<void(CUpdateHost&, CGuiStep&)> m_work;
};

bool Screenshot(const std::filesystem::path& file)
{
    const std::string command = "import -window root '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
}

int RunUpdate(CDialog& mainDlg, const std::filesystem::path& out)
{
    bool photographed = false;
    CSystemEntry entry("Kitchen", 0, 0, kTypePassthrough, 0);
    // A passthrough brick's plan is its flash step alone: here, the transfer.
    CUpdateDlg dlg(&mainDlg, &entry, 0, [&]() -> CUpdateProc* {
        return new CGuiStep(kTransferBytes, [&](CUpdateHost& host, CGuiStep& self) {
            host.AddLine("Transfer File: SOUNDS\\CHIME.WAV");
            for (int i = 1; i <= kTransferPumps; ++i) {
                const uint32_t done = kTransferBytes / kTransferPumps * static_cast<uint32_t>(i);
                self.SetDone(done);
                host.SetItemProgress(done, kTransferBytes);
                host.UpdateTotalProgress();
                if (i == kTransferPumps / 2)
                    photographed = Screenshot(out / "update-mid-run.png");
                self.PumpAndSleep();
            }
            host.SetItemProgress(100, 100);
            host.AppendToLastLine("  OK");
        });
    });

    std::vector<std::string> expected{"Starting Update Procedure", "System Type: Sidecar - PASSTHROUGH"};
    for (const char* folder : kFolders) {
        dlg.Steps().AddTail(new CGuiStep(0, [folder](CUpdateHost& host, CGuiStep& self) {
            host.AddLine(std::string("Checking Folder: ") + folder);
            self.PumpAndSleep();
            host.AppendToLastLine("  OK");
        }));
        expected.push_back(std::string("Checking Folder: ") + folder + "  OK");
    }
    dlg.Steps().AddTail(new CGuiStep(0, [](CUpdateHost& host, CGuiStep&) { host.AddLine(kLongLine); }));
    expected.push_back(kLongLine);
    // The transfer from the plan comes after these.
    dlg.Steps().AddTail(dlg.Steps().RemoveHead());
    expected.push_back("Transfer File: SOUNDS\\CHIME.WAV  OK");
    dlg.Steps().AddTail(new CGuiStep(0, [](CUpdateHost& host, CGuiStep& self) {
        host.AddLine("Waiting for target.");
        for (int i = 0; i < 8; ++i) {
            self.PumpAndSleep();
            self.PumpAndSleep();
            host.AppendToLastLine(".");
        }
    }));
    expected.push_back("Waiting for target.........");
    expected.push_back("System Upgrade to 5.2 Build 737.0 Rel successful");

    std::ofstream list(out / "update-dialog-expected.txt", std::ios::trunc);
    for (const std::string& line : expected)
        list << line << '\n';
    list.close();

    const int result = dlg.DoModal();
    std::printf("result=%d photographed=%d\n", result, photographed ? 1 : 0);
    return result == IDCANCEL && photographed ? 0 : 1;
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

    return NvRunWxProgram(argc, argv, [&] {
        // Nobody may leave this program waiting for a click forever.
        wxTimer watchdog;
        watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent&) { std::_Exit(3); });
        watchdog.StartOnce(90000);

        CDialog mainDlg(102);
        int result = 1;
        wxTheApp->CallAfter([&] {
            result = RunUpdate(mainDlg, out);
            mainDlg.EndDialog(IDOK);
        });
        mainDlg.DoModal();
        return result;
    });
}
