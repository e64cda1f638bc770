// Shows every dialog of the program on the Win32 back end with the content
// it has in use, one after the other, for screenshots taken from
// outside (run-wine-gui.sh --screenshots). For each picture it writes
// <folder>\<name>.ready with the window's place on the screen ("x y width
// height") and waits, keeping the window alive, until <folder>\<name>.shot
// exists. Exit status 0 when every picture was taken.
#include "ui/headless/HeadlessUi.h"
#include "ui/win32/Win32Ui.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// How long Picture waits for each picture's .shot file. At 20000 ms, a run whose screenshots never
// come fails after 20 seconds per picture instead of hanging.
constexpr DWORD kShotWaitMs = 20000;

// True for anything at path, file or folder. GetFileAttributesA returns INVALID_FILE_ATTRIBUTES
// for a missing path and also when the attributes cannot be read.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Announces the window of dialog as ready and waits until its picture is taken.
bool Picture(const std::string& folder, const std::string& name, CDialog& dialog)
{
    HWND hwnd = NvWin32WindowOf(dialog);
    // Twenty rounds of pumping with 10 ms sleeps give the window about 200 ms to handle its paint
    // and layout messages before its rectangle is measured.
    for (int i = 0; i < 20; ++i) {   // let it paint
        NvPumpWaitingMessages();
        Sleep(10);
    }
    RECT rect{};
    // GetWindowRect gives screen coordinates of the whole window, frame included. Width and height
    // are differences, e.g. left 100 and right 420 give a width of 320.
    GetWindowRect(hwnd, &rect);
    {
        // The stream lives in its own scope, so it is flushed and closed before the rename. The
        // .ready name therefore appears only once its single line is complete.
        std::ofstream ready(folder + "\\" + name + ".ready.tmp");
        ready << rect.left << ' ' << rect.top << ' ' << rect.right - rect.left << ' ' << rect.bottom - rect.top << '\n';
    }
    MoveFileA((folder + "\\" + name + ".ready.tmp").c_str(), (folder + "\\" + name + ".ready").c_str());
    // Unsigned DWORD subtraction keeps the elapsed time right even when GetTickCount wraps around
    // between start and now.
    const DWORD start = GetTickCount();
    while (!Exists(folder + "\\" + name + ".shot")) {
        if (GetTickCount() - start > kShotWaitMs) {
            std::fprintf(stderr, "screens: nobody took the picture %s\n", name.c_str());
            return false;
        }
        // Pumping every 20 ms while waiting keeps the window answering and painted until the
        // picture is taken.
        NvPumpWaitingMessages();
        Sleep(20);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // The lambda's result is the exit status. Any failed Create or Picture returns 1 at once, so
    // later dialogs are not shown.
    return NvRunWin32Program([&folder]() -> int {
        CDialog main(102);
        if (!main.Create())
            return 1;
        main.SetWindowText("OrvoUpdate : 5.2 Build 737.0 Rel");
        main.SetIcon(IDR_MAINFRAME);
        main.AppendSystemMenu(16, "&About NVUPDATE...");
        CListBox systems;
        CDataExchange dx(&main, false);
        // DDX_Control ties control 1001 of main to systems, so AddString and SetCurSel below act
        // on the dialog's own list box.
        DDX_Control(&dx, 1001, systems);
        for (const char* line : {"HOUSE-7 (192.168.1.20:5000)", "Lakeside Office (192.168.1.31:5000)",
                                 "BARN (192.168.1.44:5000)", "workshop (192.168.1.52:5000)"})
            systems.AddString(line);
        // Indices start at 0, so the second of the four lines is selected.
        systems.SetCurSel(1);
        main.SetCheck(1002, true);
        main.EnableControl(1, true);
        main.SetControlText(1004, "HOUSE-7");
        main.SetControlText(1005, "secret");
        if (!Picture(folder, "win32-main-dialog", main))
            return 1;

        CDialog connect(129, &main);
        if (!connect.Create())
            return 1;
        connect.ShowWindow(true);
        CListBox status;
        CDataExchange statusDx(&connect, false);
        DDX_Control(&statusDx, 1006, status);
        for (const char* line : {"Connecting to Discovery Service...", "Connecting to System at 203.0.113.7:5000...",
                                 "ERROR: Connection refused", "Connecting to Address Server..."})
            status.SetCurSel(status.AddString(line));
        if (!Picture(folder, "win32-connecting-dialog", connect))
            return 1;
        // Each child dialog is destroyed after its picture, before the next one is created.
        connect.DestroyWindow();

        CDialog brick(131, &main);
        if (!brick.Create())
            return 1;
        CListBox types;
        CDataExchange typesDx(&brick, false);
        DDX_Control(&typesDx, 1011, types);
        for (const char* line : {"HVAC OEM", "HVAC", "Lighting", "Hunter", "Irrigation", "Pool", "Serial"})
            types.AddString(line);
        types.SetCurSel(2);
        if (!Picture(folder, "win32-brick-type-dialog", brick))
            return 1;
        brick.DestroyWindow();

        CDialog about(IDD_ABOUTBOX, &main);
        // The || short-circuits, so Picture runs only when Create succeeded.
        if (!about.Create() || !Picture(folder, "win32-about-box", about))
            return 1;
        about.DestroyWindow();

        CDialog update(130, &main);
        if (!update.Create())
            return 1;
        update.SetIcon(IDR_MAINFRAME);
        CListBox log;
        CDataExchange logDx(&update, false);
        DDX_Control(&logDx, 1009, log);
        for (const char* line :
             {"Please Wait...", "System ShutDown OK", "Checking Folder: \\Hard Disk\\Norvane  OK",
              "Checking File: \\Hard Disk\\Norvane\\_GATEWAY.EXE  OK",
              "Transfer File: \\Hard Disk\\Norvane\\MONITOR.EXE  OK", "Transfer File: \\Hard Disk\\Norvane\\NK.BIN"})
            log.SetCurSel(log.AddString(line));
        // Both progress bars get the range 0 to 100, then positions 64 and 35.
        update.SetProgressRange(1007, 0, 100);
        update.SetProgressPos(1007, 64);
        update.SetProgressRange(1008, 0, 100);
        update.SetProgressPos(1008, 35);
        EnableWindow(NvWin32WindowOf(main), FALSE);   // as while the update runs modally
        // The result is kept rather than returned at once, so main is re-enabled and both windows
        // are destroyed even when the picture failed.
        const bool shown = Picture(folder, "win32-update-dialog", update);
        EnableWindow(NvWin32WindowOf(main), TRUE);
        update.DestroyWindow();
        main.DestroyWindow();
        if (!shown)
            return 1;

        // Created without a parent after main is gone. Its picture's result gives the final exit
        // status, 0 or 1.
        CDialog oem(132);
        if (!oem.Create())
            return 1;
        oem.SetIcon(IDR_MAINFRAME);
        CListBox oemSystems;
        CDataExchange oemDx(&oem, false);
        DDX_Control(&oemDx, 1001, oemSystems);
        oemSystems.AddString("WAVEDIAL-2 (192.168.1.60:5000)");
        return Picture(folder, "win32-oem-main-dialog", oem) ? 0 : 1;
    });
}
