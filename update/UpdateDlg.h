// CUpdateDlg: the update progress dialog (template 130, "Updating System...").
//
// It owns the plan's steps and runs them strictly one after the other from a
// window timer: the first tick comes 5 s after the window opened, then every
// 10 ms. A tick deletes the head step once it finished without error and
// starts the next one within the same tick; a tick that arrives while a step
// dispatches window messages finds it running and does nothing. The log
// (1009) and the two bars (total 1007, 0..1000; item 1008, 0..100) are the
// services the steps use (CUpdateHost). Button 2 reads "Cancel" while the
// update runs and "OK" (success) or "Done" (failure) afterwards; it always
// ends the dialog, after the running step has returned. From the first step
// to the end of the update the computer is kept awake and logged on
// (platform/KeepAwake.h).
#pragma once

#include "protocol/NVObList.h"
#include "protocol/StatusSink.h"
#include "ui/Dialog.h"
#include "update/Plan.h"
#include "update/UpdateHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CKeepAwake;
class CSystemEntry;
class CUpdateProc;

// What the system is told while the update keeps it awake: "Updating " and
// the system's name, which may come from a peer, so it is made safe for the
// bus and the screen: text of the wire's code page, control characters
// replaced, at most 64 bytes of the name.
std::string KeepAwakeReason(const std::string& systemName);

// The log's last line when a step failed.
constexpr const char* kUpdateFailedLine = "ERROR: An Error Occured During the Upgrade";

enum : int {
    IDD_UPDATE_DIALOG = 130,
    IDC_UPDATE_LOG = 1009,
    IDC_TOTAL_PROGRESS = 1007,
    IDC_ITEM_PROGRESS = 1008,
    ID_UPDATE_TIMER = 1,
};

class CUpdateDlg : public CDialog, public CUpdateHost {
public:
    static constexpr uint32_t kFirstTickMs = 5000;
    static constexpr uint32_t kTickMs = 10;
    static constexpr uint32_t kFailurePauseMs = 5000;

    // Builds the plan for system (not owned; it must outlive the dialog)
    // before the window exists; makeFlashBrick makes a brick's flash step.
    CUpdateDlg(CDialog* parent, CSystemEntry* system, int shutdownWhenDone,
               const FlashStepMaker& makeFlashBrick = FlashStepMaker());
    ~CUpdateDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // The runner; the timer number is not looked at.
    void OnTimer(int timerId) override;
    // Ends the dialog once the running step has returned; that step is told
    // (CancelRequested) so that a long wait ends early.
    void OnCancel() override;

    // CUpdateHost.
    void AddLine(const std::string& text) override;
    void AppendToLastLine(const std::string& text) override;
    void UpdateTotalProgress() override;
    void SetItemProgress(uint32_t done, uint32_t total) override;
    const CSystemEntry& GetSystemEntry() const override { return *m_system; }
    bool ShutdownWhenDone() const override { return m_shutdownWhenDone != 0; }
    bool CancelRequested() const override { return m_cancelRequested; }

    // For tests and the Start flow.
    CNVObList<CUpdateProc>& Steps() { return m_steps; }
    uint32_t GetTotalKilo() const { return m_totalKilo; }

    // How the update ended; Cancelled while it still runs (a dialog closed
    // before its end was cancelled). The report takes these after the run.
    enum class EOutcome { Cancelled, Succeeded, Failed };
    EOutcome Outcome() const { return m_outcome; }
    // The log's lines as they were shown, kept beyond the window's life.
    const std::vector<std::string>& LogLines() const { return m_logLines; }
    // Called once when the update has ended by itself (success or failure,
    // its last line shown), before the dialog waits for its button: the
    // report is written then, not when somebody closes the window.
    void SetEndedHandler(std::function<void(CUpdateDlg&)> handler) { m_onEnded = std::move(handler); }

private:
    // Asked by a send that waits for room: dispatches one window message;
    // false once Cancel was pressed.
    class CSendWaitSink : public CStatusSink {
    public:
        explicit CSendWaitSink(const CUpdateDlg& dlg) : m_dlg(dlg) {}
        bool CanContinue() override;

    private:
        const CUpdateDlg& m_dlg;
    };

    CListBox m_lbLog;
    CNVObList<CUpdateProc> m_steps;  // owned; the head is the current step
    uint32_t m_totalKilo = 0;
    CSystemEntry* m_system;
    int m_shutdownWhenDone;
    int m_firstTick = 1;
    // 1 while a step's Execute or the pause after a failure runs: ticks
    // dispatched meanwhile leave the list alone.
    int m_executing = 0;
    bool m_cancelRequested = false;
    EOutcome m_outcome = EOutcome::Cancelled;
    // Held from the first step to the end of the update (or the end of the
    // dialog, when it is cancelled): no sleep, no log-off meanwhile.
    std::unique_ptr<CKeepAwake> m_keepAwake;
    std::vector<std::string> m_logLines;
    std::function<void(CUpdateDlg&)> m_onEnded;

    void NoteEnded(EOutcome outcome);
};
