// The headless back end: controls live in memory, timers fire from the
// platform clock (the fake clock in tests), and the user is a script.
//
// A test installs a CHeadlessUi (CScopedUiBackend), queues what the user
// does, and runs the code under test. Every loop that waits for the user (a
// modal dialog, a message pump) takes the next scripted action whose dialog
// condition is met. A modal loop with nothing left to do ends its dialog
// with IDCANCEL and notes ScriptRanOut(), so a test can never hang on a
// dialog nobody closes. Message boxes take queued answers (IDOK when none is
// queued for an OK box, IDNO for a Yes/No box) and are all recorded.
#pragma once

#include "ui/Backend.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CHeadlessWindow;

class CHeadlessUi : public CUiBackend {
public:
    using Action = std::function<void(CHeadlessUi& ui)>;

    struct ShownMessageBox {
        std::string text;
        std::string caption;
        unsigned style;
        int answer;
    };

    CHeadlessUi();
    ~CHeadlessUi() override;

    // Script. WhenDialog runs action once a live dialog made from templateId
    // is the innermost running one; Then runs it at the next chance.
    void Then(Action action);
    void WhenDialog(int templateId, std::function<void(CHeadlessUi& ui, CDialog& dialog)> action);
    // Lets the clock run: advances the installed CFakeClock by ms in steps of
    // stepMs, firing due timers after each step (a real clock just sleeps).
    void ThenAdvance(uint32_t ms, uint32_t stepMs = 10);
    bool ScriptEmpty() const;
    bool ScriptRanOut() const { return m_scriptRanOut; }

    // User actions on a live dialog; they call the dialog's handlers as a
    // real click, selection, typing or close would. Like a person, they can
    // reach neither a disabled control nor a dialog behind a modal one.
    void Click(CDialog& dialog, int id);                       // buttons, radios (checks it), check boxes (toggles)
    void Select(CDialog& dialog, int listId, int index);       // list selection + SelChange
    void Type(CDialog& dialog, int editId, const std::string& text);  // replaces the text + EditChange
    void Close(CDialog& dialog);                               // window close box -> OnCancel
    void ChooseSystemMenu(CDialog& dialog, int commandId);

    void AnswerNextMessageBox(int answer);
    const std::vector<ShownMessageBox>& MessageBoxes() const { return m_boxes; }

    struct ShownFolderChooser {
        std::string caption;
        std::string startFolder;
        std::optional<std::string> answer;   // none: cancelled
    };
    // The next folder chooser picks folder; std::nullopt cancels it. A
    // chooser with nothing queued is cancelled. Every chooser is recorded.
    void AnswerNextFolderChooser(std::optional<std::string> folder);
    const std::vector<ShownFolderChooser>& FolderChoosers() const { return m_choosers; }
    // A folder chooser owned by a window of this back end.
    virtual bool ChooseFolder(const std::string& caption, const std::string& startFolder, std::string* chosen);

    // Fires every timer that is due at the clock's current time.
    void RunDueTimers();
    // The innermost running (modal or shown modeless) dialog from templateId.
    CDialog* FindDialog(int templateId) const;
    static CHeadlessWindow* WindowOf(const CDialog& dialog);

    // CUiBackend
    std::unique_ptr<CWindowImpl> CreateWindowFor(CDialog& dialog, const CDialogTemplate& tmpl,
                                                 CWindowImpl* parent) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    bool IsMessageWaiting() override;
    bool DispatchOneMessage() override;
    void PostQuitMessage(int exitCode) override;
    bool QuitPosted() const override { return m_quitPosted; }

protected:
    // Called after a window's list or progress bar changed, so that a back
    // end that shows the run elsewhere (the command line prints it) can.
    virtual void OnListAdded(int templateId, int listId, int index, const std::string& text);
    virtual void OnListDeleted(int templateId, int listId, int index);
    virtual void OnProgressSet(int templateId, int id, int pos);
    // A modal loop whose script is empty asks this before it closes its
    // dialog as a user would: true keeps the loop going (a back end that
    // waits for the dialog's own work, paced by itself).
    virtual bool OnModalIdle(CDialog& dialog);

private:
    friend class CHeadlessWindow;
    struct Step {
        int templateId;   // 0: any
        std::function<void(CHeadlessUi& ui, CDialog* dialog)> run;
    };
    // Runs the next step whose condition holds; false when none could run.
    bool RunNextStep();
    // Queues one slice of ThenAdvance; the slice queues the rest in front.
    void QueueAdvance(uint32_t leftMs, uint32_t stepMs, bool atFront);
    // The innermost running window, or nullptr.
    CHeadlessWindow* Innermost() const;
    bool IsLive(const CHeadlessWindow* window) const;
    // The window a person could act on now: live, and not behind a modal
    // dialog that was opened after it (a modal dialog disables its owners).
    CHeadlessWindow* Reachable(CDialog& dialog) const;
    void Register(CHeadlessWindow* window);
    void Unregister(CHeadlessWindow* window);

    std::deque<Step> m_script;
    std::deque<int> m_answers;
    std::vector<ShownMessageBox> m_boxes;
    std::deque<std::optional<std::string>> m_folderAnswers;
    std::vector<ShownFolderChooser> m_choosers;
    std::vector<CHeadlessWindow*> m_windows;   // creation order; the last running one is innermost
    bool m_scriptRanOut = false;
    bool m_quitPosted = false;
};

// Installs a back end for the life of a scope.
class CScopedUiBackend {
public:
    explicit CScopedUiBackend(CUiBackend* backend) : m_previous(SetUiBackend(backend)) {}
    ~CScopedUiBackend() { SetUiBackend(m_previous); }
    CScopedUiBackend(const CScopedUiBackend&) = delete;
    CScopedUiBackend& operator=(const CScopedUiBackend&) = delete;

private:
    CUiBackend* m_previous;
};
