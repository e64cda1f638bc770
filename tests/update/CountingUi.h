// A back end whose queue always holds a message: it notes the clock's time
// of every dispatch, so a test sees whether (and how often) a wait of a step
// keeps the window alive.
#pragma once

#include "platform/Clock.h"
#include "ui/Backend.h"
#include "ui/headless/HeadlessUi.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace updatetest {

class CCountingUi : public CUiBackend {
public:
    std::unique_ptr<CWindowImpl> CreateWindowFor(CDialog&, const CDialogTemplate&, CWindowImpl*) override
    {
        return nullptr;
    }
    int MessageBox(const std::string&, const std::string&, unsigned) override { return 0; }
    bool IsMessageWaiting() override { return true; }
    bool DispatchOneMessage() override
    {
        dispatched.push_back(GetTickCountMs());
        if (onDispatch)
            onDispatch();
        return true;
    }
    void PostQuitMessage(int) override {}
    bool QuitPosted() const override { return false; }

    // The longest stretch of clock time from..to without a dispatch.
    uint32_t LongestGap(uint32_t from, uint32_t to) const
    {
        uint32_t longest = 0;
        uint32_t last = from;
        for (uint32_t at : dispatched) {
            longest = std::max(longest, at - last);
            last = at;
        }
        return std::max(longest, to - last);
    }

    std::vector<uint32_t> dispatched;
    // Called at every dispatch: what a click would do there.
    std::function<void()> onDispatch;
};

}  // namespace updatetest
