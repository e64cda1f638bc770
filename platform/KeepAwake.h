// Keeping this computer awake and logged on while an update runs. A laptop
// on battery that sleeps when its screen goes dark, or a restart or log-off
// somebody starts, would break an update halfway (a flash half formatted, a
// file half copied).
//
// A CKeepAwake holds the system for as long as it lives:
// - Linux: a logind inhibitor lock ("sleep:shutdown:idle", mode "block", who
//   "NVUPDATE", why as given) taken over the system bus; the lock is the
//   descriptor logind hands out, closed when the object goes.
// - Windows: the thread's execution state keeps the system (and, while this
//   thread shows a window, the display) on, and every visible window of the
//   thread registers why as its shutdown-block reason; the Win32 window back
//   end answers the end of the session with FALSE while a hold exists
//   (NvKeepAwakeActive).
// Without a system bus (or logind) one line goes to standard error and the
// update goes on without the hold.
#pragma once

#include <cstdint>
#include <string>

class CKeepAwake {
public:
    // why: what the system shows as the reason ("Updating ALPHA"); UTF-8
    // without control characters.
    explicit CKeepAwake(const std::string& why);
    ~CKeepAwake();
    CKeepAwake(const CKeepAwake&) = delete;
    CKeepAwake& operator=(const CKeepAwake&) = delete;

    // Whether the system took the hold.
    bool IsHeld() const { return m_held; }

private:
    bool m_held = false;
    intptr_t m_handle = -1;   // the system's: a descriptor, or a list of windows
};

// True while a CKeepAwake of this process exists.
bool NvKeepAwakeActive();
