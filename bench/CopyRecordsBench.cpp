// The copy step against a raw sender of the same records, into the same
// simulated system, in the same run, on 127.0.0.1:
//
//   one nvsim serve, which parses every record, stores the file and sums it;
//   CCopyFile of a release file (size-and-sum question, begin request, the
//   14000 records read from the file as they go, the question again)
//   against the same questions and begin request around the same 14000
//   records, each chunk read() from the file behind its header and written
//   with one plain write(): what any sender of these records must do. (A
//   baseline framed in memory beforehand streamed from a 256 MiB buffer,
//   which a busy machine slowed more than the step's cached chunk: the ratio
//   moved by a quarter with the load.)
//
// Both run on a logged-in session (the login is not timed), in alternating
// rounds (InterleavedRounds.h); the stored copy is removed after each round,
// so every round sends the whole file. A round's time is the CPU time of both
// ends, this process and nvsim, pinned to one CPU (CpuTime.h).
// copy_vs_raw_tcp (nv_update_bench) has a peer that throws the bytes away; here
// the simulator's work is on both sides and only the step's own cost shows.
//
// After the runs the result is printed as
//   copy_vs_raw_records=<raw time / product time>   (aim: at least 0.9)
// with _min and _max. Sizes: NV_BENCH_RECORDS_MIB (default 256) and
// NV_BENCH_RECORDS_ROUNDS (counted pairs, default 7); the smoke run under
// ctest makes them small. Nothing is asserted.
#include "CpuTime.h"
#include "InterleavedRounds.h"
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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr const char* kBenchPassword = "bench-password";
constexpr const char* kFileName = "DATA.BIN";
constexpr const char* kRemoteName = "\\DATA.BIN";
// The simulator ends on its own after this, should the benchmark die.
constexpr const char* kPeerLifetimeMs = "600000";

enum class ESender { kRaw, kStep };

struct CBenchSetup {
    std::string releaseRoot;
    std::string systemRoot;
    uint16_t gatewayPort = 0;
    std::vector<pid_t> simulator;   // its process, for its CPU time
    uint32_t length = 0;
    uint32_t sum = 0;
    std::string filePath;
    // What the step puts before a chunk's bytes (record header and the
    // chunk's length), for a whole chunk and for the file's last one.
    std::vector<uint8_t> wholeChunkHead;
    std::vector<uint8_t> lastChunkHead;
};

// The bytes the step sends before a chunk of n bytes: its record framed as
// the step frames it, less the chunk itself.
bool ChunkHead(uint32_t n, std::vector<uint8_t>* head)
{
    const std::vector<uint8_t> chunk(n, 0);
    CNVMSG record(0, NV_MSG_FILE_CHUNK, static_cast<int32_t>(n) + 8);
    if (!record.PutInt(static_cast<int32_t>(n)) || !record.PutBytes(chunk.data(), static_cast<int32_t>(n)))
        return false;
    const uint8_t* wire = record.GetWireImage();
    const uint32_t headSize = static_cast<uint32_t>(record.GetWireSize()) - n;
    // The chunk must be the record's tail, or a head cannot go before it.
    head->assign(wire, wire + headSize);
    return std::equal(chunk.begin(), chunk.end(), wire + headSize);
}

// The file's length and sum, and the heads of its records.
bool PrepareRecords(const std::string& path, CBenchSetup* setup)
{
    CNVFile file(path);
    if (!file.Open(NVFILE_READ, NVFILE_SHARE_READ))
        return false;
    setup->filePath = path;
    setup->length = file.GetLength();
    setup->sum = 0;
    std::vector<uint8_t> chunk(CCopyFile::kGatewayChunk);
    for (uint32_t done = 0; done < setup->length;) {
        const uint32_t n = std::min(setup->length - done, CCopyFile::kGatewayChunk);
        if (!file.Read(chunk.data(), n))
            return false;
        setup->sum = AddToByteSum(setup->sum, chunk.data(), n);
        done += n;
    }
    const uint32_t last = setup->length % CCopyFile::kGatewayChunk;
    return ChunkHead(CCopyFile::kGatewayChunk, &setup->wholeChunkHead) &&
           ChunkHead(last != 0 ? last : CCopyFile::kGatewayChunk, &setup->lastChunkHead);
}

// Plain write() of every byte, waiting for room when the socket is full.
bool WriteAll(int fd, const uint8_t* bytes, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::write(fd, bytes + sent, size - sent);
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
    // The least a sender of these records can do: read each chunk from the
    // file straight behind its head and write both in one call.
    const int file = ::open(setup.filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const size_t headSize = setup.wholeChunkHead.size();
    std::vector<uint8_t> record(headSize + CCopyFile::kGatewayChunk);
    bool sent = true;
    for (uint32_t done = 0; sent && done < setup.length;) {
        const uint32_t n = std::min(setup.length - done, CCopyFile::kGatewayChunk);
        const std::vector<uint8_t>& head = n == CCopyFile::kGatewayChunk ? setup.wholeChunkHead : setup.lastChunkHead;
        std::copy(head.begin(), head.end(), record.begin());
        sent = ::read(file, record.data() + head.size(), n) == static_cast<ssize_t>(n) &&
               WriteAll(g_pServer->GetSocket()->GetHandle(), record.data(), head.size() + n);
        done += n;
    }
    ::close(file);
    if (!sent)
        return false;
    return AskSystemCopy(NV_MSG_CHECK_FILE, kRemoteName, &size, &sum) && size == setup.length && sum == setup.sum;
}

bool SendByStep(const CBenchSetup& setup)
{
    CBenchHost host("BENCH");
    CCopyFile step(setup.releaseRoot, "", kFileName, kFileName);
    return step.Execute(host) == 1 && !step.HasFailed();
}

// One round: log in, send the file one way (timed: CPU seconds of both
// ends), remove the stored copy.
bool SendOnce(const CBenchSetup& setup, ESender sender, double* seconds)
{
    CNVServer server;
    g_pServer = &server;
    server.SetPassword(kBenchPassword);
    bool ok = server.OpenDirect(htonl(INADDR_LOOPBACK), setup.gatewayPort, 3);
    if (ok) {
        const CBothEndsCpu cpu(setup.simulator);
        const double start = cpu.Seconds();
        ok = sender == ESender::kRaw ? SendRaw(setup) : SendByStep(setup);
        *seconds = cpu.Seconds() - start;
    }
    g_pServer = nullptr;
    std::error_code ec;
    std::filesystem::remove(setup.systemRoot + "/" + kFileName, ec);
    return ok;
}

// One round of the given sender: its seconds, or -1 when it failed.
double SendRound(const CBenchSetup& setup, ESender sender)
{
    double seconds = 0;
    return SendOnce(setup, sender, &seconds) ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Before the simulator starts: it inherits it.
    std::printf("pinned to cpu %d\n", PinToOneCpu());
    const uint32_t mib = NumberFromEnvironment("NV_BENCH_RECORDS_MIB", 256, 1024);
    const uint32_t pairs = PairsFromEnvironment("NV_BENCH_RECORDS_ROUNDS");
    {
        CTempFolder release("nvbench-release");
        CTempFolder system("nvbench-system");
        const std::string path = release.Path() + "/" + kFileName;
        WriteBenchFile(path, mib);
        CBenchSetup setup;
        setup.releaseRoot = release.Path();
        setup.systemRoot = system.Path();
        if (!PrepareRecords(path, &setup)) {
            std::fprintf(stderr, "the release file could not be framed\n");
            return 1;
        }
        sessiontest::CSimPeer sim(kBenchPassword, {"--root", system.Path(), "--exit-after-ms", kPeerLifetimeMs});
        if (sim.Port() == 0) {
            std::fprintf(stderr, "the simulated system did not start\n");
            return 1;
        }
        setup.gatewayPort = sim.Port();
        setup.simulator = ChildProcesses();
        // The warm-up pair's first file and connections cost the simulator
        // more than later ones.
        CInterleavedRounds rounds("copy_vs_raw_records", CInterleavedRounds::kBaselineOverProduct, pairs);
        rounds.Register(
            "RawRecords", [&setup] { return SendRound(setup, ESender::kRaw); }, "CopyStep",
            [&setup] { return SendRound(setup, ESender::kStep); });
        benchmark::RunSpecifiedBenchmarks();
        rounds.Print();
    }
    benchmark::Shutdown();
    return 0;
}
