// The copy step against a raw sender of the same records, into the same
// simulated system, in the same run, on 127.0.0.1:
//
//   one nvsim serve, which parses every record, stores the file and sums it;
//   CCopyFile of a release file (size-and-sum question, begin request, the
//   14000 records read from the file as they go, the question again)
//   against the same questions and begin request around the same 14000
//   records, framed in memory beforehand and written with plain write().
//
// Both run on a logged-in session (the login is not timed). Rounds alternate,
// so a slow spell of the shared machine falls on both alike, after a warm-up
// round that is not counted; the stored copy is removed after each round, so
// every round sends the whole file.
// copy_vs_raw_tcp (nv_update_bench) has a peer that throws the bytes away; here
// the simulator's work is on both sides and only the step's own cost shows.
//
// After the runs the result is printed as
//   copy_vs_raw_records=<raw time / product time>   (aim: at least 0.9)
// Sizes: NV_BENCH_RECORDS_MIB (default 64) and NV_BENCH_RECORDS_ROUNDS
// (default 3); the smoke run under ctest makes them small. Nothing is asserted.
#include "SimBenchSupport.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "session/SimPeer.h"
#include "update/CopyFile.h"
#include "update/FileTransfer.h"
#include "update/NVFile.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr const char* kBenchPassword = "bench-password";
constexpr const char* kFileName = "DATA.BIN";
constexpr const char* kRemoteName = "\\DATA.BIN";
// The simulator ends on its own after this, should the benchmark die.
constexpr const char* kPeerLifetimeMs = "600000";

enum class ESender { kRaw, kStep };

struct Measured {
    double rawSeconds = 0;
    double stepSeconds = 0;
} g_measured;

struct CBenchSetup {
    std::string releaseRoot;
    std::string systemRoot;
    uint16_t gatewayPort = 0;
    uint32_t length = 0;
    uint32_t sum = 0;
    std::vector<uint8_t> records;   // the file as the step frames it
};

// The file as 14000 records of the step's chunk size, header and all.
bool FrameRecords(const std::string& path, std::vector<uint8_t>* records, uint32_t* length, uint32_t* sum)
{
    CNVFile file(path);
    if (!file.Open(NVFILE_READ, NVFILE_SHARE_NONE))
        return false;
    *length = file.GetLength();
    *sum = 0;
    std::vector<uint8_t> chunk(CCopyFile::kGatewayChunk);
    for (uint32_t done = 0; done < *length;) {
        const uint32_t n = std::min(*length - done, CCopyFile::kGatewayChunk);
        if (!file.Read(chunk.data(), n))
            return false;
        *sum = AddToByteSum(*sum, chunk.data(), n);
        CNVMSG record(0, NV_MSG_FILE_CHUNK, static_cast<int32_t>(n) + 8);
        if (!record.PutInt(static_cast<int32_t>(n)) || !record.PutBytes(chunk.data(), static_cast<int32_t>(n)))
            return false;
        const uint8_t* wire = record.GetWireImage();
        records->insert(records->end(), wire, wire + record.GetWireSize());
        done += n;
    }
    return true;
}

// Plain write() of every byte, waiting for room when the socket is full.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 30000) != 1)
            return false;
    }
    return true;
}

// What the step does around its records, with the records written raw.
bool SendRaw(const CBenchSetup& setup)
{
    CBenchHost host("BENCH");
    CUpdateProc step;
    uint32_t size = 0;
    uint32_t sum = 0;
    AskSystemCopy(NV_MSG_CHECK_FILE, kRemoteName, &size, &sum);
    if (!BeginTransfer(step, host, NV_MSG_BEGIN_FILE, kRemoteName, setup.length))
        return false;
    if (!WriteAll(g_pServer->GetSocket()->GetHandle(), setup.records))
        return false;
    return AskSystemCopy(NV_MSG_CHECK_FILE, kRemoteName, &size, &sum) && size == setup.length && sum == setup.sum;
}

bool SendByStep(const CBenchSetup& setup)
{
    CBenchHost host("BENCH");
    CCopyFile step(setup.releaseRoot, "", kFileName, kFileName);
    return step.Execute(host) == 1 && !step.HasFailed();
}

// One round: log in, send the file one way (timed), remove the stored copy.
bool SendOnce(const CBenchSetup& setup, ESender sender, double* seconds)
{
    CNVServer server;
    g_pServer = &server;
    server.SetPassword(kBenchPassword);
    bool ok = server.OpenDirect(htonl(INADDR_LOOPBACK), setup.gatewayPort, 3);
    if (ok) {
        const auto start = BenchClock::now();
        ok = sender == ESender::kRaw ? SendRaw(setup) : SendByStep(setup);
        *seconds = SecondsSince(start);
    }
    g_pServer = nullptr;
    std::error_code ec;
    std::filesystem::remove(setup.systemRoot + "/" + kFileName, ec);
    return ok;
}

// counted: false for the warm-up round, whose first file and connections
// cost the simulator more than later ones.
void BM_Send(benchmark::State& state, const CBenchSetup* setup, ESender sender, bool counted)
{
    for (auto _ : state) {
        double seconds = 0;
        if (!SendOnce(*setup, sender, &seconds)) {
            state.SkipWithError(sender == ESender::kRaw ? "raw records failed" : "copy step failed");
            return;
        }
        state.SetIterationTime(seconds);
        if (counted)
            (sender == ESender::kRaw ? g_measured.rawSeconds : g_measured.stepSeconds) += seconds;
    }
    state.SetBytesProcessed(static_cast<int64_t>(setup->length) * state.iterations());
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const uint32_t mib = NumberFromEnvironment("NV_BENCH_RECORDS_MIB", 64, 1024);
    const uint32_t rounds = NumberFromEnvironment("NV_BENCH_RECORDS_ROUNDS", 3, 20);
    {
        CTempFolder release("nvbench-release");
        CTempFolder system("nvbench-system");
        const std::string path = release.Path() + "/" + kFileName;
        WriteBenchFile(path, mib);
        CBenchSetup setup;
        setup.releaseRoot = release.Path();
        setup.systemRoot = system.Path();
        if (!FrameRecords(path, &setup.records, &setup.length, &setup.sum)) {
            std::fprintf(stderr, "the release file could not be framed\n");
            return 1;
        }
        sessiontest::CSimPeer sim(kBenchPassword, {"--root", system.Path(), "--exit-after-ms", kPeerLifetimeMs});
        if (sim.Port() == 0) {
            std::fprintf(stderr, "the simulated system did not start\n");
            return 1;
        }
        setup.gatewayPort = sim.Port();
        // Round 0 warms up and is not counted.
        for (uint32_t round = 0; round <= rounds; ++round) {
            const std::string suffix = "/round:" + std::to_string(round);
            benchmark::RegisterBenchmark(("RawRecords" + suffix).c_str(), BM_Send, &setup, ESender::kRaw, round > 0)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("CopyStep" + suffix).c_str(), BM_Send, &setup, ESender::kStep, round > 0)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (g_measured.rawSeconds > 0 && g_measured.stepSeconds > 0)
        std::printf("copy_vs_raw_records=%.2f\n", g_measured.rawSeconds / g_measured.stepSeconds);
    else
        std::printf("copy_vs_raw_records: a round did not complete\n");
    return 0;
}
