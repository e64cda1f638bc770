// One dialog window of the wx back end. The wxDialog forwards what the user
// does to the CDialog's handlers; CWxWindow answers the framework's requests.
#pragma once

#include "ui/Backend.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CWxWindow;

class CWxDialogWindow : public wxDialog {
public:
    CWxDialogWindow(CWxWindow* owner, wxWindow* parent, const CDialogTemplate& tmpl);
    // Cleared before the window goes, so late events reach nobody.
    void Detach() { m_owner = nullptr; }
    CWxWindow* Owner() const { return m_owner; }

private:
    void OnButton(wxCommandEvent& event);
    void OnRadio(wxCommandEvent& event);
    void OnCheck(wxCommandEvent& event);
    void OnListSel(wxCommandEvent& event);
    void OnText(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);

    CWxWindow* m_owner;
};

// Ends every running modal loop, innermost first (a posted quit).
void NvWxEndModalLoops(int result);

class CWxWindow : public CWindowImpl {
public:
    CWxWindow(CDialog& dialog, const CDialogTemplate& tmpl, CWxWindow* parent);
    ~CWxWindow() override;

    CDialog& Dialog() const { return m_dialog; }
    CWxDialogWindow* Window() const { return m_wnd; }
    const CControlTemplate* ControlTemplate(int id) const;
    void FireTimer(int timerId);
    void Notify(int id, NvNotify code);
    void CheckRadio(int id);
    const std::vector<std::pair<int, std::string>>& SystemMenu() const { return m_sysMenu; }

    // CWindowImpl
    void Show(bool show) override;
    bool IsShown() const override;
    int RunModal() override;
    void EndModal(int result) override;
    bool HasControl(int id) const override;
    void Enable(int id, bool enable) override;
    bool IsEnabled(int id) const override;
    void SetText(int id, const std::string& text) override;
    std::string GetText(int id) const override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) const override;
    void SetTitle(const std::string& text) override;
    std::string GetTitle() const override;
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
    void SetIcon(int iconId) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    bool ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen) override;

private:
    class CTimer : public wxTimer {
    public:
        CTimer(CWxWindow& owner, int id) : m_owner(owner), m_id(id) {}
        void Notify() override { m_owner.FireTimer(m_id); }

    private:
        CWxWindow& m_owner;
        int m_id;
    };
    struct Control {
        const CControlTemplate* tmpl;
        wxWindow* window;
        int low = 0;   // progress bars: wxGauge counts from 0
        // List boxes: the lines as the program gave them; a row may show
        // them shortened (NvListRowText).
        std::vector<std::string> lines;
        bool scrollOwed = false;   // code selected a row that the next repaint must bring into view
    };

    void Build();
    const Control* Find(int id) const;
    Control* FindList(int id);
    class wxListBox* List(int id) const;

    CDialog& m_dialog;
    const CDialogTemplate& m_tmpl;
    CWxDialogWindow* m_wnd;
    std::map<int, Control> m_controls;
    std::map<int, std::unique_ptr<CTimer>> m_timers;
    std::vector<std::unique_ptr<CTimer>> m_deadTimers;
    int m_timerDepth = 0;
    std::set<int> m_deferredTicks;   // ticks that came during a repaint, still to run
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<std::pair<int, std::string>> m_sysMenu;
    bool m_ended = false;
    int m_result = 0;
};
