// A file copy step through the relay against the same copy over a direct
// connection, in the same run, on 127.0.0.1:
//
//   one nvsim serve (the system, its files in a folder of this run) and one
//   nvsim services with only the relay, which knows the system by name and
//   connects to its gateway;
//   CCopyFile of the same release file, once after OpenDirect and once after
//   ConnectViaRelay + ConnectAndLogIn, in alternating rounds. The
//   stored copy is removed after each round, so every round sends the whole
//   file (the step's own last size-and-sum question checks it arrived).
//
// A round's time for the ratio is the CPU time of every end, pinned to one
// CPU (CpuTime.h): this process, nvsim serve and nvsim services, in both
// rounds alike; the copy is CPU work on all of them over loopback, and its
// wall time swung with the machine's load. After the runs the results are
// printed as (median rounds; the rates from wall time)
//   direct_mib_per_s=<MiB/s>   relay_mib_per_s=<MiB/s>
//   relay_vs_direct=<direct time / relay time>   (aim: at least 0.8)
// with _min and _max (InterleavedRounds.h). Sizes: NV_BENCH_RELAY_MIB
// (default 256) and NV_BENCH_RELAY_ROUNDS (counted pairs, default 7);
// the smoke run under ctest makes them small. Nothing is asserted.
#include "common/SystemEntry.h"
#include "platform/Settings.h"
#include "protocol/NVServer.h"
#include "remote/RelayServer.h"
#include "session/SimPeer.h"
#include "update/CopyFile.h"
#include "update/UpdateHost.h"

#include "CpuTime.h"
#include "InterleavedRounds.h"
#include "SimBenchSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kBenchPassword = "bench-password";
constexpr const char* kSystemName = "BENCH";
constexpr const char* kFileName = "DATA.BIN";
// The simulators end on their own after this, should the benchmark die.
constexpr const char* kPeerLifetimeMs = "600000";

enum class EWay { kDirect, kRelay };

// nvsim services on 127.0.0.1 with the relay alone, knowing one system whose
// gateway is on gatewayPort. Ends with the object.
class CRelayPeer {
public:
    explicit CRelayPeer(uint16_t gatewayPort)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        const std::string system = std::string(kSystemName) + ",gateway=127.0.0.1:" + std::to_string(gatewayPort);
        std::vector<std::string> args = {NV_NVSIM_PATH,   "services",        "--bind",       "127.0.0.1",
                                         "--discovery-port", "none",         "--address-port", "none",
                                         "--relay-port",  "0",               "--system",     system,
                                         "--exit-after-ms", kPeerLifetimeMs};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int r = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (r != 0)
            m_pid = -1;
        else
            ReadPort(out[0]);
        ::close(out[0]);
    }
    ~CRelayPeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    CRelayPeer(const CRelayPeer&) = delete;
    CRelayPeer& operator=(const CRelayPeer&) = delete;

    // 0 when the services did not come up.
    uint16_t Port() const { return m_port; }

private:
    void ReadPort(int fd)
    {
        std::string text;
        char chunk[256];
        // Watchdog: services that print nothing for 10 s have failed.
        while (text.find("READY") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                return;
            text.append(chunk, static_cast<size_t>(n));
        }
        const size_t at = text.find("RELAY_PORT=");
        if (at != std::string::npos)
            m_port = static_cast<uint16_t>(std::strtoul(text.c_str() + at + 11, nullptr, 10));
    }

    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// NVUPDATE_CONFIG pointed at a settings file that puts the service host on
// 127.0.0.1 with the relay on relayPort.
class CRelaySettings {
public:
    explicit CRelaySettings(uint16_t relayPort) : m_folder("nvbench-config")
    {
        const std::string path = m_folder.Path() + "/nvupdate.ini";
        std::ofstream(path) << "[Servers]\nServiceHost=127.0.0.1\nRelayPort=" << relayPort << "\n";
        ::setenv("NVUPDATE_CONFIG", path.c_str(), 1);
        NvReloadSettings();
    }
    ~CRelaySettings()
    {
        ::unsetenv("NVUPDATE_CONFIG");
        NvReloadSettings();
    }
    CRelaySettings(const CRelaySettings&) = delete;
    CRelaySettings& operator=(const CRelaySettings&) = delete;

private:
    CTempFolder m_folder;
};

struct CBenchSetup {
    std::string releaseRoot;
    std::string systemRoot;
    uint16_t gatewayPort = 0;
    double fileBytes = 0;
    std::vector<pid_t> simulators;   // nvsim serve and nvsim services
};

// Wall seconds of the counted rounds of each way, for the rates.
std::vector<double> g_directWallSeconds;
std::vector<double> g_relayWallSeconds;

bool LogIn(CNVServer& server, EWay way, uint16_t gatewayPort)
{
    if (way == EWay::kDirect)
        return server.OpenDirect(htonl(INADDR_LOOPBACK), gatewayPort, 3);
    std::string challenge;
    const NvSocket relayed = ConnectViaRelay(nullptr, kSystemName, &challenge);
    return relayed != kNoSocket &&
           server.ConnectAndLogIn(challenge, kBenchPassword, 3, "Remote Config", nullptr, relayed);
}

// One copy of the release file the given way. True when the step succeeded;
// *stepCpuSeconds and *stepWallSeconds get the step's alone, without the
// connect and the login.
bool CopyOnce(const CBenchSetup& setup, EWay way, double* stepCpuSeconds, double* stepWallSeconds)
{
    CNVServer server;
    g_pServer = &server;
    server.SetPassword(kBenchPassword);
    bool ok = LogIn(server, way, setup.gatewayPort);
    if (ok) {
        CBenchHost host(kSystemName);
        CCopyFile step(setup.releaseRoot, "", kFileName, kFileName);
        const CBothEndsCpu cpu(setup.simulators);
        const double cpuStart = cpu.Seconds();
        const auto start = BenchClock::now();
        ok = step.Execute(host) == 1 && !step.HasFailed();
        *stepWallSeconds = SecondsSince(start);
        *stepCpuSeconds = cpu.Seconds() - cpuStart;
    }
    g_pServer = nullptr;
    // The next round must send the whole file again.
    std::error_code ec;
    std::filesystem::remove(setup.systemRoot + "/" + kFileName, ec);
    return ok;
}

// One round of the given way: the step's CPU seconds, or -1 when it failed.
// counted: a round after the warm-up pair, whose wall time is kept.
double CopyRound(const CBenchSetup& setup, EWay way, bool counted)
{
    double cpuSeconds = 0;
    double wallSeconds = 0;
    if (!CopyOnce(setup, way, &cpuSeconds, &wallSeconds))
        return -1;
    if (counted)
        (way == EWay::kDirect ? g_directWallSeconds : g_relayWallSeconds).push_back(wallSeconds);
    return cpuSeconds;
}

double MiBPerSecond(double bytes, double seconds)
{
    return seconds > 0 ? bytes / (1024.0 * 1024.0) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Before the simulators start: they inherit it.
    std::printf("pinned to cpu %d\n", PinToOneCpu());
    const uint32_t mib = NumberFromEnvironment("NV_BENCH_RELAY_MIB", 256, 1024);
    const uint32_t pairs = PairsFromEnvironment("NV_BENCH_RELAY_ROUNDS");
    {
        CTempFolder release("nvbench-release");
        CTempFolder system("nvbench-system");
        WriteBenchFile(release.Path() + "/" + kFileName, mib);
        sessiontest::CSimPeer sim(kBenchPassword, {"--root", system.Path(), "--exit-after-ms", kPeerLifetimeMs});
        CRelayPeer relay(sim.Port());
        if (sim.Port() == 0 || relay.Port() == 0) {
            std::fprintf(stderr, "the simulated system or the relay did not start\n");
            return 1;
        }
        CRelaySettings settings(relay.Port());
        const CBenchSetup setup{release.Path(), system.Path(), sim.Port(), mib * 1048576.0, ChildProcesses()};
        CInterleavedRounds rounds("relay_vs_direct", CInterleavedRounds::kBaselineOverProduct, pairs);
        // The warm-up pair's wall times are not kept with the counted ones.
        int directRounds = 0;
        int relayRounds = 0;
        rounds.Register(
            "Direct", [&] { return CopyRound(setup, EWay::kDirect, directRounds++ > 0); }, "Relay",
            [&] { return CopyRound(setup, EWay::kRelay, relayRounds++ > 0); });
        benchmark::RunSpecifiedBenchmarks();
        const double directWall = CInterleavedRounds::Median(g_directWallSeconds);
        const double relayWall = CInterleavedRounds::Median(g_relayWallSeconds);
        std::printf("direct_mib_per_s=%.1f\n", MiBPerSecond(setup.fileBytes, directWall));
        std::printf("relay_mib_per_s=%.1f\n", MiBPerSecond(setup.fileBytes, relayWall));
        rounds.Print();
    }
    benchmark::Shutdown();
    return 0;
}
