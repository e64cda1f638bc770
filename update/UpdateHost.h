// CUpdateHost: what an update step may ask of the window that runs it.
//
// The update dialog implements it for people; tests implement it with a
// recording log. Every call is made from inside a step's Execute, on the
// user-interface thread.
#pragma once

#include "common/SystemEntry.h"

#include <cstdint>
#include <string>

class CUpdateHost {
public:
    virtual ~CUpdateHost() = default;

    // A new log line at the end, selected and shown at once.
    virtual void AddLine(const std::string& text) = 0;
    // Extends the last log line by text (result words carry their blanks).
    virtual void AppendToLastLine(const std::string& text) = 0;
    // Recomputes the total bar from the steps still listed.
    virtual void UpdateTotalProgress() = 0;
    // The item bar: 0 for totals below 10000, else done * 100 / total.
    virtual void SetItemProgress(uint32_t done, uint32_t total) = 0;

    // The system being updated.
    virtual const CSystemEntry& GetSystemEntry() const = 0;
    virtual bool ShutdownWhenDone() const = 0;
    // Whether the technician has asked to stop (Cancel while a step runs):
    // a step that waits long looks at it and ends early.
    virtual bool CancelRequested() const { return false; }
};

// The item bar's position for done of total, as SetItemProgress sets it.
int ItemProgressPercent(uint32_t done, uint32_t total);
