// Local discovery in the lab: two simulated systems (ALPHA on s1, BETA on s2)
// and the main dialog's discovery running in the pc namespace. The checks
// themselves live in inside/DiscoveryInside.cpp, which runs there with the
// fake clock; each test here builds a fresh lab and runs one of them.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

class DiscoveryLabTest : public CLabTest {
protected:
    void StartSystems()
    {
        const std::array<std::pair<const char*, const char*>, 2> systems{{{"s1", "ALPHA"}, {"s2", "BETA"}}};
        for (const auto& [host, name] : systems) {
            const std::string control = Lab().WorkDir() + "/" + host + ".ctl";
            const pid_t pid =
                Lab().Start(host, {CLab::SimPath(), "serve", "--name", name, "--control", control});
            ASSERT_TRUE(Lab().WaitForOutput(pid, "READY", 10000)) << Lab().Output(pid);
            const std::string port = Lab().Processes().WaitForValue(pid, "GATEWAY_PORT", 1000);
            ASSERT_FALSE(port.empty()) << Lab().Output(pid);
            const std::string key = host == std::string("s1") ? "NV_S1_" : "NV_S2_";
            m_env.push_back(key + "ADDR=" + Lab().Address(host));
            m_env.push_back(key + "PORT=" + port);
            m_env.push_back(key + "CONTROL=" + control);
        }
        m_env.push_back("NV_PC_ADDR=" + Lab().Address("pc"));
        m_env.push_back("NV_LAB_INSIDE=1");
    }

    // Runs one test of the inside program in the pc namespace.
    void RunInside(const std::string& test)
    {
        const pid_t pid =
            Lab().Start("pc", {NV_DISCOVERY_INSIDE, "--gtest_filter=Inside." + test}, m_env, 90000);
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_TRUE(Lab().WaitExit(pid, 90000, &status)) << Lab().Output(pid);
        const std::string out = Lab().Output(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "it ran, and was not skipped:\n" << out;
    }

    // Adds an address to the pc's LAN interface, inside its namespace.
    void AddPcAddress(const std::string& cidr)
    {
        const pid_t pid = Lab().Start("pc", {"ip", "addr", "add", cidr, "dev", "eth0"});
        int status = -1;
        ASSERT_TRUE(Lab().WaitExit(pid, 10000, &status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Lab().Output(pid);
    }

    std::vector<std::string> m_env;
};

TEST_F(DiscoveryLabTest, PingSocketsCoverEachSmallSubnet)
{
    StartSystems();
    AddPcAddress("10.78.3.2/23");
    AddPcAddress("10.79.0.2/22");
    RunInside("PingSocketsCoverEachSmallSubnet");
}

TEST_F(DiscoveryLabTest, ListsEachSystemOnce)
{
    StartSystems();
    RunInside("ListsEachSystemOnce");
}

TEST_F(DiscoveryLabTest, ASystemAnsweringOnOnePortIsListed)
{
    StartSystems();
    RunInside("ASystemAnsweringOnOnePortIsListed");
}

TEST_F(DiscoveryLabTest, RenameReplacesTheEntryInTheSameTick)
{
    StartSystems();
    RunInside("RenameReplacesTheEntryInTheSameTick");
}

TEST_F(DiscoveryLabTest, ASilentSystemGoesAfterThirtySeconds)
{
    StartSystems();
    RunInside("ASilentSystemGoesAfterThirtySeconds");
}

TEST_F(DiscoveryLabTest, WrongLengthAnswersAddNothing)
{
    StartSystems();
    RunInside("WrongLengthAnswersAddNothing");
}

}  // namespace
