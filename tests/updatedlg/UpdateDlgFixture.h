// What the update dialog's tests share: scripted steps that write to a
// journal, a dialog that notes its ticks, and a fixture with the fake clock,
// the headless back end and a temporary folder as release root and "C:".
#pragma once

#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/TempTree.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"
#include "update/UpdateDlg.h"
#include "update/UpdateProc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace updatedlgtest {

// What happened, in order, each entry "<event>@<fake time>".
struct CJournal {
    std::vector<std::string> events;
    int ticksDuringSteps = 0;
    bool inStep = false;

    void Note(const std::string& event) { events.push_back(event + "@" + std::to_string(GetTickCountMs())); }
    // Position of the first entry starting with what, or -1.
    int Find(const std::string& what) const
    {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i].rfind(what + "@", 0) == 0)
                return static_cast<int>(i);
        }
        return -1;
    }
    bool Has(const std::string& what) const { return Find(what) >= 0; }
};

// How a scripted step behaves when it runs.
struct CStepScript {
    std::string name{};
    bool fails = false;
    uint32_t total = 0;         // bytes the step stands for
    int pumps = 0;              // PumpAndSleep calls; done moves evenly to total
    bool flagsFirst = false;    // sets finished before its pumps, running never
    std::function<void(CUpdateHost&)> work{};   // runs before the pumps
};

class CScriptedStep : public CUpdateProc {
public:
    CScriptedStep(CStepScript script, CJournal& journal) : m_script(std::move(script)), m_journal(journal) {}
    ~CScriptedStep() override { m_journal.Note("deleted " + m_script.name); }

    int Execute(CUpdateHost& dlg) override
    {
        ++m_executions;
        m_journal.Note("start " + m_script.name);
        if (m_script.flagsFirst)
            Finish(m_script.fails);
        else
            m_running = 1;
        m_journal.inStep = true;
        if (m_script.work)
            m_script.work(dlg);
        for (int i = 1; i <= m_script.pumps; ++i) {
            m_done = static_cast<uint32_t>(static_cast<uint64_t>(m_script.total) * static_cast<uint64_t>(i) /
                                           static_cast<uint64_t>(m_script.pumps));
            dlg.UpdateTotalProgress();
            PumpAndSleep();
        }
        m_journal.inStep = false;
        Finish(m_script.fails);
        m_journal.Note("end " + m_script.name);
        return m_script.fails ? 0 : 1;
    }
    uint32_t GetTotalSize() override { return m_script.total; }
    uint32_t GetDoneSize() override { return m_done; }
    int Executions() const { return m_executions; }

private:
    CStepScript m_script;
    CJournal& m_journal;
    uint32_t m_done = 0;
    int m_executions = 0;
};

// The dialog under test, noting each tick in the journal (ticks that come
// while a step runs are only counted). A tick dispatched from inside another
// (a step's or a pause's pumping) is a nested one.
class CTestUpdateDlg : public CUpdateDlg {
public:
    CTestUpdateDlg(CSystemEntry* system, int shutdownWhenDone, CJournal& journal,
                   const FlashStepMaker& maker = FlashStepMaker())
        : CUpdateDlg(nullptr, system, shutdownWhenDone, maker), m_journal(journal)
    {
    }
    bool OnInitDialog() override
    {
        const bool result = CUpdateDlg::OnInitDialog();
        Snapshot();
        CHeadlessUi::WindowOf(*this)->OnRepaint([this](const CHeadlessWindow&) { Snapshot(); });
        return result;
    }
    void OnTimer(int timerId) override
    {
        if (m_tickDepth > 0)
            nestedTickTimes.push_back(GetTickCountMs());
        else
            lastTickStart = GetTickCountMs();
        ++ticks;
        if (m_journal.inStep)
            ++m_journal.ticksDuringSteps;
        else
            m_journal.Note("tick");
        ++m_tickDepth;
        CUpdateDlg::OnTimer(timerId);
        --m_tickDepth;
        Snapshot();
    }
    // Puts scripted steps in place of the plan's.
    void UseSteps(const std::vector<CStepScript>& scripts)
    {
        while (CUpdateProc* step = Steps().RemoveHead())
            delete step;
        for (const CStepScript& script : scripts)
            Steps().AddTail(new CScriptedStep(script, m_journal));
    }

    // What the window showed last (it is gone once DoModal returns).
    void Snapshot()
    {
        if (const CHeadlessWindow* window = CHeadlessUi::WindowOf(*this)) {
            log = window->ListLines(IDC_UPDATE_LOG);
            selected = window->ListGetSel(IDC_UPDATE_LOG);
            button = window->GetText(IDCANCEL);
            totalBar = window->ProgressGetPos(IDC_TOTAL_PROGRESS);
            itemBar = window->ProgressGetPos(IDC_ITEM_PROGRESS);
            timerRunning = window->HasTimer(ID_UPDATE_TIMER);
            for (const std::string& line : log)
                firstShownAt.emplace(line, GetTickCountMs());
        }
    }

    uint32_t lastTickStart = 0;   // of the last tick that was not nested
    std::vector<uint32_t> nestedTickTimes;
    int ticks = 0;
    std::vector<std::string> log;
    int selected = LB_ERR;
    std::string button;
    int totalBar = 0;
    int itemBar = 0;
    bool timerRunning = false;
    std::map<std::string, uint32_t> firstShownAt;   // fake time a line was first on screen

private:
    CJournal& m_journal;
    int m_tickDepth = 0;
};

class UpdateDlgTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tree.Ok()); }

    static CHeadlessWindow& Window(CDialog& dlg) { return *CHeadlessUi::WindowOf(dlg); }
    static std::vector<std::string> Log(CDialog& dlg) { return Window(dlg).ListLines(IDC_UPDATE_LOG); }
    // A maker that gives the plan of a passthrough brick (type 5: the flash
    // step alone) one scripted step.
    FlashStepMaker OneStep(CStepScript script)
    {
        return [this, script] { return new CScriptedStep(script, m_journal); };
    }

    CTempTree m_tree;   // release root and drive C
    CFakeClock m_clock{0};
    CScopedClock m_clockScope{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_uiScope{&m_ui};
    CJournal m_journal;
};

inline const std::string kSuccessLine = "System Upgrade to 5.2 Build 737.0 Rel successful";
inline const std::string kErrorLine = "ERROR: An Error Occured During the Upgrade";

}  // namespace updatedlgtest
