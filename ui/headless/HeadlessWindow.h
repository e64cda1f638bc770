// The in-memory window of the headless back end. Tests reach it through
// CHeadlessUi::WindowOf(dialog) to see what a person would see: texts,
// enabling, list lines, whether it is shown, how often it was repainted,
// its system-menu entries and icon.
#pragma once

#include "ui/Backend.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CHeadlessUi;

// Implements CWindowImpl with all state in plain members: controls and timers in maps keyed by id,
// plus the counters and flags that tests read back through the accessors above the override list.
class CHeadlessWindow : public CWindowImpl {
public:
    // One list line: its text and an untyped pointer, nullptr by default.
    struct Item {
        std::string text;
        void* data = nullptr;
    };
    // One control's state, every kind in one record. sel starts at LB_ERR, meaning no selection,
    // and the progress range starts at 0 to 100 with the position at 0.
    struct Control {
        // Points into the dialog template, which must therefore outlive the window.
        const CControlTemplate* tmpl = nullptr;
        std::string text;
        bool enabled = true;
        bool checked = false;
        std::vector<Item> items;
        int sel = LB_ERR;
        int low = 0, high = 100, pos = 0;
    };
    // A running timer: its period in milliseconds and a recorded tick, both uint32_t, which
    // DueTimers weighs against the now it is given.
    struct Timer {
        uint32_t periodMs;
        uint32_t lastTick;
    };

    // parent is nullptr for a window without an owner; ui and dialog are kept by pointer and
    // reference, so both must outlive the window.
    CHeadlessWindow(CHeadlessUi& ui, CDialog& dialog, const CDialogTemplate& tmpl, CHeadlessWindow* parent);
    ~CHeadlessWindow() override;

    CDialog& Dialog() const { return m_dialog; }
    const CDialogTemplate& Template() const { return m_tmpl; }
    CHeadlessWindow* Parent() const { return m_parent; }
    // Modal loop running and not yet ended, or a shown modeless window.
    bool IsRunning() const;
    bool IsModal() const { return m_modal; }
    bool HasEnded() const { return m_ended; }
    int RepaintCount() const { return m_repaints; }
    const std::vector<std::pair<int, std::string>>& SystemMenu() const { return m_sysMenu; }
    int IconId() const { return m_iconId; }
    bool HasTimer(int timerId) const { return m_timers.count(timerId) != 0; }
    uint32_t TimerPeriod(int timerId) const;
    // Every line of list id as text, so a test can compare them in one go.
    std::vector<std::string> ListLines(int id) const;
    // nullptr when no control has that id; HasControl relies on this.
    const Control* FindControl(int id) const;
    // Called at every repaint, so a test can see what was on screen then.
    void OnRepaint(std::function<void(const CHeadlessWindow& window)> observer) { m_repaintObserver = std::move(observer); }

    // CWindowImpl
    void Show(bool show) override;
    bool IsShown() const override { return m_shown; }
    int RunModal() override;
    void EndModal(int result) override;
    bool HasControl(int id) const override { return FindControl(id) != nullptr; }
    void Enable(int id, bool enable) override;
    bool IsEnabled(int id) const override;
    void SetText(int id, const std::string& text) override;
    std::string GetText(int id) const override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) const override;
    void SetTitle(const std::string& text) override { m_title = text; }
    std::string GetTitle() const override { return m_title; }
    int ListAdd(int id, const std::string& text) override;
    int ListDelete(int id, int index) override;
    int ListCount(int id) const override;
    int ListGetSel(int id) const override;
    int ListSetSel(int id, int index) override;
    void* ListGetData(int id, int index) const override;
    int ListSetData(int id, int index, void* data) override;
    std::string ListGetText(int id, int index) const override;
    void ListReset(int id) override;
    void ProgressSetRange(int id, int low, int high) override;
    void ProgressSetPos(int id, int pos) override;
    int ProgressGetPos(int id) const override;
    bool SetTimer(int timerId, uint32_t periodMs) override;
    void KillTimer(int timerId) override;
    void Repaint() override;
    bool AppendSystemMenu(int commandId, const std::string& text) override;
    void SetIcon(int iconId) override { m_iconId = iconId; }
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    bool ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen) override;

private:
    // As a friend, CHeadlessUi reaches Find, DueTimers and the state members directly.
    friend class CHeadlessUi;
    Control* Find(int id);
    Control* FindList(int id);
    const Control* FindList(int id) const;
    // Timers due at now, to be fired by the back end (which checks liveness).
    std::vector<int> DueTimers(uint32_t now) const;

    CHeadlessUi* m_ui;
    CDialog& m_dialog;
    const CDialogTemplate& m_tmpl;
    CHeadlessWindow* m_parent;
    // Keyed by control id; std::map keeps the records in id order.
    std::map<int, Control> m_controls;
    std::string m_title;
    // HasTimer answers from this map by id.
    std::map<int, Timer> m_timers;
    // Command id and text of each entry, as SystemMenu hands them to tests.
    std::vector<std::pair<int, std::string>> m_sysMenu;
    int m_iconId = 0;
    int m_repaints = 0;
    std::function<void(const CHeadlessWindow&)> m_repaintObserver;
    // Shown and modal state: IsShown, IsModal and HasEnded read these flags directly.
    bool m_shown = false;
    bool m_modal = false;
    bool m_ended = false;
    int m_result = 0;
};
