// The check pass of a second update against the raw work it stands on, in
// the same run. Over a release whose files the system already holds, every
// copy step asks the gateway for its copy's size and byte sum (14030) and
// sums the release file; nothing is transferred. So:
//
//   CCopyFile::Execute of every file, against nvsim holding the same files
//     vs  one raw read() pass over the same files
//       + as many raw TCP ping-pongs (a request of the same size and an
//         answer) with a plain answering peer on loopback
//
// After the runs the result is printed as
//   check_pass_vs_floor=<check pass time / (raw read + raw ping-pongs)>
//                                                     (aim: at most 1.5)
// with _min and _max from alternating rounds (InterleavedRounds.h; counted
// pairs NV_BENCH_PAIRS, default 7), and the median parts as check_pass_s,
// raw_read_s and raw_pingpong_s. Times are CPU seconds of both ends pinned
// to one CPU (CpuTime.h): this process with its answering thread for the
// floor, this process with nvsim for the pass; every wait is for the other
// end, so on one CPU that is the wall time on an idle machine. Files:
// NV_BENCH_CHECK_FILES (default 5000), each between 1 and 16 KiB; the smoke
// run under ctest makes them few. Nothing is asserted.
#include "CpuTime.h"
#include "InterleavedRounds.h"
#include "LoopbackPeer.h"

#include "common/SystemEntry.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVServer.h"
#include "session/SimPeer.h"
#include "update/CopyFile.h"
#include "update/UpdateHost.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kBenchPassword = "bench-password";
constexpr int kFilesPerFolder = 100;

// Seconds of the counted rounds of the floor's two parts.
std::vector<double> g_rawReadSeconds;
std::vector<double> g_rawPingSeconds;

// The same files twice: once as the release (the current folder's tree) and
// once as the system's installation, in folders of 100 files.
class CTwinTrees {
public:
    explicit CTwinTrees(int count)
    {
        char pattern[] = "/tmp/nvbench-check.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_base = made ? made : "";
        std::mt19937 random(5000);
        std::string bytes;
        for (int i = 0; i < count; ++i) {
            const std::string relative = Folder(i) + "/" + Name(i);
            bytes.resize(1024 + random() % (15 * 1024));
            for (char& c : bytes)
                c = static_cast<char>(random() & 0xFF);
            for (const std::string& root : {Release(), System()}) {
                std::filesystem::create_directories(root + "/" + Folder(i));
                std::ofstream(root + "/" + relative, std::ios::binary).write(bytes.data(),
                                                                            static_cast<std::streamsize>(bytes.size()));
            }
            m_files.push_back(Release() + "/" + relative);
        }
    }
    ~CTwinTrees()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_base, ec);
    }
    CTwinTrees(const CTwinTrees&) = delete;
    CTwinTrees& operator=(const CTwinTrees&) = delete;

    std::string Release() const { return m_base + "/release"; }
    std::string System() const { return m_base + "/system"; }
    const std::vector<std::string>& Files() const { return m_files; }
    static std::string Folder(int i)
    {
        char text[32];
        std::snprintf(text, sizeof text, "D%d", i / kFilesPerFolder);
        return text;
    }
    static std::string Name(int i)
    {
        char text[32];
        std::snprintf(text, sizeof text, "F%d.DAT", i);
        return text;
    }

private:
    std::string m_base;
    std::vector<std::string> m_files;   // host paths of the release files
};

// Counts what the steps report instead of showing it.
class CCountingHost : public CUpdateHost {
public:
    CCountingHost() : m_entry("BENCH", htonl(INADDR_LOOPBACK), 0, kTypeWinCeX86, 8) {}
    void AddLine(const std::string&) override {}
    void AppendToLastLine(const std::string& text) override { unchanged += text == "  CheckSum OK" ? 1 : 0; }
    void UpdateTotalProgress() override {}
    void SetItemProgress(uint32_t, uint32_t) override {}
    const CSystemEntry& GetSystemEntry() const override { return m_entry; }
    bool ShutdownWhenDone() const override { return false; }

    int unchanged = 0;

private:
    CSystemEntry m_entry;
};

// The rounds below: seconds, or -1 when the round failed.
double RawReadRound(const CTwinTrees& trees)
{
    std::vector<uint8_t> buffer(100000);
    const double start = ProcessCpuSeconds();
    for (const std::string& path : trees.Files()) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = 0;
        while (fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
            benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
    return ProcessCpuSeconds() - start;
}

// A raw connection to a plain answering peer, and one request per file shaped
// like the size-and-sum question (header and the remote name as a string).
class CRawPingPong {
public:
    explicit CRawPingPong(const CTwinTrees& trees) : m_peer(CLoopbackPeer::kAnswer)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in& to = m_peer.Address();
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                      SendFull(m_fd, kPreamble, kPreambleSize);
        for (size_t i = 0; i < trees.Files().size(); ++i) {
            CNVMSG request(2, NV_MSG_CHECK_FILE);
            request.PutString(CTwinTrees::Folder(static_cast<int>(i)) + "\\" + CTwinTrees::Name(static_cast<int>(i)));
            const uint8_t* wire = request.GetWireImage();
            m_requests.emplace_back(wire, wire + request.GetWireSize());
        }
    }
    ~CRawPingPong() { ::close(m_fd); }
    CRawPingPong(const CRawPingPong&) = delete;
    CRawPingPong& operator=(const CRawPingPong&) = delete;

    // One ping-pong per file, each waiting for the peer's whole answer; the
    // peer is a thread of this process.
    double Round()
    {
        uint8_t header[8];
        bool ok = m_connected;
        const double start = ProcessCpuSeconds();
        for (size_t i = 0; ok && i < m_requests.size(); ++i) {
            ok = SendFull(m_fd, m_requests[i].data(), m_requests[i].size()) && RecvFull(m_fd, header, sizeof header);
            const uint32_t length = static_cast<uint32_t>(header[4] | (header[5] << 8) | (header[6] << 16)) |
                                    (static_cast<uint32_t>(header[7]) << 24);
            m_answer.resize(length);
            ok = ok && (length == 0 || RecvFull(m_fd, m_answer.data(), length));
        }
        return ok ? ProcessCpuSeconds() - start : -1;
    }

private:
    CLoopbackPeer m_peer;
    int m_fd = -1;
    bool m_connected = false;
    std::vector<std::vector<uint8_t>> m_requests;
    std::vector<uint8_t> m_answer;
};

// The floor of one pass: the raw read pass, then the raw ping-pongs.
double FloorRound(const CTwinTrees& trees, CRawPingPong& pingPong, bool counted)
{
    const double read = RawReadRound(trees);
    const double ping = read < 0 ? -1 : pingPong.Round();
    if (ping < 0)
        return -1;
    if (counted) {
        g_rawReadSeconds.push_back(read);
        g_rawPingSeconds.push_back(ping);
    }
    return read + ping;
}

// The steps are made first, as the plan makes them; the pass is their
// Execute, one after the other on the logged-in session. -1 unless every
// step found its file unchanged.
double CheckPassRound(const CTwinTrees& trees, const CBothEndsCpu& cpu, int* unchanged)
{
    const int count = static_cast<int>(trees.Files().size());
    std::vector<std::unique_ptr<CCopyFile>> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back(std::make_unique<CCopyFile>(trees.Release(), CTwinTrees::Folder(i), CTwinTrees::Name(i),
                                                    CTwinTrees::Name(i)));
    CCountingHost host;
    const double start = cpu.Seconds();
    for (auto& step : steps)
        step->Execute(host);
    const double seconds = cpu.Seconds() - start;
    *unchanged = host.unchanged;
    return host.unchanged == count ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int count = static_cast<int>(NumberFromEnvironment("NV_BENCH_CHECK_FILES", 5000, 100000));
    // Before the answering thread and the simulator start: they inherit it.
    std::printf("pinned to cpu %d\n", PinToOneCpu());
    int unchanged = 0;
    {
        CTwinTrees trees(count);
        sessiontest::CSimPeer sim(kBenchPassword, {"--root", trees.System(), "--exit-after-ms", "600000"});
        CNVServer server;
        g_pServer = &server;
        server.SetPassword(kBenchPassword);
        if (sim.Port() == 0 || !server.OpenDirect(htonl(INADDR_LOOPBACK), sim.Port(), 3)) {
            g_pServer = nullptr;
            std::fprintf(stderr, "cannot log in to the simulated system\n");
            return 1;
        }
        const CBothEndsCpu passCpu(ChildProcesses());
        CRawPingPong pingPong(trees);
        CInterleavedRounds rounds("check_pass_vs_floor", CInterleavedRounds::kProductOverBaseline,
                                  PairsFromEnvironment());
        // The warm-up pair's floor is not kept with the counted ones.
        int floorRounds = 0;
        rounds.Register(
            "Floor", [&] { return FloorRound(trees, pingPong, floorRounds++ > 0); }, "CheckPass",
            [&] { return CheckPassRound(trees, passCpu, &unchanged); });
        benchmark::RunSpecifiedBenchmarks();
        g_pServer = nullptr;
        std::printf("check_files=%d unchanged=%d\n", count, unchanged);
        std::printf("check_pass_s=%.3f raw_read_s=%.3f raw_pingpong_s=%.3f\n", rounds.MedianProductSeconds(),
                    CInterleavedRounds::Median(g_rawReadSeconds), CInterleavedRounds::Median(g_rawPingSeconds));
        rounds.Print();
    }
    benchmark::Shutdown();
    return 0;
}
