// A whole update over a slow link in the lab: a simulated NC8 on s1 writes
// uploaded data at 250 KiB/s with its socket buffers at their defaults; the
// update dialog runs in the pc namespace (inside/SlowUpdateInside.cpp) and
// must get its 16 MB image through in one attempt, the move logged "Done".
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

namespace {

constexpr uint32_t kLifetimeMs = 300000;

class SlowLinkLabTest : public CLabTest {
protected:
    int LabSystems() const override { return 1; }
};

TEST_F(SlowLinkLabTest, UpdateWithAMinuteLongImageTransferSucceeds)
{
    const std::string root = Lab().WorkDir() + "/system";
    std::filesystem::create_directories(root);
    const pid_t sim = Lab().Start("s1",
                                  {CLab::SimPath(), "serve", "--name", "SLOW", "--root", root, "--write-kib-per-s",
                                   "250", "--reboot-ms", "200", "--exit-after-ms", std::to_string(kLifetimeMs)},
                                  {"NVSIM_PASSWORD=slow-pw"}, kLifetimeMs);
    ASSERT_TRUE(Lab().WaitForOutput(sim, "READY", 10000)) << Lab().Output(sim);
    const std::string port = Lab().Processes().WaitForValue(sim, "GATEWAY_PORT", 1000);
    ASSERT_FALSE(port.empty()) << Lab().Output(sim);

    const pid_t inside = Lab().Start("pc", {NV_SLOWLINK_INSIDE},
                                     {"NV_LAB_INSIDE=1", "NV_S1_ADDR=" + Lab().Address("s1"), "NV_S1_PORT=" + port,
                                      "NV_PASSWORD=slow-pw", "NV_SYSTEM_ROOT=" + root},
                                     kLifetimeMs);
    ASSERT_GT(inside, 0);
    int status = -1;
    ASSERT_TRUE(Lab().WaitExit(inside, kLifetimeMs, &status)) << Lab().Output(inside);
    const std::string out = Lab().Output(inside);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "it ran, and was not skipped:\n" << out;
}

}  // namespace
