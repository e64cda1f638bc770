// Start in the lab: a simulated controller on s1 with a password, and the main
// dialog in the pc namespace that finds it by discovery and logs into the
// address and port it announced. The checks live in inside/StartInside.cpp,
// which runs there with the fake clock.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

class StartLabTest : public CLabTest {
protected:
    int LabSystems() const override { return 1; }
};

TEST_F(StartLabTest, DiscoveredSystemIsLoggedIntoWithTheTypedPassword)
{
    const pid_t sim = Lab().Start("s1", {CLab::SimPath(), "serve", "--name", "KITCHEN"}, {"NVSIM_PASSWORD=lab-pw"});
    ASSERT_TRUE(Lab().WaitForOutput(sim, "READY", 10000)) << Lab().Output(sim);
    const std::string port = Lab().Processes().WaitForValue(sim, "GATEWAY_PORT", 1000);
    ASSERT_FALSE(port.empty()) << Lab().Output(sim);

    const pid_t inside = Lab().Start("pc", {NV_START_INSIDE},
                                     {"NV_LAB_INSIDE=1", "NV_S1_ADDR=" + Lab().Address("s1"), "NV_S1_PORT=" + port},
                                     90000);
    ASSERT_GT(inside, 0);
    int status = -1;
    ASSERT_TRUE(Lab().WaitExit(inside, 90000, &status)) << Lab().Output(inside);
    const std::string out = Lab().Output(inside);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "it ran, and was not skipped:\n" << out;
}

}  // namespace
