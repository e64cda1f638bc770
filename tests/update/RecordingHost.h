// A stand-in for the update dialog that keeps the log as a list of lines and
// records the item bar, so a test reads exactly what a technician would see.
#pragma once

#include "update/UpdateHost.h"

#include <functional>
#include <string>
#include <vector>

namespace updatetest {

class CRecordingHost : public CUpdateHost {
public:
    explicit CRecordingHost(const CSystemEntry& entry) : m_entry(entry) {}

    void AddLine(const std::string& text) override { lines.push_back(text); }
    void AppendToLastLine(const std::string& text) override
    {
        if (lines.empty())
            lines.emplace_back();
        lines.back() += text;
    }
    void UpdateTotalProgress() override
    {
        ++totalUpdates;
        if (onTotalProgress)
            onTotalProgress();
    }
    void SetItemProgress(uint32_t done, uint32_t total) override
    {
        itemCalls.push_back({done, total});
        itemBar = ItemProgressPercent(done, total);
    }
    const CSystemEntry& GetSystemEntry() const override { return m_entry; }
    bool ShutdownWhenDone() const override { return false; }
    bool CancelRequested() const override { return cancelRequested; }

    std::vector<std::string> lines;
    struct CItemCall {
        uint32_t done;
        uint32_t total;
    };
    std::vector<CItemCall> itemCalls;
    int itemBar = 0;
    int totalUpdates = 0;
    // Called at every total-bar update, that is after every chunk sent: a
    // test that advances its fake clock here makes a slow link.
    std::function<void()> onTotalProgress;
    // What CancelRequested reports: set it to press Cancel.
    bool cancelRequested = false;

private:
    CSystemEntry m_entry;
};

// A system entry of the given type, for steps that only look at the type.
inline CSystemEntry MakeEntry(uint8_t type, uint8_t subtype = 0, uint32_t address = 0, uint16_t port = 0)
{
    return CSystemEntry("TEST", address, port, type, subtype);
}

}  // namespace updatetest
