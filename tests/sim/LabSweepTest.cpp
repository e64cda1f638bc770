// A lab whose owner was killed before it could take the lab down (an
// interrupted test run) is removed by "lab.sh sweep"; a lab whose owner still
// runs is left alone.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <sys/wait.h>

namespace {

// Runs lab.sh with args to its end (bounded); its output.
std::string RunLabScript(CChildProcesses* processes, std::vector<std::string> args,
                         const std::vector<std::string>& env = {})
{
    args.insert(args.begin(), {"bash", CLab::ScriptPath()});
    const pid_t pid = processes->Start("", args, env, 30000);
    int status = -1;
    EXPECT_TRUE(processes->WaitExit(pid, 30000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << processes->Output(pid);
    return processes->Output(pid);
}

TEST(LabSweep, RemovesOnlyLabsWhoseOwnerIsGone)
{
    std::string why;
    if (!CLab::Available(&why))
        GTEST_SKIP() << why;
    CChildProcesses processes;
    const pid_t owner = processes.Start("", {"sleep", "60"});
    ASSERT_GT(owner, 0);
    const std::string name = CLab::NewName();
    RunLabScript(&processes, {"up", name, "--systems", "1"}, {"NV_LAB_OWNER=" + std::to_string(owner)});
    const auto namespacesLeft = [&] {
        std::set<std::string> left;
        std::istringstream lines(RunLabScript(&processes, {"list"}));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(name + "-", 0) == 0)
                left.insert(line);
        return left;
    };
    const std::set<std::string> built{name + "-sw", name + "-pc", name + "-s1"};
    ASSERT_EQ(namespacesLeft(), built);

    RunLabScript(&processes, {"sweep"});
    EXPECT_EQ(namespacesLeft(), built) << "the owner still runs";

    processes.Stop(owner);
    RunLabScript(&processes, {"sweep"});
    EXPECT_EQ(namespacesLeft(), std::set<std::string>{});
    RunLabScript(&processes, {"down", name});   // whatever the sweep left
}

} // namespace
