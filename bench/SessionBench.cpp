// The gateway session against plain TCP on loopback, each product path next
// to the raw socket path that does the same work in the same run:
//
//   Ask (8120 -> 8121) round trip     vs  raw send + blocking receive
//   100000-byte records, SendMessage  vs  raw blocking sends of the same size
//
// After the runs the ratios are printed as
//   ask_vs_raw_pingpong=<product time / raw time>      (aim: at most 1.5)
//   record_stream_vs_raw=<product rate / raw rate>     (aim: at least 0.9)
// from alternating rounds, with _min and _max (InterleavedRounds.h; counted
// pairs NV_BENCH_PAIRS, default 7). A round is NV_BENCH_SESSION_ASKS round
// trips (default 20000) or NV_BENCH_SESSION_RECORDS records (default 10000),
// each on a connection made beforehand. Every peer is a thread of this
// process; the process is pinned to one CPU and a round's time is its CPU
// time, that of both ends (CpuTime.h). Nothing is asserted.
#include "CpuTime.h"
#include "InterleavedRounds.h"
#include "LoopbackPeer.h"

#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kChunkPayload = 100000;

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
    // The session the product code talks through is the current one.
    void MakeCurrent() { g_pServer = &m_server; }
    bool Connected() const { return m_connected && m_server.IsConnected(); }
    CNVServer& Server() { return m_server; }

private:
    CNVServer m_server;
    bool m_connected = false;
};

int RawConnect(const sockaddr_in& peer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The session's connection sends with no-delay; the baseline alike, or
    // the two would differ in how each record's last segment leaves.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 ||
        !SendFull(fd, kPreamble, kPreambleSize)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The rounds below run count requests or records on a connection made
// beforehand: CPU seconds, or -1 when the connection failed.
double AskRound(CBenchSession& session, uint32_t count)
{
    CNVQuery query;
    CNVMSG request(0, 8120);
    CNVMSG* answer = nullptr;
    session.MakeCurrent();
    const double start = ProcessCpuSeconds();
    for (uint32_t i = 0; i < count; ++i) {
        if (!session.Connected() || !query.Ask(&answer, request))
            return -1;
        benchmark::DoNotOptimize(answer);
    }
    return ProcessCpuSeconds() - start;
}

double RawPingPongRound(int fd, uint32_t count)
{
    const uint8_t request[8] = {2, 0, 0xB8, 0x1F, 0, 0, 0, 0};  // sink 2, code 8120, empty
    std::vector<uint8_t> answer;
    uint8_t header[8];
    const double start = ProcessCpuSeconds();
    for (uint32_t i = 0; i < count; ++i) {
        if (!SendFull(fd, request, sizeof request) || !RecvFull(fd, header, sizeof header))
            return -1;
        const uint32_t length = static_cast<uint32_t>(header[4] | (header[5] << 8) | (header[6] << 16)) |
                                (static_cast<uint32_t>(header[7]) << 24);
        answer.resize(length);
        if (length > 0 && !RecvFull(fd, answer.data(), length))
            return -1;
        benchmark::DoNotOptimize(answer.data());
    }
    return ProcessCpuSeconds() - start;
}

double RecordStreamRound(CBenchSession& session, CNVMSG& chunk, uint32_t count)
{
    session.MakeCurrent();
    const double start = ProcessCpuSeconds();
    for (uint32_t i = 0; i < count; ++i)
        if (!session.Connected() || !session.Server().SendMessage(&chunk))
            return -1;
    return ProcessCpuSeconds() - start;
}

double RawStreamRound(int fd, const std::vector<uint8_t>& record, uint32_t count)
{
    const double start = ProcessCpuSeconds();
    for (uint32_t i = 0; i < count; ++i)
        if (!SendFull(fd, record.data(), record.size()))
            return -1;
    return ProcessCpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Before the peers' threads start: they inherit it.
    std::printf("pinned to cpu %d\n", PinToOneCpu());
    const uint32_t pairs = PairsFromEnvironment();
    const uint32_t asks = NumberFromEnvironment("NV_BENCH_SESSION_ASKS", 20000, 10000000);
    const uint32_t records = NumberFromEnvironment("NV_BENCH_SESSION_RECORDS", 10000, 1000000);
    {
        // Each connection has a peer of its own, which serves one at a time.
        CLoopbackPeer rawAnswerer(CLoopbackPeer::kAnswer);
        CLoopbackPeer answerer(CLoopbackPeer::kAnswer);
        CLoopbackPeer rawDrain(CLoopbackPeer::kDrain);
        CLoopbackPeer drain(CLoopbackPeer::kDrain);
        const int rawPing = RawConnect(rawAnswerer.Address());
        std::vector<uint8_t> data(kChunkPayload, 0xA5);
        CNVMSG chunk(0, 14000, kChunkPayload);
        chunk.PutBytes(data.data(), kChunkPayload);
        const std::vector<uint8_t> record(chunk.GetWireSize(), 0xA5);

        CBenchSession askSession(answerer.Address());
        CInterleavedRounds ask("ask_vs_raw_pingpong", CInterleavedRounds::kProductOverBaseline, pairs);
        ask.Register(
            "RawPingPong", [&] { return RawPingPongRound(rawPing, asks); }, "AskRoundTrip",
            [&] { return AskRound(askSession, asks); });
        // Each stream round on a connection of its own, made before its time
        // starts: on one kept for the whole run, the state the connection
        // settled in at the start (its windows and buffers) decided every
        // later round, and whole runs came out a third apart.
        CInterleavedRounds stream("record_stream_vs_raw", CInterleavedRounds::kBaselineOverProduct, pairs);
        stream.Register(
            "RawStream",
            [&] {
                const int fd = RawConnect(rawDrain.Address());
                const double seconds = fd < 0 ? -1 : RawStreamRound(fd, record, records);
                if (fd >= 0)
                    ::close(fd);
                return seconds;
            },
            "RecordStream",
            [&] {
                CBenchSession session(drain.Address());
                return RecordStreamRound(session, chunk, records);
            });
        benchmark::RunSpecifiedBenchmarks();
        ask.Print();
        stream.Print();
        ::close(rawPing);
    }
    benchmark::Shutdown();
    return 0;
}
