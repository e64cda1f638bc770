// The CPU one discovery tick costs the main dialog with 1024 ping sockets
// (two /23 subnets): reading every socket, pinging every address on both
// ports, the loader listing and the expiry walk.
//
// scripts/bench.sh runs it as root in a network namespace of its own (named,
// so the socket layer knows it is not the host's network, and removed
// afterwards) whose only interface besides loopback is one end of a pair of
// virtual devices, carrying the two subnets 10.78.0.0/23 and 10.78.2.0/23
// without address resolution. The other end stays down, so the pings go out
// of the sockets as on a LAN and the first device drops them where a LAN card
// would put them on the wire: their receiving, which on a LAN is the other
// computers' work, is not counted (with the other end up it was, and that
// work moved between this process and the kernel's softirq thread with the
// machine's load). It says so with NV_BENCH_PRIVATE_NET=1. Anywhere else (the ctest smoke run)
// the subnets are on the loopback network (127.1.0.0/23 and 127.1.2.0/23),
// where the kernel also delivers and refuses every ping in this process's
// time, so the figure is higher.
//
// The ticks run pinned to one CPU at a time (a move to the other CPU in the
// middle of a tick finds its caches cold), on each CPU in turn, the figure
// from the CPU where they were cheapest; each tick after a raw round of the same system
// calls: one poll() over the ping sockets and two plain sendto() of an
// 8-byte request per socket, to its address on both discovery ports. The
// CPU milliseconds of a tick follow the speed the machine has at the moment
// (on a shared virtual machine they moved by half between runs, the raw
// rounds' alike); the ratio of each tick to the raw round before it does not.
// Prints
//   discovery_tick_cpu_ms=<median CPU time of one tick on the cheapest CPU>   (aim: below 5)
//   discovery_tick_vs_raw_sends=<median tick / raw round>, _min and _max
// Ticks: NV_BENCH_TICKS (default 200). Nothing is asserted.
#include "app/NVUPDATEDlg.h"
#include "platform/Interfaces.h"
#include "ui/headless/HeadlessUi.h"

#include "CpuTime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {


int TicksFromEnvironment()
{
    const char* text = std::getenv("NV_BENCH_TICKS");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value <= 10000 ? static_cast<int>(value) : 200;
}

// The raw round: the tick's system calls without the program around them.
// CPU milliseconds.
double RawSendsMs(const CNVUPDATEDlg& dlg)
{
    static const uint8_t request[8] = {};
    std::vector<pollfd> polls;
    for (const auto& socket : dlg.PingSockets())
        if (socket->HasSocket())
            polls.push_back(pollfd{socket->Handle(), POLLIN, 0});
    const double start = ProcessCpuSeconds();
    ::poll(polls.data(), polls.size(), 0);
    for (const auto& socket : dlg.PingSockets()) {
        if (!socket->HasSocket())
            continue;
        for (const uint16_t port : {kDiscoveryPort, kDiscoveryAltPort}) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(socket->targetAddress);
            to.sin_port = htons(port);
            ::sendto(socket->Handle(), request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    return (ProcessCpuSeconds() - start) * 1000.0;
}

double MedianOfSorted(const std::vector<double>& sorted)
{
    const size_t half = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
}

} // namespace

int main()
{
    CHeadlessUi ui;
    CScopedUiBackend uiScope(&ui);
    const bool onDummy = std::getenv("NV_BENCH_PRIVATE_NET") != nullptr;
    const std::vector<NvIpAddrRow> table =
        onDummy ? std::vector<NvIpAddrRow>{{htonl(0x0A4E0001u), htonl(0xFFFFFE00u)},
                                           {htonl(0x0A4E0201u), htonl(0xFFFFFE00u)}}
                : std::vector<NvIpAddrRow>{{htonl(0x7F010001u), htonl(0xFFFFFE00u)},
                                           {htonl(0x7F010201u), htonl(0xFFFFFE00u)}};
    std::printf("network: %s\n", onDummy ? "a private namespace, a virtual device whose other end is down" : "loopback");
    CNVUPDATEDlg dlg(IDD_NVUPDATE_DIALOG, table);
    if (!dlg.Create()) {
        std::fprintf(stderr, "discovery bench: the dialog could not be made\n");
        return 1;
    }
    size_t withSocket = 0;
    for (const auto& socket : dlg.PingSockets())
        withSocket += socket->HasSocket() ? 1 : 0;
    std::printf("ping sockets: %zu of %zu with a socket\n", withSocket, dlg.PingSockets().size());

    // The ticks run on each CPU in turn; the figure is the CPU where the
    // median tick was cheapest. On a shared virtual machine one virtual CPU
    // can be much noisier than another (here one gave 2.0-2.1 ms run after
    // run, the other 2.6-3.5 ms), and which one a run started on decided
    // the figure; the program's own cost is what the quieter CPU shows.
    const int count = TicksFromEnvironment();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        CPU_SET(std::max(::sched_getcpu(), 0), &allowed);
    struct CCpuRun {
        int cpu = -1;
        std::vector<double> ticks;
        std::vector<double> ratios;
    };
    std::vector<CCpuRun> runs;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            continue;
        CCpuRun run;
        run.cpu = cpu;
        for (int i = 0; i < count; ++i) {
            const double raw = RawSendsMs(dlg);
            dlg.lastPingTick -= 1000;   // as after the timer's second: every tick pings
            const double start = ProcessCpuSeconds();
            dlg.OnTimer(ID_DISCOVERY_TIMER);
            run.ticks.push_back((ProcessCpuSeconds() - start) * 1000.0);
            if (raw > 0)
                run.ratios.push_back(run.ticks.back() / raw);
        }
        std::sort(run.ticks.begin(), run.ticks.end());
        std::sort(run.ratios.begin(), run.ratios.end());
        std::printf("cpu %d: ticks: %d, fastest %.3f ms, quartiles %.3f / %.3f ms, slowest %.3f ms of CPU\n", cpu, count,
                    run.ticks.front(), run.ticks[run.ticks.size() / 4], run.ticks[run.ticks.size() * 3 / 4],
                    run.ticks.back());
        runs.push_back(std::move(run));
    }
    dlg.DestroyWindow();
    if (runs.empty()) {
        std::fprintf(stderr, "discovery bench: no CPU to run on\n");
        return 1;
    }
    const CCpuRun& best = *std::min_element(runs.begin(), runs.end(), [](const CCpuRun& a, const CCpuRun& b) {
        return MedianOfSorted(a.ticks) < MedianOfSorted(b.ticks);
    });
    std::printf("cheapest on cpu %d\n", best.cpu);
    std::printf("discovery_tick_cpu_ms=%.3f\n", MedianOfSorted(best.ticks));
    if (!best.ratios.empty())
        std::printf("discovery_tick_vs_raw_sends=%.2f\ndiscovery_tick_vs_raw_sends_min=%.2f\n"
                    "discovery_tick_vs_raw_sends_max=%.2f\n",
                    MedianOfSorted(best.ratios), best.ratios.front(), best.ratios.back());
    return 0;
}
