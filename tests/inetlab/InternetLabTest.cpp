// Start on the Internet target in the lab: the discovery service on disc, the
// address server and the relay on svc (their standard ports, under the
// program's default server names), a public system on pub, a relay-only
// system on hid, and nothing listening on closed. The checks live in
// inside/InternetInside.cpp, which runs in the pc namespace on the real clock.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr const char* kPassword = "inet-lab-Pw7";

class InternetLabTest : public CLabTest {
protected:
    int LabSystems() const override { return 1; }
    bool LabInternet() const override { return true; }

    // A gateway on host; its TCP port ("" when it did not come up).
    std::string StartGateway(const std::string& host, const std::string& name)
    {
        const pid_t sim = Lab().Start(host, {CLab::SimPath(), "serve", "--name", name, "--discovery-ports", "none"},
                                      {std::string("NVSIM_PASSWORD=") + kPassword}, 120000);
        EXPECT_TRUE(Lab().WaitForOutput(sim, "READY", 10000)) << host << ": " << Lab().Output(sim);
        return Lab().WaitForValue(sim, "GATEWAY_PORT", 1000);
    }
    bool StartServices(const std::string& host, std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), {CLab::SimPath(), "services"});
        const pid_t services = Lab().Start(host, argv, {}, 120000);
        const bool ready = Lab().WaitForOutput(services, "READY", 10000);
        EXPECT_TRUE(ready) << host << ": " << Lab().Output(services);
        return ready;
    }
};

TEST_F(InternetLabTest, StartReachesSystemsByEveryWayInItsOrder)
{
    const std::string pubPort = StartGateway("pub", "PUBLIC");
    const std::string hidPort = StartGateway("hid", "HIDDEN");
    ASSERT_FALSE(pubPort.empty());
    ASSERT_FALSE(hidPort.empty());
    const std::string pub = Lab().Address("pub") + ":" + pubPort;
    const std::string hid = Lab().Address("hid") + ":" + hidPort;

    // The discovery service knows the public system and the relay-only one.
    ASSERT_TRUE(StartServices("disc", {"--address-port", "none", "--relay-port", "none",
                                       "--system", "PUBSYS,public=" + pub,
                                       "--system", "HIDSYS,public=" + hid + ",relay=1,open=0"}));
    // The address server knows a system under its name and one under its
    // address with port; the relay reaches the hidden gateway for two names,
    // one of which the address server places on the refusing address.
    ASSERT_TRUE(StartServices(
        "svc", {"--discovery-port", "none", "--system", "ADDRSYS,public=" + pub, "--system", pub + ",public=" + pub,
                "--system", "CLOSEDSYS,public=" + Lab().Address("closed") + ":" + pubPort + ",gateway=" + hid,
                "--system", "HIDSYS,gateway=" + hid}));

    const pid_t inside =
        Lab().Start("pc", {NV_INTERNET_INSIDE},
                    {"NV_LAB_INSIDE=1", "NV_PUB_ADDR=" + Lab().Address("pub"), "NV_PUB_PORT=" + pubPort,
                     "NV_HID_ADDR=" + Lab().Address("hid"), "NV_HID_PORT=" + hidPort,
                     "NV_SVC_ADDR=" + Lab().Address("svc"), "NV_DISC_ADDR=" + Lab().Address("disc"),
                     "NV_CLOSED_ADDR=" + Lab().Address("closed"), std::string("NV_INET_PASSWORD=") + kPassword,
                     // The defaults: no settings file of this machine's user.
                     "NVUPDATE_CONFIG=" + Lab().WorkDir() + "/absent.ini"},
                    110000);
    ASSERT_GT(inside, 0);
    int status = -1;
    ASSERT_TRUE(Lab().WaitExit(inside, 110000, &status)) << Lab().Output(inside);
    const std::string out = Lab().Output(inside);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "it ran, and was not skipped:\n" << out;
}

}  // namespace
