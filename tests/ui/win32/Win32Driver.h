// The "user" of the Win32 back end in tests: clicks with BM_CLICK, answers
// message boxes by pressing their buttons, and runs actions from messages
// posted to the thread's queue, so every action runs from a loop that waits
// for the user, as a person's would. A watchdog ends a run that a dialog
// nobody closes would hang.
#pragma once

#include "UiDriver.h"

#include "ui/win32/Win32Ui.h"

#include <deque>
#include <functional>

class CWin32Driver : public CUiDriver {
public:
    CWin32Driver();
    ~CWin32Driver() override;
    CWin32Driver(const CWin32Driver&) = delete;
    CWin32Driver& operator=(const CWin32Driver&) = delete;

    CUiBackend* Backend() override { return &m_ui; }
    void Later(std::function<void()> action) override;
    void LetTimePass(uint32_t) override {}   // real timers run by themselves
    void Click(CDialog& dialog, int id) override;
    void AnswerNextMessageBox(int answer) override;

private:
    struct Answer {
        int answer;
        int triesLeft;
    };
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void TryAnswer();

    CWin32Ui m_ui;
    HWND m_hwnd = nullptr;
    std::deque<std::function<void()>> m_actions;
    std::deque<Answer> m_answers;
};

std::unique_ptr<CUiDriver> MakeWin32Driver();
