// The update dialog as the window runs it, with a stopwatch on its runner:
// every tick's time goes to the kind of step the tick ran, the wait before
// the first tick to the fixed waits, and the gaps between ticks stay apart.
//
// A tick runs at most one step's Execute: it may first drop the step that
// finished, then starts the next within the same tick, and that one is the
// head when the tick returns. Ticks that come in while a step dispatches
// window messages are part of the step's time.
#pragma once

#include "update/CheckDirectory.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/UpdateDlg.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

class CTimedUpdateDlg : public CUpdateDlg {
public:
    using Clock = std::chrono::steady_clock;

    struct CSplit {
        double transfers = 0;     // copy and OS image steps: questions, begin, data
        double checks = 0;        // every other request the system answers
        double fixedWaits = 0;    // the first tick's wait, the reboot and the login after it
        double firstTickWait = 0; // of which the first tick's
        double checkPass = 0;     // folder checks and copy steps, whatever they did
    };

    CTimedUpdateDlg(CSystemEntry* system) : CUpdateDlg(nullptr, system, 0) {}

    // Call right before DoModal: the first tick's wait counts from here.
    void NoteOpening() { m_opened = Clock::now(); }

    void OnTimer(int timerId) override
    {
        if (m_depth > 0) {
            CUpdateDlg::OnTimer(timerId);
            return;
        }
        const Clock::time_point start = Clock::now();
        if (!m_ticked) {
            m_ticked = true;
            m_split.firstTickWait = Seconds(m_opened, start);
            m_split.fixedWaits += m_split.firstTickWait;
        }
        ++m_depth;
        CUpdateDlg::OnTimer(timerId);
        --m_depth;
        const double took = Seconds(start, Clock::now());
        CUpdateProc* ran = Steps().GetHead();
        if (!ran)
            return;   // the tick that wrote the last line
        m_ticks.emplace_back(took, LogLines().empty() ? std::string() : LogLines().back());
        if (dynamic_cast<CCopyFile*>(ran) || dynamic_cast<CCopyNKProc*>(ran) || dynamic_cast<CCheckDirectory*>(ran))
            m_split.checkPass += took;
        if (dynamic_cast<CCopyFile*>(ran) || dynamic_cast<CCopyNKProc*>(ran))
            m_split.transfers += took;
        else if (dynamic_cast<CRebootMachine*>(ran) || dynamic_cast<CRebootBrick*>(ran) ||
                 dynamic_cast<CReconnectSystem*>(ran))
            m_split.fixedWaits += took;
        else
            m_split.checks += took;
    }

    const CSplit& Split() const { return m_split; }
    // Seconds of every tick that ran a step, with the log's last line then.
    const std::vector<std::pair<double, std::string>>& Ticks() const { return m_ticks; }
    // True while a tick runs (a step that dispatches window messages).
    bool InTick() const { return m_depth > 0; }

private:
    static double Seconds(Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration<double>(to - from).count();
    }

    Clock::time_point m_opened = Clock::now();
    bool m_ticked = false;
    int m_depth = 0;
    CSplit m_split;
    std::vector<std::pair<double, std::string>> m_ticks;
};
