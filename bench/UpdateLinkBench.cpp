// A whole update over a link shaped to a known rate, against the link's floor.
//
// bench/update-link.sh builds a lab whose link between pc and s1 is held to
// NV_LINK_KBIT kbit/s by a token bucket in both directions, starts nvsim on
// s1 as a type 6 system and runs this program in the pc namespace. It
// generates a small release with an OS image of NV_BENCH_LINK_IMAGE_MIB MiB
// (default 20), logs in as the Start flow does and runs the update dialog
// with its real plan and runner on the headless back end, on the real clock.
//
// The floor is what the link alone would need: every byte the pc's interface
// sent during the update (Ethernet frames with their IP and TCP headers, the
// bytes the token bucket meters) at the link's rate, plus one round trip for
// every request the system answered (from nvsim's record log; the file data,
// keep-alives and the reboot request wait for no answer). The round trip is
// the median time of a refused connect to s1, taken before the update.
// Prints
//   update_vs_link_floor=<update time / floor>              (aim: at most 1.2)
//   update_vs_link_floor_no_waits=<(update time - fixed waits) / floor>
//   update_vs_link_floor_transfer_s, _checks_s, _fixed_waits_s, _other_s
// where the fixed waits are the dialog's 5 s before its first tick and the
// reboot steps with the login after them, and other is the runner's time
// between steps. Nothing is asserted; the exit status is 1 when the update
// did not succeed.
#include "TimedUpdateRun.h"

#include "BenchTiming.h"
#include "SimBenchSupport.h"

#include "common/SystemEntry.h"
#include "platform/Socket.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVServer.h"
#include "sim/release/ReleaseTree.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kImagePath = "OS/X86C/NK.BIN";
constexpr int kRoundTrips = 21;
// Far above the update's own length at the rates this is run with.
constexpr auto kUpdateLimit = std::chrono::seconds(300);

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Bytes the interface has sent so far (its kernel counter); -1 when unknown.
long long SentBytes(const std::string& device)
{
    std::ifstream in("/sys/class/net/" + device + "/statistics/tx_bytes");
    long long bytes = -1;
    return in >> bytes ? bytes : -1;
}

// The system's requests from the record log's offset on that wait for an
// answer.
int AnsweredRequests(const std::string& logPath, std::streamoff offset)
{
    const std::vector<int> codes = LoggedCodes(logPath, offset);
    return static_cast<int>(std::count_if(codes.begin(), codes.end(), IsAnsweredCode));
}

// One round trip to s1: a connect to a port where nothing listens is refused
// by s1's kernel as soon as it arrives. Median seconds, -1 when none came.
double RoundTripSeconds(uint32_t address)
{
    std::vector<double> times;
    for (int i = 0; i < kRoundTrips; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address;
        to.sin_port = htons(1);
        const auto start = BenchClock::now();
        const int r = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p{s, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (r != 0 && errno == EINPROGRESS && ::poll(&p, 1, 1000) == 1 &&
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == ECONNREFUSED)
            times.push_back(SecondsSince(start));
        ::close(s);
    }
    if (times.empty())
        return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The image's bytes vary, so that its byte sum means something.
void WriteImage(const std::string& path, uint32_t mib)
{
    std::string bytes(static_cast<size_t>(mib) << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main()
{
    if (NvInHostNetwork()) {
        std::fprintf(stderr, "update link bench: runs only inside the lab (bench/update-link.sh)\n");
        return 2;
    }
    const std::string device = Env("NV_LINK_DEVICE").empty() ? "eth0" : Env("NV_LINK_DEVICE");
    const uint32_t address = inet_addr(Env("NV_S1_ADDR").c_str());
    const uint16_t port = static_cast<uint16_t>(std::strtoul(Env("NV_S1_PORT").c_str(), nullptr, 10));
    const double linkBitsPerSecond = std::strtod(Env("NV_LINK_KBIT").c_str(), nullptr) * 1000.0;
    const std::string recordLog = Env("NV_SIM_LOG");
    const uint32_t imageMiB = NumberFromEnvironment("NV_BENCH_LINK_IMAGE_MIB", 20, 1024);
    if (port == 0 || linkBitsPerSecond <= 0 || recordLog.empty()) {
        std::fprintf(stderr, "update link bench: NV_S1_ADDR, NV_S1_PORT, NV_LINK_KBIT and NV_SIM_LOG are needed\n");
        return 2;
    }

    CTempFolder tree("nvbench-link");
    const std::string release = tree.Path() + "/release";
    CReleaseTreeOptions options;
    options.seed = 7;
    std::string error;
    if (tree.Path().empty() || !WriteReleaseTree(release, options, nullptr, &error)) {
        std::fprintf(stderr, "update link bench: no release tree: %s\n", error.c_str());
        return 1;
    }
    WriteImage(release + "/" + kImagePath, imageMiB);
    // The update reads its release from the current folder.
    if (::chdir(release.c_str()) != 0)
        return 1;

    const double roundTrip = RoundTripSeconds(address);
    if (roundTrip < 0) {
        std::fprintf(stderr, "update link bench: s1 did not refuse a connect\n");
        return 1;
    }
    CNVServer server;
    server.SetPassword(Env("NV_PASSWORD"));
    g_pServer = &server;
    if (!server.OpenDirect(address, port, 3)) {
        std::fprintf(stderr, "update link bench: cannot log in to the simulated system\n");
        return 1;
    }
    CSystemEntry entry("LINK", address, port, kTypeWinCeX86, 8);

    const long long sentBefore = SentBytes(device);
    const std::streamoff logOffset = RecordLogSize(recordLog);
    const CTimedRun run = RunTimedUpdate(&entry, kUpdateLimit);
    const long long sentAfter = SentBytes(device);
    g_pServer = nullptr;
    if (!run.succeeded) {
        std::printf("update_vs_link_floor: the update did not succeed (%s)\n", run.lastLine.c_str());
        return 1;
    }
    if (sentBefore < 0 || sentAfter < sentBefore) {
        std::printf("update_vs_link_floor: no byte counter on %s\n", device.c_str());
        return 1;
    }

    const long long sent = sentAfter - sentBefore;
    const int requests = AnsweredRequests(recordLog, logOffset);
    const double floor = static_cast<double>(sent) * 8.0 / linkBitsPerSecond + requests * roundTrip;
    const CTimedUpdateDlg::CSplit& split = run.split;
    const double other = run.seconds - split.transfers - split.checks - split.fixedWaits;
    std::printf("link: %.0f kbit/s, image %u MiB; sent %lld bytes on %s, %d answered requests, round trip %.3f ms\n",
                linkBitsPerSecond / 1000.0, imageMiB, sent, device.c_str(), requests, roundTrip * 1000.0);
    for (const auto& [seconds, line] : run.slowest)
        std::printf("step %.2f s: %s\n", seconds, line.c_str());
    std::printf("update_s=%.2f floor_s=%.2f first_tick_wait_s=%.2f\n", run.seconds, floor, split.firstTickWait);
    std::printf("update_vs_link_floor_transfer_s=%.2f\n", split.transfers);
    std::printf("update_vs_link_floor_checks_s=%.2f\n", split.checks);
    std::printf("update_vs_link_floor_fixed_waits_s=%.2f\n", split.fixedWaits);
    std::printf("update_vs_link_floor_other_s=%.2f\n", other);
    std::printf("update_vs_link_floor=%.2f\n", run.seconds / floor);
    std::printf("update_vs_link_floor_no_waits=%.2f\n", (run.seconds - split.fixedWaits) / floor);
    return 0;
}
