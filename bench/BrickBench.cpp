// Flashing a brick against the raw work it stands on, in the same run:
//
//   CDownload::SendImage of an image into the simulated brick's flash  vs
//   a raw UDP stop-and-wait transfer of the same bytes in blocks of the
//   same size to a peer that acknowledges each one
//
// After the runs the ratio is printed as
//   flash_vs_udp_stop_and_wait=<raw time / product time>   (aim: at least 0.8)
// from alternating rounds, with _min and _max (InterleavedRounds.h; counted
// pairs NV_BENCH_PAIRS, default 7). A round sends the image
// NV_BENCH_IMAGES_PER_ROUND times (default 8; the simulated flash holds
// 1 MiB), so that a round lasts long enough to time. A round's time is the CPU time of both
// ends pinned to one CPU (CpuTime.h): this process with its acknowledging
// thread against this process with nvsim. Each block waits for the other
// end only, so on one CPU that is the round's wall time on an idle machine. Size: NV_BENCH_IMAGE_KIB (default 1024). Nothing is asserted.
#include "brick/BlockSize.h"
#include "brick/Download.h"
#include "session/SimPeer.h"

#include "CpuTime.h"
#include "InterleavedRounds.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMtu = 1500;

// An image of random bytes without zero words, so that no user block is
// found below 256 KiB and every byte is sent; removed afterwards.
class CImageFile {
public:
    explicit CImageFile(uint32_t kib)
    {
        char pattern[] = "/tmp/nvbench-image.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_folder = made ? made : "/tmp";
        std::mt19937 random(7);
        m_bytes.resize(static_cast<size_t>(kib) * 1024);
        for (uint8_t& b : m_bytes)
            b = static_cast<uint8_t>(1 + random() % 255);
        std::ofstream(Path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
    }
    ~CImageFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    CImageFile(const CImageFile&) = delete;
    CImageFile& operator=(const CImageFile&) = delete;
    std::string Path() const { return m_folder + "/IMAGE.BIN"; }
    std::string Folder() const { return m_folder; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::string m_folder;
    std::vector<uint8_t> m_bytes;
};

// Acknowledges every datagram with an 8-byte reply, as a board acks a block.
class CUdpAckPeer {
public:
    CUdpAckPeer()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        socklen_t size = sizeof m_address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&m_address), &size);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CUdpAckPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    CUdpAckPeer(const CUdpAckPeer&) = delete;
    CUdpAckPeer& operator=(const CUdpAckPeer&) = delete;
    const sockaddr_in& Address() const { return m_address; }

private:
    void Serve()
    {
        std::vector<uint8_t> datagram(2048);
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = ::recvfrom(m_socket, datagram.data(), datagram.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 8)
                continue;
            uint8_t ack[8] = {datagram[0], 6, 0, 0, 0, 0, 0, 0};
            ::sendto(m_socket, ack, sizeof ack, 0, reinterpret_cast<const sockaddr*>(&from), size);
        }
    }

    int m_socket = -1;
    sockaddr_in m_address{};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The rounds below: seconds, or -1 when the round failed.
double RawStopAndWaitRound(const CImageFile& image, const CUdpAckPeer& peer, uint32_t times)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const size_t block = static_cast<size_t>(BlockSizeForMtu(kMtu));
    std::vector<uint8_t> packet(8 + block);
    uint8_t ack[16];
    bool ok = s >= 0;
    // The acknowledging peer is a thread of this process.
    const double start = ProcessCpuSeconds();
    const std::vector<uint8_t>& bytes = image.Bytes();
    for (uint32_t pass = 0; ok && pass < times; ++pass) {
        for (size_t offset = 0; ok && offset < bytes.size(); offset += block) {
            const size_t n = std::min(block, bytes.size() - offset);
            packet[0] = 4;
            packet[2] = static_cast<uint8_t>(n);
            packet[3] = static_cast<uint8_t>(n >> 8);
            for (int i = 0; i < 4; ++i)
                packet[4 + i] = static_cast<uint8_t>(offset >> (8 * i));
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + n), packet.begin() + 8);
            ::sendto(s, packet.data(), 8 + n, 0, reinterpret_cast<const sockaddr*>(&peer.Address()),
                     sizeof peer.Address());
            pollfd p{s, POLLIN, 0};
            ok = ::poll(&p, 1, 2500) == 1 && ::recv(s, ack, sizeof ack, 0) >= 8;
        }
    }
    const double seconds = ProcessCpuSeconds() - start;
    ::close(s);
    return ok ? seconds : -1;
}

double FlashRound(const CImageFile& image, uint32_t times)
{
    const std::string flash = image.Folder() + "/flash.bin";
    sessiontest::CSimPeer sim("", {"--brick", "--brick-port", "0", "--brick-state", "ram-loader", "--brick-mtu",
                                   std::to_string(kMtu), "--flash-file", flash});
    const int loaderPort = std::atoi(sim.Value("BRICK_PORT").c_str());
    if (loaderPort <= 0)
        return -1;
    CDownload download(nullptr);
    const uint8_t query[8] = {BRICK_CMD_QUERY, 0, 0, 0, 0, 0, 0, 0};
    download.SendCommand("127.0.0.1", loaderPort, query, sizeof query, false);
    for (int i = 0; i < 2000 && download.GetBoardCount() == 0; ++i)
        if (!download.PollReply())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (download.GetBoardCount() == 0)
        return -1;
    const CBothEndsCpu cpu(ChildProcesses());
    const double start = cpu.Seconds();
    bool sent = true;
    for (uint32_t i = 0; sent && i < times; ++i)
        sent = download.SendImage(0, image.Path(), BRICK_MODE_FLASH);
    const double seconds = cpu.Seconds() - start;
    return sent ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Before the acknowledging thread and the simulators start: they inherit it.
    std::printf("pinned to cpu %d\n", PinToOneCpu());
    {
        CImageFile image(NumberFromEnvironment("NV_BENCH_IMAGE_KIB", 1024, 65536));
        const CUdpAckPeer peer;
        const uint32_t times = NumberFromEnvironment("NV_BENCH_IMAGES_PER_ROUND", 8, 100);
        CInterleavedRounds rounds("flash_vs_udp_stop_and_wait", CInterleavedRounds::kBaselineOverProduct,
                                  PairsFromEnvironment());
        rounds.Register(
            "RawStopAndWait", [&image, &peer, times] { return RawStopAndWaitRound(image, peer, times); }, "FlashImage",
            [&image, times] { return FlashRound(image, times); });
        benchmark::RunSpecifiedBenchmarks();
        rounds.Print();
    }
    benchmark::Shutdown();
    return 0;
}
