// The update steps against the raw work they stand on, in the same run:
//
//   the release-file checksum of a cached file  vs  a raw read() pass over it
//   CCopyFile of a changed file to nvsim         vs  the same bytes read and
//                                                    sent over raw TCP to a
//                                                    peer that drains them
//   peak resident memory of a process that copies a large file
//
// After the runs the results are printed as
//   checksum_vs_raw_read=<raw time / product time>   (aim: at least 0.9)
//   copy_vs_raw_tcp=<raw time / product time>        (aim: at least 0.8)
//   copy_peak_rss_mib=<MiB>                          (aim: below 40)
// the two ratios from alternating rounds, with _min and _max
// (InterleavedRounds.h; counted pairs NV_BENCH_PAIRS, default 7). The copy's
// rounds are CPU seconds of both ends, on one CPU (CpuTime.h): this process
// with its draining thread against this process with nvsim; the checksum's
// are this process's CPU seconds, as reading a cached file is CPU work and
// the pinned process cannot move away from load on its CPU. Sizes: NV_BENCH_FILE_MIB
// (default 256) and NV_BENCH_RSS_FILE_MIB (default 1024); the smoke run under
// ctest makes them small. Nothing is asserted.
#include "CpuTime.h"
#include "InterleavedRounds.h"
#include "LoopbackPeer.h"
#include "SimBenchSupport.h"

#include "common/SystemEntry.h"
#include "protocol/NVServer.h"
#include "session/SimPeer.h"
#include "update/CopyFile.h"
#include "update/NVFile.h"
#include "update/UpdateHost.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

uint32_t MiBFromEnvironment(const char* name, uint32_t fallback)
{
    return NumberFromEnvironment(name, fallback, 4096);
}

// A folder with one release file of the given size, removed afterwards.
class CReleaseFile {
public:
    explicit CReleaseFile(uint32_t mib)
    {
        char pattern[] = "/tmp/nvbench-release.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_root = made ? made : "";
        WriteBenchFile(Path(), mib);
    }
    ~CReleaseFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    CReleaseFile(const CReleaseFile&) = delete;
    CReleaseFile& operator=(const CReleaseFile&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Path() const { return m_root + "/DATA.BIN"; }

private:
    std::string m_root;
};

// Logs in to a fresh nvsim that keeps its files in systemRoot and copies the
// release file over. True when the step succeeded; *stepCpuSeconds (may be
// null) gets the CPU time of both ends during the step alone, without the
// start and the login.
bool CopyToSimulator(const CReleaseFile& release, const std::string& systemRoot, double* stepCpuSeconds = nullptr)
{
    sessiontest::CSimPeer sim(kBenchPassword, {"--root", systemRoot});
    if (sim.Port() == 0)
        return false;
    CNVServer server;
    g_pServer = &server;
    server.SetPassword(kBenchPassword);
    bool ok = server.OpenDirect(htonl(INADDR_LOOPBACK), sim.Port(), 3);
    if (ok) {
        CBenchHost host("BENCH");
        CCopyFile step(release.Root(), "", "DATA.BIN", "DATA.BIN");
        const CBothEndsCpu cpu(ChildProcesses());
        const double start = cpu.Seconds();
        ok = step.Execute(host) == 1 && !step.HasFailed();
        if (stepCpuSeconds)
            *stepCpuSeconds = cpu.Seconds() - start;
    }
    g_pServer = nullptr;
    return ok;
}

// The rounds below: seconds, or -1 when the round failed.
double RawReadRound(const CReleaseFile& release)
{
    std::vector<uint8_t> buffer(10000);
    const double start = ProcessCpuSeconds();
    const int fd = ::open(release.Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        benchmark::DoNotOptimize(buffer.data());
    ::close(fd);
    return ProcessCpuSeconds() - start;
}

double ChecksumRound(const CReleaseFile& release)
{
    const double start = ProcessCpuSeconds();
    CNVFile file(release.Path());
    benchmark::DoNotOptimize(file.GetChecksum());
    return ProcessCpuSeconds() - start;
}

// CPU seconds of this process, whose thread is the draining peer.
double RawTcpRound(const CReleaseFile& release, const CLoopbackPeer& peer)
{
    std::vector<uint8_t> buffer(100000);
    const uint32_t done = peer.ConnectionsDone();
    const double start = ProcessCpuSeconds();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in& to = peer.Address();
    const int fd = ::open(release.Path().c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              SendFull(s, kPreamble, kPreambleSize);
    ssize_t n = 0;
    while (ok && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
        ok = SendFull(s, buffer.data(), static_cast<size_t>(n));
    ::close(fd);
    ::close(s);
    // The peer has the last bytes once it sees the end of the stream.
    return ok && peer.WaitConnectionsDone(done + 1, 10000) ? ProcessCpuSeconds() - start : -1;
}

double CopyRound(const CReleaseFile& release)
{
    CTempFolder system("nvbench-system");
    double cpuSeconds = 0;
    return CopyToSimulator(release, system.Path(), &cpuSeconds) ? cpuSeconds : -1;
}

// Runs this program again as a child that only copies a file of mib MiB and
// reports its own peak resident set; the parent's memory is not counted.
double ChildPeakRssMiB(const char* self, uint32_t mib)
{
    const std::string size = std::to_string(mib);
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--copy-rss-child"), const_cast<char*>(size.c_str()),
                    nullptr};
    pid_t pid = -1;
    const int r = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[256];
    ssize_t n = 0;
    while (r == 0 && (n = ::read(out[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (r == 0)
        ::waitpid(pid, &status, 0);
    const size_t at = text.find("peak_kib=");
    if (r != 0 || at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtod(text.c_str() + at + 9, nullptr) / 1024.0;
}

int CopyRssChild(uint32_t mib)
{
    bool ok = false;
    {
        CReleaseFile release(mib);
        CTempFolder system("nvbench-system");
        ok = CopyToSimulator(release, system.Path());
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_kib=%ld\n", usage.ru_maxrss);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--copy-rss-child")
        return CopyRssChild(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Before the peer's thread and the simulators start: they inherit it.
    std::printf("pinned to cpu %d\n", PinToOneCpu());
    const uint32_t mib = MiBFromEnvironment("NV_BENCH_FILE_MIB", 256);
    {
        CReleaseFile release(mib);
        // Read it once so that both read passes find it cached.
        CNVFile(release.Path()).GetChecksum();
        const CLoopbackPeer drain(CLoopbackPeer::kDrain);
        const uint32_t pairs = PairsFromEnvironment();
        CInterleavedRounds checksum("checksum_vs_raw_read", CInterleavedRounds::kBaselineOverProduct, pairs);
        checksum.Register(
            "RawRead", [&release] { return RawReadRound(release); }, "Checksum",
            [&release] { return ChecksumRound(release); });
        CInterleavedRounds copy("copy_vs_raw_tcp", CInterleavedRounds::kBaselineOverProduct, pairs);
        copy.Register(
            "RawTcp", [&release, &drain] { return RawTcpRound(release, drain); }, "CopyFile",
            [&release] { return CopyRound(release); });
        benchmark::RunSpecifiedBenchmarks();
        checksum.Print();
        copy.Print();
    }
    benchmark::Shutdown();
    const double rss = ChildPeakRssMiB(argv[0], MiBFromEnvironment("NV_BENCH_RSS_FILE_MIB", 1024));
    if (rss >= 0)
        std::printf("copy_peak_rss_mib=%.1f\n", rss);
    else
        std::printf("copy_peak_rss_mib: the copy did not complete\n");
    return 0;
}
