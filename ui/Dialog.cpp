// CDialog, CListBox and the data exchange: thin forwarding to the window that
// the current back end made, plus the framework defaults every dialog relies on.
#include "ui/Dialog.h"

#include "ui/Backend.h"
#include "ui/ControlRules.h"

CDialog::CDialog(int templateId, CDialog* parent) : m_templateId(templateId), m_parent(parent) {}

CDialog::~CDialog() = default;

// Refuses a second window while one exists and fails on an unknown template id. A parent passed
// here replaces the stored one, and the new window hangs under that dialog's current window, or
// under none if it has none.
bool CDialog::MakeWindow(CDialog* parent)
{
    if (m_impl)
        return false;
    const CDialogTemplate* tmpl = FindDialogTemplate(m_templateId);
    if (!tmpl)
        return false;
    if (parent)
        m_parent = parent;
    CWindowImpl* parentImpl = m_parent ? m_parent->Impl() : nullptr;
    m_impl = GetUiBackend().CreateWindowFor(*this, *tmpl, parentImpl);
    return m_impl != nullptr;
}

// Returns -1 when no window could be made. The window is destroyed once the modal loop returns, so
// control calls after DoModal reach a null impl and do nothing.
int CDialog::DoModal()
{
    if (!MakeWindow(m_parent))
        return -1;
    OnInitDialog();
    // OnInitDialog may already have ended the dialog; RunModal then returns at once.
    const int result = m_impl ? m_impl->RunModal() : -1;
    m_impl.reset();
    return result;
}

// Modeless counterpart: the window outlives the call and is shown only when the template carries
// DLG_VISIBLE; otherwise the caller must call ShowWindow.
bool CDialog::Create(CDialog* parent)
{
    if (!MakeWindow(parent))
        return false;
    OnInitDialog();
    const CDialogTemplate* tmpl = FindDialogTemplate(m_templateId);
    if (m_impl && tmpl && (tmpl->style & DLG_VISIBLE))
        m_impl->Show(true);
    return m_impl != nullptr;
}

void CDialog::ShowWindow(bool show)
{
    if (m_impl)
        m_impl->Show(show);
}

void CDialog::DestroyWindow()
{
    m_impl.reset();
}

// Only asks the window to leave its modal loop; DoModal then frees it.
void CDialog::EndDialog(int result)
{
    if (m_impl)
        m_impl->EndModal(result);
}

// The default pushes member values into the controls through DoDataExchange, so an override that
// skips this base call fills no controls.
bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange* dx)
{
    (void)dx;
}

// The base UpdateData always returns true, so with it OK always ends the dialog with IDOK.
void CDialog::OnOK()
{
    if (UpdateData(true))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::OnTimer(int timerId)
{
    (void)timerId;
}

// Only Clicked notifications from IDOK and IDCANCEL get default handling; other codes and controls
// are ignored.
void CDialog::OnCommand(int controlId, NvNotify code)
{
    if (code != NvNotify::Clicked)
        return;
    if (controlId == IDOK)
        OnOK();
    else if (controlId == IDCANCEL)
        OnCancel();
}

void CDialog::OnSysCommand(int commandId)
{
    (void)commandId;
}

// true copies controls into members, false copies members into controls; each DDX_ call in
// DoDataExchange handles one control. No failure is ever reported here.
bool CDialog::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return true;
}

void CDialog::EnableControl(int id, bool enable)
{
    if (m_impl)
        m_impl->Enable(id, enable);
}

// Without a window every query answers false, empty or zero, as for a control that does not exist.
bool CDialog::IsControlEnabled(int id) const
{
    return m_impl && m_impl->IsEnabled(id);
}

bool CDialog::HasControl(int id) const
{
    return m_impl && m_impl->HasControl(id);
}

void CDialog::SetControlText(int id, const std::string& text)
{
    if (m_impl)
        m_impl->SetText(id, text);
}

std::string CDialog::GetControlText(int id) const
{
    return m_impl ? m_impl->GetText(id) : std::string();
}

void CDialog::SetCheck(int id, bool checked)
{
    if (m_impl)
        m_impl->SetCheck(id, checked);
}

bool CDialog::GetCheck(int id) const
{
    return m_impl && m_impl->GetCheck(id);
}

void CDialog::SetProgressRange(int id, int low, int high)
{
    if (m_impl)
        m_impl->ProgressSetRange(id, low, high);
}

void CDialog::SetProgressPos(int id, int pos)
{
    if (m_impl)
        m_impl->ProgressSetPos(id, pos);
}

int CDialog::GetProgressPos(int id) const
{
    return m_impl ? m_impl->ProgressGetPos(id) : 0;
}

void CDialog::SetWindowText(const std::string& text)
{
    if (m_impl)
        m_impl->SetTitle(text);
}

std::string CDialog::GetWindowText() const
{
    return m_impl ? m_impl->GetTitle() : std::string();
}

bool CDialog::SetTimer(int timerId, uint32_t periodMs)
{
    return m_impl && m_impl->SetTimer(timerId, periodMs);
}

void CDialog::KillTimer(int timerId)
{
    if (m_impl)
        m_impl->KillTimer(timerId);
}

void CDialog::UpdateWindow()
{
    if (m_impl)
        m_impl->Repaint();
}

bool CDialog::AppendSystemMenu(int commandId, const std::string& text)
{
    return m_impl && m_impl->AppendSystemMenu(commandId, text);
}

void CDialog::SetIcon(int iconId)
{
    if (m_impl)
        m_impl->SetIcon(iconId);
}

// Without a window the box goes through the back end directly, so a dialog that has no window can
// still show one.
int CDialog::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    if (m_impl)
        return m_impl->MessageBox(text, caption, style);
    return GetUiBackend().MessageBox(text, caption, style);
}

// Without a window it returns false, as a cancelled chooser does, and leaves *chosen untouched.
bool CDialog::ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen)
{
    return m_impl && m_impl->ChooseFolder(caption, startFolder, chosen);
}

// CListBox: every call goes to the bound dialog's window; an unbound list or
// a dialog without a window answers like an empty list box.

int CListBox::AddString(const std::string& text)
{
    // Impl() is read on every call rather than kept, so a list bound before its dialog has a
    // window works once the window exists.
    CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr;
    return impl ? impl->ListAdd(m_id, text) : LB_ERR;
}

int CListBox::DeleteString(int index)
{
    CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr;
    return impl ? impl->ListDelete(m_id, index) : LB_ERR;
}

int CListBox::GetCount() const
{
    CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr;
    return impl ? impl->ListCount(m_id) : 0;
}

int CListBox::GetCurSel() const
{
    CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr;
    return impl ? impl->ListGetSel(m_id) : LB_ERR;
}

int CListBox::SetCurSel(int index)
{
    CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr;
    return impl ? impl->ListSetSel(m_id, index) : LB_ERR;
}

void* CListBox::GetItemDataPtr(int index) const
{
    CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr;
    return impl ? impl->ListGetData(m_id, index) : nullptr;
}

int CListBox::SetItemDataPtr(int index, void* data)
{
    CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr;
    return impl ? impl->ListSetData(m_id, index, data) : LB_ERR;
}

std::string CListBox::GetText(int index) const
{
    CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr;
    return impl ? impl->ListGetText(m_id, index) : std::string();
}

void CListBox::ResetContent()
{
    if (CWindowImpl* impl = m_dialog ? m_dialog->Impl() : nullptr)
        impl->ListReset(m_id);
}

// Binds the list to the dialog and id in either direction and moves no data, so running it on
// every UpdateData is harmless.
void DDX_Control(CDataExchange* dx, int id, CListBox& list)
{
    list.m_dialog = dx->Dialog();
    list.m_id = id;
}

void DDX_Text(CDataExchange* dx, int id, std::string& value)
{
    if (dx->SaveAndValidate())
        value = dx->Dialog()->GetControlText(id);
    else
        dx->Dialog()->SetControlText(id, value);
}

// Any nonzero value checks the box; reading back gives 0 or 1, so 5 goes in as checked and comes
// back as 1.
void DDX_Check(CDataExchange* dx, int id, int& value)
{
    if (dx->SaveAndValidate())
        value = dx->Dialog()->GetCheck(id) ? 1 : 0;
    else
        dx->Dialog()->SetCheck(id, value != 0);
}

// value is the index within the group of the checked button, -1 for none: for the group {201, 202,
// 203} with 202 checked it is 1. Any radio of the group works as firstId, since the group is found
// by membership.
void DDX_Radio(CDataExchange* dx, int firstId, int& value)
{
    CDialog* dialog = dx->Dialog();
    const CDialogTemplate* tmpl = FindDialogTemplate(dialog->GetTemplateId());
    // Unknown template: value and the buttons stay as they are in both directions.
    if (!tmpl)
        return;
    const std::vector<int> group = NvRadioGroupOf(*tmpl, firstId);
    if (dx->SaveAndValidate()) {
        value = -1;
        for (size_t i = 0; i < group.size(); ++i) {
            if (dialog->GetCheck(group[i])) {
                value = static_cast<int>(i);
                break;
            }
        }
        return;
    }
    // Uncheck before check so that a back end with native groups never sees
    // two buttons of the group checked at once.
    for (size_t i = 0; i < group.size(); ++i) {
        if (static_cast<int>(i) != value)
            dialog->SetCheck(group[i], false);
    }
    // An out-of-range value, such as -1, leaves every button of the group unchecked.
    if (value >= 0 && static_cast<size_t>(value) < group.size())
        dialog->SetCheck(group[static_cast<size_t>(value)], true);
}

// The queue functions go to whichever back end is installed.

int NvMessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    return GetUiBackend().MessageBox(text, caption, style);
}

bool NvIsMessageWaiting()
{
    return GetUiBackend().IsMessageWaiting();
}

bool NvDispatchOneMessage()
{
    return GetUiBackend().DispatchOneMessage();
}

bool NvPumpWaitingMessages()
{
    // Bounded: a back end whose queue refills as fast as it is emptied
    // (a 0 ms timer) must not trap the caller.
    for (int i = 0; i < 10000 && NvIsMessageWaiting(); ++i) {
        // A back end that reports no dispatch stops the pump early.
        if (!NvDispatchOneMessage())
            break;
    }
    // True means keep running; false once a quit has been posted, whether by a dispatched message
    // or earlier.
    return !NvQuitPosted();
}

void NvPostQuitMessage(int exitCode)
{
    GetUiBackend().PostQuitMessage(exitCode);
}

bool NvQuitPosted()
{
    return GetUiBackend().QuitPosted();
}
