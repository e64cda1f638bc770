// One dialog window of the Win32 back end: a real dialog made with
// CreateDialogIndirectParamW from the template, its own modal loop, window
// timers and the controls of the dialog manager.
#pragma once

#include "ui/Backend.h"
#include "ui/win32/Win32Api.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CWin32Ui;

class CWin32Window : public CWindowImpl {
public:
    CWin32Window(CWin32Ui& ui, CDialog& dialog, const CDialogTemplate& tmpl, CWin32Window* parent);
    ~CWin32Window() override;
    CWin32Window(const CWin32Window&) = delete;
    CWin32Window& operator=(const CWin32Window&) = delete;

    // nullptr when the window could not be made.
    HWND Handle() const { return m_hwnd; }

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
    struct Control {
        const CControlTemplate* tmpl;
        HWND hwnd;
        int low = 0;    // progress bars: the range the program set
        int high = 100;
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // A handler threw: ends window (nullptr when a handler destroyed it
    // first) and says so on standard error and in a message box.
    static void Fail(CWin32Window* window, const std::string& what);
    void FitLabelsAgain();
    void OnCommandMessage(int id, int code, HWND from);
    void FindControls();
    void WidenToHoldControls();
    const Control* Find(int id) const;
    HWND List(int id) const;
    HWND Kind(int id, CtlKind kind) const;

    CWin32Ui& m_ui;
    CDialog& m_dialog;
    const CDialogTemplate& m_tmpl;
    HWND m_owner;
    HWND m_hwnd = nullptr;
    std::map<int, Control> m_controls;
    std::set<int> m_timers;
    std::vector<int> m_sysMenu;
    int m_quietEdit = 0;            // the edit whose text code is setting: no change to report
    bool m_ready = false;           // the dialog has its window: handlers may run
    bool m_modal = false;
    bool m_ownerDisabled = false;   // by this window's modal loop
    bool m_ended = false;
    int m_result = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
