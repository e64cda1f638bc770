// The dialog framework the program's windows are written against.
//
// A CDialog is built from a template kept as data in res/ (controls with id,
// kind, text, style, position and size in dialog units). It runs modally
// (DoModal) or modeless (Create + ShowWindow). Subclasses override the
// handlers below; controls are reached by id, list boxes through a CListBox
// bound in DoDataExchange, values moved between controls and members with the
// DDX_ functions. Everything runs on the one user-interface thread.
//
// The window itself comes from the current back end (ui/Backend.h): headless
// (controls in memory, driven by tests and the platform clock) or wxWidgets
// (real windows). Code written against this header runs on both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#ifdef _WIN32
// <windows.h> defines some of the names below as macros: IDOK, MB_OK, LB_ERR
// and the like with the same values, MessageBox, SetWindowText and
// GetWindowText as their UTF-16 functions. It is taken in here, before them,
// and those macros are dropped, so that Windows code and dialogs meet in one
// file in either include order (Windows code calls the W functions by name).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO
#undef MB_OK
#undef MB_YESNO
#undef MB_ICONERROR
#undef MB_ICONWARNING
#undef MB_ICONINFORMATION
#undef LB_ERR
#undef MessageBox
#undef SetWindowText
#undef GetWindowText
#endif

class CDialog;
class CWindowImpl;
class CDataExchange;

// Dialog results and message-box answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Message-box styles.
enum : unsigned {
    MB_OK = 0x0,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};

// What a control reports to its dialog's OnCommand.
enum class NvNotify {
    Clicked,        // button, radio button, check box
    SelChange,      // list box selection changed (by the user)
    EditChange,     // edit text changed (by the user)
};

constexpr int LB_ERR = -1;

// A list box of a dialog, bound by DDX_Control. Item data are untyped
// pointers that the caller owns (the list box never frees them).
class CListBox {
public:
    CListBox() = default;
    bool IsBound() const { return m_dialog != nullptr; }
    int AddString(const std::string& text);         // index, or LB_ERR
    int DeleteString(int index);                    // count left, or LB_ERR
    int GetCount() const;
    int GetCurSel() const;                          // LB_ERR when none
    int SetCurSel(int index);                       // LB_ERR when index is -1 or out of range
    void* GetItemDataPtr(int index) const;          // nullptr when out of range
    int SetItemDataPtr(int index, void* data);      // LB_ERR when out of range
    std::string GetText(int index) const;           // "" when out of range
    void ResetContent();

private:
    friend void DDX_Control(CDataExchange* dx, int id, CListBox& list);
    CDialog* m_dialog = nullptr;
    int m_id = 0;
};

// Direction and target of one data exchange.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate) : m_dialog(dialog), m_saveAndValidate(saveAndValidate) {}
    CDialog* Dialog() const { return m_dialog; }
    // true: controls to members; false: members to controls.
    bool SaveAndValidate() const { return m_saveAndValidate; }

private:
    CDialog* m_dialog;
    bool m_saveAndValidate;
};

void DDX_Control(CDataExchange* dx, int id, CListBox& list);
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// The radio group starting at firstId: value is the index of the checked
// button in the group's template order, -1 when none.
void DDX_Radio(CDataExchange* dx, int firstId, int& value);
void DDX_Check(CDataExchange* dx, int id, int& value);

class CDialog {
public:
    explicit CDialog(int templateId, CDialog* parent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog until EndDialog; returns its result (-1 when the
    // window could not be made).
    int DoModal();
    // Modeless: creates the window (hidden unless the template says visible).
    bool Create(CDialog* parent = nullptr);
    void ShowWindow(bool show);
    void DestroyWindow();
    bool IsWindow() const { return m_impl != nullptr; }
    // Ends a modal run with result; a modeless dialog is hidden.
    void EndDialog(int result);

    int GetTemplateId() const { return m_templateId; }
    CDialog* GetParent() const { return m_parent; }

    // Overridables.
    virtual bool OnInitDialog();                        // base: UpdateData(false); true
    virtual void DoDataExchange(CDataExchange* dx);     // base: nothing
    virtual void OnOK();                                // base: UpdateData(true), EndDialog(IDOK)
    virtual void OnCancel();                            // base: EndDialog(IDCANCEL)
    virtual void OnTimer(int timerId);                  // base: nothing
    // A control's notification; base: id 1 clicked -> OnOK, id 2 -> OnCancel.
    virtual void OnCommand(int controlId, NvNotify code);
    // A system-menu entry was chosen; base: nothing.
    virtual void OnSysCommand(int commandId);

    bool UpdateData(bool saveAndValidate);

    // Controls by id. Unknown ids are ignored (getters give empty values).
    void EnableControl(int id, bool enable);
    bool IsControlEnabled(int id) const;
    bool HasControl(int id) const;
    void SetControlText(int id, const std::string& text);
    std::string GetControlText(int id) const;
    void SetCheck(int id, bool checked);
    bool GetCheck(int id) const;
    void SetProgressRange(int id, int low, int high);
    void SetProgressPos(int id, int pos);
    int GetProgressPos(int id) const;
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;

    // Window timer: OnTimer(timerId) every periodMs until killed.
    bool SetTimer(int timerId, uint32_t periodMs);
    void KillTimer(int timerId);
    // Repaints now, so that a change shows while a long operation runs.
    void UpdateWindow();
    // Adds a separator and an entry to the window's system menu.
    bool AppendSystemMenu(int commandId, const std::string& text);
    // Big and small window icon from resource iconId.
    void SetIcon(int iconId);
    // A modal message box owned by this dialog; returns IDOK, IDYES or IDNO.
    int MessageBox(const std::string& text, const std::string& caption, unsigned style);
    // The system's folder chooser owned by this dialog, opened at
    // startFolder; true with *chosen when a folder was picked, false for
    // Cancel (and for a dialog without a window).
    bool ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen);

    CWindowImpl* Impl() const { return m_impl.get(); }

private:
    friend class CWindowImpl;
    bool MakeWindow(CDialog* parent);

    int m_templateId;
    CDialog* m_parent;
    std::unique_ptr<CWindowImpl> m_impl;
};

// A message box without an owning dialog (start-up errors).
int NvMessageBox(const std::string& text, const std::string& caption, unsigned style);

// The thread's message queue.
// True when a message (user input, timer, paint, ...) is waiting.
bool NvIsMessageWaiting();
// Dispatches one waiting message; false when none was waiting or a quit was
// posted (the quit message stays posted for the outermost loop).
bool NvDispatchOneMessage();
// Dispatches every waiting message; false when a quit was posted.
bool NvPumpWaitingMessages();
void NvPostQuitMessage(int exitCode);
bool NvQuitPosted();
