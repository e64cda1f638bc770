// CStatusSink: how connection code reports progress lines and asks whether to
// go on, without knowing who listens. Pointers to it may be null; code that
// asks CanContinue tests the pointer first.
#pragma once

#include <string>

class CStatusSink {
public:
    virtual ~CStatusSink() = default;
    // One status line; the default drops it.
    virtual void ShowStatus(std::string line) { (void)line; }
    // Asked by waiting loops; false asks the running attempt to stop quietly.
    virtual bool CanContinue() { return true; }
};
