/*
 * Runs test steps inside whatever message loop is live. Later queues an action and posts one
 * message to a hidden message-only window, so each action runs when the current loop, often a
 * dialog's modal loop, dispatches it. AnswerNextMessageBox queues answers that a 20 ms timer works
 * through, pressing a button in a showing message box. A global watchdog ends the process if the
 * run outlasts 90 s.
 */
#include "Win32Driver.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr UINT kRunAction = WM_APP + 1;
constexpr UINT_PTR kAnswerTimer = 1;
constexpr UINT kAnswerPollMs = 20;
// 250 tries at 20 ms apart gives the 5 s.
constexpr int kAnswerTries = 250;   // 5 s for a message box to show

// The message box of this thread that waits for an answer: a dialog-class
// window that is shown and takes input (the dialogs it belongs to are
// disabled meanwhile) and has the button to press.
HWND FindAnswerButton(int answer)
{
    struct Search {
        int answer;
        HWND button;
    } search{answer, nullptr};
    // Only windows of the calling thread are searched, and the callback returns FALSE to stop at
    // the first match.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t name[16] = {};
            // Owners disabled by a modal box fail the enabled test, so only the box that waits for
            // input is taken.
            if (!IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd) || GetClassNameW(hwnd, name, 16) <= 0 ||
                std::wstring(name) != L"#32770")
                return TRUE;
            HWND button = GetDlgItem(hwnd, s->answer);
            if (!button)
                return TRUE;
            s->button = button;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.button;
}

// A modal loop nobody ends must fail the run, not hang it.
class CWatchdog : public testing::Environment {
public:
    void SetUp() override
    {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The wait spans the whole run from SetUp to TearDown, not one test.
            if (!m_done.wait_for(lock, std::chrono::seconds(90), [this] { return m_stop; })) {
                std::fprintf(stderr, "watchdog: a dialog was left open\n");
                std::fflush(stderr);
                // _Exit skips destructors and atexit handlers, so a thread stuck in a modal loop
                // cannot hold up the exit.
                std::_Exit(3);
            }
        });
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false;
};

[[maybe_unused]] testing::Environment* const g_pWatchdog = testing::AddGlobalTestEnvironment(new CWatchdog);

} // namespace

CWin32Driver::CWin32Driver()
{
    // A message-only window receives the posted actions and the timer that
    // looks for message boxes.
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CWin32Driver::WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"NvUiTestDriver";
    RegisterClassW(&wc);
    m_hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // Until this line WindowProc finds a null self and passes every message to DefWindowProcW.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CWin32Driver::~CWin32Driver()
{
    DestroyWindow(m_hwnd);
}

void CWin32Driver::Later(std::function<void()> action)
{
    // Each action gets one message and each message runs the front action, so actions run first
    // in, first out.
    m_actions.push_back(std::move(action));
    PostMessageW(m_hwnd, kRunAction, 0, 0);
}

void CWin32Driver::Click(CDialog& dialog, int id)
{
    HWND control = GetDlgItem(NvWin32WindowOf(dialog), id);
    ASSERT_NE(control, nullptr) << "no control " << id;
    SendMessageW(control, BM_CLICK, 0, 0);
}

void CWin32Driver::AnswerNextMessageBox(int answer)
{
    m_answers.push_back({answer, kAnswerTries});
    // Setting the same timer id again restarts the one timer that serves every queued answer.
    SetTimer(m_hwnd, kAnswerTimer, kAnswerPollMs, nullptr);
}

LRESULT CALLBACK CWin32Driver::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CWin32Driver*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == kRunAction && !self->m_actions.empty()) {
        // The action leaves the queue before it runs, so a nested modal loop inside it runs the
        // next actions, not this one again.
        const std::function<void()> action = std::move(self->m_actions.front());
        self->m_actions.pop_front();
        action();
        return 0;
    }
    if (self && message == WM_TIMER && wParam == kAnswerTimer) {
        self->TryAnswer();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CWin32Driver::TryAnswer()
{
    // The timer stops once no answer is waiting.
    if (m_answers.empty()) {
        KillTimer(m_hwnd, kAnswerTimer);
        return;
    }
    Answer& next = m_answers.front();
    if (HWND button = FindAnswerButton(next.answer)) {
        m_answers.pop_front();
        SendMessageW(button, BM_CLICK, 0, 0);
    } else if (--next.triesLeft <= 0) {
        ADD_FAILURE() << "no message box to answer " << next.answer;
        m_answers.pop_front();
    }
}

std::unique_ptr<CUiDriver> MakeWin32Driver()
{
    return std::make_unique<CWin32Driver>();
}
