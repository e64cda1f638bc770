// What a back end of the dialog framework provides. CDialog and the queue
// functions of Dialog.h forward to the current back end; the program picks
// the wxWidgets one at start-up, tests the headless one.
#pragma once

#include "res/Template.h"
#include "ui/Dialog.h"

#include <memory>
#include <string>

// One live window of a dialog, made from its template.
class CWindowImpl {
public:
    virtual ~CWindowImpl() = default;

    virtual void Show(bool show) = 0;
    virtual bool IsShown() const = 0;
    // Modal loop: returns when EndModal was called (or the back end gives up).
    virtual int RunModal() = 0;
    virtual void EndModal(int result) = 0;

    virtual bool HasControl(int id) const = 0;
    virtual void Enable(int id, bool enable) = 0;
    virtual bool IsEnabled(int id) const = 0;
    virtual void SetText(int id, const std::string& text) = 0;
    virtual std::string GetText(int id) const = 0;
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool GetCheck(int id) const = 0;
    virtual void SetTitle(const std::string& text) = 0;
    virtual std::string GetTitle() const = 0;

    virtual int ListAdd(int id, const std::string& text) = 0;
    virtual int ListDelete(int id, int index) = 0;
    virtual int ListCount(int id) const = 0;
    virtual int ListGetSel(int id) const = 0;
    virtual int ListSetSel(int id, int index) = 0;
    virtual void* ListGetData(int id, int index) const = 0;
    virtual int ListSetData(int id, int index, void* data) = 0;
    virtual std::string ListGetText(int id, int index) const = 0;
    virtual void ListReset(int id) = 0;

    virtual void ProgressSetRange(int id, int low, int high) = 0;
    virtual void ProgressSetPos(int id, int pos) = 0;
    virtual int ProgressGetPos(int id) const = 0;

    virtual bool SetTimer(int timerId, uint32_t periodMs) = 0;
    virtual void KillTimer(int timerId) = 0;
    virtual void Repaint() = 0;
    virtual bool AppendSystemMenu(int commandId, const std::string& text) = 0;
    virtual void SetIcon(int iconId) = 0;
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
    // The system's own folder chooser, modal over this window, opened at
    // startFolder. True with *chosen when the user picked a folder, false
    // when the chooser was cancelled.
    virtual bool ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen) = 0;
};

class CUiBackend {
public:
    virtual ~CUiBackend() = default;
    // Makes the window of dialog from its template; parent may be null.
    virtual std::unique_ptr<CWindowImpl> CreateWindowFor(CDialog& dialog, const CDialogTemplate& tmpl,
                                                         CWindowImpl* parent) = 0;
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
    virtual bool IsMessageWaiting() = 0;
    virtual bool DispatchOneMessage() = 0;
    virtual void PostQuitMessage(int exitCode) = 0;
    virtual bool QuitPosted() const = 0;
};

// The current back end; the headless one until somebody installs another.
CUiBackend& GetUiBackend();
// Installs a back end (the caller keeps ownership); nullptr restores the
// built-in headless one. Returns the previous one (nullptr for the built-in).
CUiBackend* SetUiBackend(CUiBackend* backend);
