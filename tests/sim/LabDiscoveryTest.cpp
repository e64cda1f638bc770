// Discovery across the lab's LAN: a limited broadcast from the pc reaches
// every simulated system, and each answers from its own address.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

class LabDiscovery : public CLabTest {};

TEST_F(LabDiscovery, BroadcastFromThePcFindsEverySystem)
{
    const pid_t s1 = Lab().Start("s1", {CLab::SimPath(), "serve", "--name", "Alpha", "--type", "7"});
    const pid_t s2 = Lab().Start("s2", {CLab::SimPath(), "serve", "--name", "Beta", "--only-port", "1444"});
    ASSERT_TRUE(Lab().WaitForOutput(s1, "READY", 10000)) << Lab().Output(s1);
    ASSERT_TRUE(Lab().WaitForOutput(s2, "READY", 10000)) << Lab().Output(s2);
    const std::string port1 = Lab().WaitForValue(s1, "GATEWAY_PORT", 1000);

    const pid_t probe = Lab().Start("pc", {CLab::SimPath(), "probe", "--port", "1444", "--wait-ms", "1500"});
    int status = -1;
    ASSERT_TRUE(Lab().WaitExit(probe, 10000, &status));
    const std::string out = Lab().Output(probe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    const std::string a1 = Lab().Address("s1");
    const std::string a2 = Lab().Address("s2");
    EXPECT_NE(out.find("REPLY from=" + a1 + ":1444 name=Alpha address=" + a1 + " port=" + port1 + " type=7"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("REPLY from=" + a2 + ":1444 name=Beta address=" + a2), std::string::npos) << out;
}

TEST_F(LabDiscovery, ProbesAndCheckInsideRefuseTheHostNetwork)
{
    // Inside the lab the check passes; in the test's own namespace it fails,
    // and so does a probe to a non-loopback address.
    const pid_t inside = Lab().Start("pc", {"bash", CLab::ScriptPath(), "check-inside"});
    CChildProcesses host;
    const pid_t outside = host.Start("", {"bash", CLab::ScriptPath(), "check-inside"});
    const pid_t probe = host.Start("", {CLab::SimPath(), "probe", "--wait-ms", "100"});
    int status = -1;
    ASSERT_TRUE(Lab().WaitExit(inside, 10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(host.WaitExit(outside, 10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    ASSERT_TRUE(host.WaitExit(probe, 10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << host.Output(probe);
}

} // namespace
