// The gateway session against plain TCP on loopback, each product path next
// to the raw socket path that does the same work in the same run:
//
//   Ask (8120 -> 8121) round trip     vs  raw send + blocking receive
//   100000-byte records, SendMessage  vs  raw blocking sends of the same size
//
// After the runs the ratios are printed as
//   ask_vs_raw_pingpong=<product time / raw time>      (aim: at most 1.5)
//   record_stream_vs_raw=<product rate / raw rate>     (aim: at least 0.9)
// Nothing is asserted: timings depend on the machine.
#include "LoopbackPeer.h"

#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kChunkPayload = 100000;

// Seconds per iteration of the last (measured) run of each benchmark.
struct Measured {
    double askSeconds = 0;
    double rawPingSeconds = 0;
    double streamSeconds = 0;
    double rawStreamSeconds = 0;
} g_measured;

using Clock = std::chrono::steady_clock;

double SecondsPerIteration(Clock::time_point start, const benchmark::State& state)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0;
}

// A session connected to the peer the way OpenDirect connects (preamble, no
// hello), and made the current one.
class CBenchSession {
public:
    explicit CBenchSession(const sockaddr_in& peer)
    {
        g_pServer = &m_server;
        m_connected = m_server.GetSocket()->Connect(peer, false, kNoSocket, 3, nullptr);
    }
    ~CBenchSession() { g_pServer = nullptr; }
    bool Connected() const { return m_connected && m_server.IsConnected(); }
    CNVServer& Server() { return m_server; }

private:
    CNVServer m_server;
    bool m_connected = false;
};

int RawConnect(const sockaddr_in& peer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 ||
        !SendFull(fd, kPreamble, kPreambleSize)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_AskRoundTrip(benchmark::State& state)
{
    CLoopbackPeer peer(CLoopbackPeer::kAnswer);
    {
        CBenchSession session(peer.Address());
        if (!session.Connected()) {
            state.SkipWithError("cannot connect to the loopback peer");
            return;
        }
        CNVQuery query;
        CNVMSG request(0, 8120);
        CNVMSG* answer = nullptr;
        const auto start = Clock::now();
        for (auto _ : state) {
            if (!query.Ask(&answer, request)) {
                state.SkipWithError("no answer");
                break;
            }
            benchmark::DoNotOptimize(answer);
        }
        g_measured.askSeconds = SecondsPerIteration(start, state);
    }
}

void BM_RawPingPong(benchmark::State& state)
{
    CLoopbackPeer peer(CLoopbackPeer::kAnswer);
    const int fd = RawConnect(peer.Address());
    if (fd < 0) {
        state.SkipWithError("cannot connect to the loopback peer");
        return;
    }
    const uint8_t request[8] = {2, 0, 0xB8, 0x1F, 0, 0, 0, 0};  // sink 2, code 8120, empty
    std::vector<uint8_t> answer;
    uint8_t header[8];
    const auto start = Clock::now();
    for (auto _ : state) {
        uint32_t length = 0;
        if (!SendFull(fd, request, sizeof request) || !RecvFull(fd, header, sizeof header)) {
            state.SkipWithError("peer went away");
            break;
        }
        length = static_cast<uint32_t>(header[4] | (header[5] << 8) | (header[6] << 16)) |
                 (static_cast<uint32_t>(header[7]) << 24);
        answer.resize(length);
        if (length > 0 && !RecvFull(fd, answer.data(), length)) {
            state.SkipWithError("peer went away");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    g_measured.rawPingSeconds = SecondsPerIteration(start, state);
    ::close(fd);
}

void BM_RecordStream(benchmark::State& state)
{
    CLoopbackPeer peer(CLoopbackPeer::kDrain);
    {
        CBenchSession session(peer.Address());
        if (!session.Connected()) {
            state.SkipWithError("cannot connect to the loopback peer");
            return;
        }
        std::vector<uint8_t> data(kChunkPayload, 0xA5);
        CNVMSG chunk(0, 14000, kChunkPayload);
        chunk.PutBytes(data.data(), kChunkPayload);
        const auto start = Clock::now();
        for (auto _ : state) {
            if (!session.Server().SendMessage(&chunk)) {
                state.SkipWithError("send failed");
                break;
            }
        }
        g_measured.streamSeconds = SecondsPerIteration(start, state);
        state.SetBytesProcessed(state.iterations() * chunk.GetWireSize());
    }
}

void BM_RawStream(benchmark::State& state)
{
    CLoopbackPeer peer(CLoopbackPeer::kDrain);
    const int fd = RawConnect(peer.Address());
    if (fd < 0) {
        state.SkipWithError("cannot connect to the loopback peer");
        return;
    }
    std::vector<uint8_t> record(kChunkPayload + CNVMSG::kHeaderSize, 0xA5);
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!SendFull(fd, record.data(), record.size())) {
            state.SkipWithError("peer went away");
            break;
        }
    }
    g_measured.rawStreamSeconds = SecondsPerIteration(start, state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(record.size()));
    ::close(fd);
}

BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_AskRoundTrip)->UseRealTime();
BENCHMARK(BM_RawStream)->UseRealTime();
BENCHMARK(BM_RecordStream)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_measured.askSeconds > 0 && g_measured.rawPingSeconds > 0)
        std::printf("ask_vs_raw_pingpong=%.2f\n", g_measured.askSeconds / g_measured.rawPingSeconds);
    if (g_measured.streamSeconds > 0 && g_measured.rawStreamSeconds > 0)
        std::printf("record_stream_vs_raw=%.2f\n", g_measured.rawStreamSeconds / g_measured.streamSeconds);
    return 0;
}
