// What the Linux and the Windows process tests share: program names of this
// test process's own, the search for them, and a bounded wait.
#pragma once

#include "TempTree.h"

#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace processtest {

// "NvChild.Exe" becomes "NvChild<pid>.Exe": copies of the suite running at
// the same time do not see each other's processes.
inline std::string Unique(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return name.substr(0, dot) + std::to_string(TestProcessId()) + name.substr(dot);
}

inline std::vector<NvPid> Find(const std::string& name)
{
    std::vector<NvPid> pids;
    EXPECT_TRUE(NvFindProcesses(Unique(name), &pids));
    return pids;
}

// Real-time bounded wait for a condition, for the few places where a started
// program or the system needs a moment.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

} // namespace processtest
