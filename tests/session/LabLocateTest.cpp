// The broadcast search on the lab's LAN: a session without a stored address
// reconnects to the first system that answers, and a search for a name takes
// only the reply with that name.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

class LabLocate : public CLabTest {
protected:
    // Starts two named systems and returns their "address:port" texts.
    void StartSystems(std::string* alpha, std::string* beta)
    {
        const pid_t s1 = Lab().Start("s1", {CLab::SimPath(), "serve", "--name", "Alpha"});
        const pid_t s2 = Lab().Start("s2", {CLab::SimPath(), "serve", "--name", "Beta"});
        ASSERT_TRUE(Lab().WaitForOutput(s1, "READY", 10000)) << Lab().Output(s1);
        ASSERT_TRUE(Lab().WaitForOutput(s2, "READY", 10000)) << Lab().Output(s2);
        *alpha = Lab().Address("s1") + ":" + Lab().WaitForValue(s1, "GATEWAY_PORT", 1000);
        *beta = Lab().Address("s2") + ":" + Lab().WaitForValue(s2, "GATEWAY_PORT", 1000);
    }

    std::string RunLocate(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {NV_SESSION_LOCATE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t locate = Lab().Start("pc", argv);
        int status = -1;
        EXPECT_TRUE(Lab().WaitExit(locate, 10000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Lab().Output(locate);
        return Lab().WaitForValue(locate, "CONNECTED", 1000);
    }
};

TEST_F(LabLocate, ASessionWithoutAddressReconnectsToAnAnsweringSystem)
{
    std::string alpha;
    std::string beta;
    ASSERT_NO_FATAL_FAILURE(StartSystems(&alpha, &beta));
    const std::string connected = RunLocate({"session"});
    EXPECT_TRUE(connected == alpha || connected == beta) << connected;
}

TEST_F(LabLocate, ASearchForANameTakesOnlyThatSystem)
{
    std::string alpha;
    std::string beta;
    ASSERT_NO_FATAL_FAILURE(StartSystems(&alpha, &beta));
    EXPECT_EQ(RunLocate({"name", "Beta"}), beta);
    EXPECT_EQ(RunLocate({"name", "Alpha"}), alpha);
}

}  // namespace
