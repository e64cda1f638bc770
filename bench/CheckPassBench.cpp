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
// with the parts as check_pass_s, raw_read_s and raw_pingpong_s. Files:
// NV_BENCH_CHECK_FILES (default 5000), each between 1 and 16 KiB; the smoke
// run under ctest makes them few. Nothing is asserted.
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

using Clock = std::chrono::steady_clock;
constexpr const char* kBenchPassword = "bench-password";
constexpr int kFilesPerFolder = 100;

// Best (shortest) time of the repeats of each measurement, in seconds.
struct Measured {
    double checkSeconds = 0;
    double rawReadSeconds = 0;
    double rawPingSeconds = 0;
    int unchanged = 0;   // steps of the last check pass that found their file unchanged
} g_measured;

void KeepBest(double* best, double seconds)
{
    if (*best == 0 || seconds < *best)
        *best = seconds;
}

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int FileCountFromEnvironment()
{
    const char* text = std::getenv("NV_BENCH_CHECK_FILES");
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value <= 100000 ? static_cast<int>(value) : 5000;
}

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

void BM_RawReadPass(benchmark::State& state, const CTwinTrees* trees)
{
    std::vector<uint8_t> buffer(100000);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const std::string& path : trees->Files()) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n = 0;
            while (fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
                benchmark::DoNotOptimize(buffer.data());
            ::close(fd);
        }
        KeepBest(&g_measured.rawReadSeconds, Seconds(start));
    }
}

// One ping-pong per file: a record shaped like the size-and-sum question
// (header and the remote name as a string), and the peer's whole answer.
void BM_RawPingPong(benchmark::State& state, const CTwinTrees* trees)
{
    CLoopbackPeer peer(CLoopbackPeer::kAnswer);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in& to = peer.Address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        !SendFull(fd, kPreamble, kPreambleSize)) {
        ::close(fd);
        state.SkipWithError("cannot connect to the loopback peer");
        return;
    }
    const int count = static_cast<int>(trees->Files().size());
    std::vector<std::vector<uint8_t>> requests;
    for (int i = 0; i < count; ++i) {
        CNVMSG request(2, NV_MSG_CHECK_FILE);
        request.PutString(CTwinTrees::Folder(i) + "\\" + CTwinTrees::Name(i));
        const uint8_t* wire = request.GetWireImage();
        requests.emplace_back(wire, wire + request.GetWireSize());
    }
    std::vector<uint8_t> answer;
    uint8_t header[8];
    bool ok = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; ok && i < count; ++i) {
            ok = SendFull(fd, requests[i].data(), requests[i].size()) && RecvFull(fd, header, sizeof header);
            const uint32_t length = static_cast<uint32_t>(header[4] | (header[5] << 8) | (header[6] << 16)) |
                                    (static_cast<uint32_t>(header[7]) << 24);
            answer.resize(length);
            ok = ok && (length == 0 || RecvFull(fd, answer.data(), length));
        }
        if (!ok) {
            state.SkipWithError("peer went away");
            break;
        }
        KeepBest(&g_measured.rawPingSeconds, Seconds(start));
    }
    ::close(fd);
}

// The steps are made first, as the plan makes them; the pass is their
// Execute, one after the other on one logged-in session.
void BM_CheckPass(benchmark::State& state, const CTwinTrees* trees)
{
    sessiontest::CSimPeer sim(kBenchPassword, {"--root", trees->System(), "--exit-after-ms", "600000"});
    CNVServer server;
    g_pServer = &server;
    server.SetPassword(kBenchPassword);
    if (sim.Port() == 0 || !server.OpenDirect(htonl(INADDR_LOOPBACK), sim.Port(), 3)) {
        g_pServer = nullptr;
        state.SkipWithError("cannot log in to the simulated system");
        return;
    }
    const int count = static_cast<int>(trees->Files().size());
    for (auto _ : state) {
        std::vector<std::unique_ptr<CCopyFile>> steps;
        for (int i = 0; i < count; ++i)
            steps.push_back(std::make_unique<CCopyFile>(trees->Release(), CTwinTrees::Folder(i), CTwinTrees::Name(i),
                                                        CTwinTrees::Name(i)));
        CCountingHost host;
        const auto start = Clock::now();
        for (auto& step : steps)
            step->Execute(host);
        KeepBest(&g_measured.checkSeconds, Seconds(start));
        g_measured.unchanged = host.unchanged;
        if (host.unchanged != count) {
            state.SkipWithError("some files were not found unchanged");
            break;
        }
    }
    g_pServer = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const int count = FileCountFromEnvironment();
    {
        CTwinTrees trees(count);
        const int repeats = 3;
        benchmark::RegisterBenchmark("RawReadPass", BM_RawReadPass, &trees)->Iterations(repeats)->UseRealTime();
        benchmark::RegisterBenchmark("RawPingPong", BM_RawPingPong, &trees)->Iterations(repeats)->UseRealTime();
        benchmark::RegisterBenchmark("CheckPass", BM_CheckPass, &trees)->Iterations(repeats)->UseRealTime();
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    const double floor = g_measured.rawReadSeconds + g_measured.rawPingSeconds;
    std::printf("check_files=%d unchanged=%d\n", count, g_measured.unchanged);
    std::printf("check_pass_s=%.3f raw_read_s=%.3f raw_pingpong_s=%.3f\n", g_measured.checkSeconds,
                g_measured.rawReadSeconds, g_measured.rawPingSeconds);
    if (g_measured.checkSeconds > 0 && floor > 0)
        std::printf("check_pass_vs_floor=%.2f\n", g_measured.checkSeconds / floor);
    else
        std::printf("check_pass_vs_floor: a measurement did not complete\n");
    return 0;
}
