// One whole update through the update dialog as the window runs it, on the
// headless back end and the real clock, and what the system's record log
// says about it; shared by the benchmarks of whole updates over a link.
#pragma once

#include "TimedUpdateDlg.h"

#include "BenchTiming.h"

#include "common/SystemEntry.h"
#include "protocol/MessageCodes.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct CTimedRun {
    bool succeeded = false;
    double seconds = 0;   // from the dialog's opening to its last line
    CTimedUpdateDlg::CSplit split;
    std::string lastLine;
    std::vector<std::pair<double, std::string>> slowest;   // the longest steps, longest first
};

// Runs the update dialog as the window does: its timers fire as they fall
// due, and button 2 closes it once it no longer reads "Cancel". Between ticks
// the loop naps a millisecond; inside a step, which dispatches messages while
// it waits, it does not, as a window's message loop would not.
inline CTimedRun RunTimedUpdate(CSystemEntry* entry, std::chrono::seconds limit)
{
    CTimedRun run;
    CHeadlessUi ui;
    CScopedUiBackend uiScope(&ui);
    CTimedUpdateDlg dlg(entry);
    BenchClock::time_point ended{};
    dlg.SetEndedHandler([&ended](CUpdateDlg&) { ended = BenchClock::now(); });
    const auto deadline = BenchClock::now() + limit;
    std::function<void(CHeadlessUi&, CDialog&)> watch = [&](CHeadlessUi& u, CDialog& d) {
        if (d.GetControlText(IDCANCEL) != "Cancel" || BenchClock::now() > deadline) {
            u.Click(d, IDCANCEL);
            return;
        }
        if (!dlg.InTick())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        u.RunDueTimers();
        u.WhenDialog(IDD_UPDATE_DIALOG, watch);
    };
    ui.WhenDialog(IDD_UPDATE_DIALOG, watch);
    const auto opened = BenchClock::now();
    dlg.NoteOpening();
    dlg.DoModal();
    run.succeeded = dlg.Outcome() == CUpdateDlg::EOutcome::Succeeded;
    run.seconds = std::chrono::duration<double>(ended - opened).count();
    run.split = dlg.Split();
    run.slowest = dlg.Ticks();
    std::sort(run.slowest.begin(), run.slowest.end(), std::greater<>());
    run.slowest.resize(std::min<size_t>(run.slowest.size(), 5));
    if (!dlg.LogLines().empty())
        run.lastLine = dlg.LogLines().back();
    return run;
}

inline std::streamoff RecordLogSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::streamoff>(size);
}

// The codes of nvsim's record log ("code sink" lines) from offset on.
inline std::vector<int> LoggedCodes(const std::string& logPath, std::streamoff offset)
{
    std::ifstream in(logPath);
    in.seekg(offset);
    std::vector<int> codes;
    int code = 0;
    int sink = 0;
    while (in >> code >> sink)
        codes.push_back(code);
    return codes;
}

// Whether the system answers code (file data, keep-alives and the reboot
// requests get none).
inline bool IsAnsweredCode(int code)
{
    return code != NV_MSG_FILE_CHUNK && code != NV_MSG_KEEP_ALIVE && code != NV_MSG_REBOOT_SYSTEM &&
           code != NV_MSG_REBOOT_BOARD;
}
