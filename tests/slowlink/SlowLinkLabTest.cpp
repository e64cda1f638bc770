// Whole updates over slow links in the lab: a simulated NC8 that takes in
// uploaded data at a few hundred KiB/s, with its socket buffers at their
// defaults; the update dialog runs in the pc namespace
// (inside/SlowUpdateInside.cpp) and must get its image through in one
// attempt, the move logged "Done", every file on the system and the success
// line. Directly on the LAN, and through the relay, whose buffers hold many
// seconds of the image when the program has handed over its last chunk.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLifetimeMs = 300000;
constexpr const char* kPassword = "slow-pw";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the update inside the pc namespace to its end; its output.
std::string RunInside(CLab& lab, std::vector<std::string> env)
{
    env.insert(env.end(), {"NV_LAB_INSIDE=1", std::string("NV_PASSWORD=") + kPassword});
    const pid_t inside = lab.Start("pc", {NV_SLOWLINK_INSIDE}, env, kLifetimeMs);
    EXPECT_GT(inside, 0);
    int status = -1;
    EXPECT_TRUE(lab.WaitExit(inside, kLifetimeMs, &status)) << lab.Output(inside);
    const std::string out = lab.Output(inside);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "it ran, and was not skipped:\n" << out;
    return out;
}

// A simulated NC8 on host writing at kibPerS into root, logging the records
// it receives; its gateway port ("" when it did not come up).
std::string StartSlowSystem(CLab& lab, const std::string& host, const std::string& root, const std::string& kibPerS,
                            const std::string& recordLog)
{
    std::filesystem::create_directories(root);
    const pid_t sim = lab.Start(host,
                                {CLab::SimPath(), "serve", "--name", "SLOW", "--root", root, "--write-kib-per-s",
                                 kibPerS, "--reboot-ms", "200", "--discovery-ports", "none", "--log", recordLog,
                                 "--exit-after-ms", std::to_string(kLifetimeMs)},
                                {std::string("NVSIM_PASSWORD=") + kPassword}, kLifetimeMs);
    EXPECT_TRUE(lab.WaitForOutput(sim, "READY", 10000)) << lab.Output(sim);
    return lab.Processes().WaitForValue(sim, "GATEWAY_PORT", 1000);
}

// The request codes of the system's record log, keep-alives left out.
std::vector<int> Requests(const std::string& recordLog)
{
    std::vector<int> codes;
    std::istringstream in(ReadAll(recordLog));
    for (int code = 0, sink = 0; in >> code >> sink;)
        if (code != 16)
            codes.push_back(code);
    return codes;
}

class SlowLinkLabTest : public CLabTest {
protected:
    int LabSystems() const override { return 1; }
};

TEST_F(SlowLinkLabTest, UpdateWithAMinuteLongImageTransferSucceeds)
{
    const std::string root = Lab().WorkDir() + "/system";
    const std::string port = StartSlowSystem(Lab(), "s1", root, "250", Lab().WorkDir() + "/records.log");
    ASSERT_FALSE(port.empty());
    // 16 MB at 250 KiB/s: 62.5 s.
    RunInside(Lab(), {"NV_S1_ADDR=" + Lab().Address("s1"), "NV_S1_PORT=" + port, "NV_SYSTEM_ROOT=" + root,
                      "NV_IMAGE_BYTES=16000000", "NV_MIN_SECONDS=62"});
}

class SlowRelayLabTest : public CLabTest {
protected:
    int LabSystems() const override { return 1; }
    bool LabInternet() const override { return true; }
};

TEST_F(SlowRelayLabTest, UpdateThroughTheRelayWaitsForTheSystemNotTheWire)
{
    // The system is reached only through the relay on svc; the address
    // server names a public address where nothing listens, so the program
    // takes the relay, as the Start flow does.
    const std::string root = Lab().WorkDir() + "/system";
    const std::string recordLog = Lab().WorkDir() + "/records.log";
    const std::string port = StartSlowSystem(Lab(), "hid", root, "400", recordLog);
    ASSERT_FALSE(port.empty());
    const pid_t services = Lab().Start(
        "svc",
        {CLab::SimPath(), "services", "--discovery-port", "none", "--system",
         "SLOWSYS,public=" + Lab().Address("closed") + ":" + port + ",gateway=" + Lab().Address("hid") + ":" + port},
        {}, kLifetimeMs);
    ASSERT_TRUE(Lab().WaitForOutput(services, "READY", 10000)) << Lab().Output(services);

    // 12 MB at 400 KiB/s: 30 s, of which the relay's and the system's
    // buffers hold many seconds after the last chunk left the program.
    RunInside(Lab(), {"NV_SYSTEM_NAME=SLOWSYS", "NV_SYSTEM_ROOT=" + root, "NV_IMAGE_BYTES=12000000",
                      "NV_MIN_SECONDS=30"});

    // Every request was answered while the program waited for it: the last
    // one is the reboot, and nothing the relay still held reaches the system
    // after the program ended.
    const std::vector<int> atEnd = Requests(recordLog);
    ASSERT_FALSE(atEnd.empty());
    EXPECT_EQ(atEnd.back(), 8184);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(Requests(recordLog), atEnd);
}

}  // namespace
