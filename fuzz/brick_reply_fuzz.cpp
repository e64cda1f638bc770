// Fuzzes the downloader's reply handler with a run of datagrams from a few
// senders. Input: records of [sender byte][length byte][length bytes]; a
// record cut by the end of the input is taken as far as it goes. Every
// datagram sits in a buffer of exactly its own size.
// NV_FUZZ_DEPS: nv_brick
#include "brick/Download.h"
#include "platform/Clock.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The 100 ms pause after a new board runs on fake time.
    static CFakeClock clock;
    CScopedClock scoped(&clock);
    static const char* const kSenders[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "not an address"};

    CDownload download(nullptr);
    size_t pos = 0;
    int datagrams = 0;
    while (pos + 2 <= size) {
        const std::string sender = kSenders[data[pos] % 4];
        const size_t length = std::min<size_t>(data[pos + 1] * 3u, size - pos - 2);
        std::unique_ptr<uint8_t[]> datagram(new uint8_t[length > 0 ? length : 1]);
        if (length > 0)
            std::memcpy(datagram.get(), data + pos + 2, length);
        download.HandleReply(datagram.get(), length, sender, 2000 + data[pos]);
        ++datagrams;
        pos += 2 + length;
    }
    Check(download.GetBoardCount() <= datagrams && download.GetBoardCount() <= 4);
    for (int i = 0; i < download.GetBoardCount(); ++i) {
        const IPList& board = download.GetBoard(i);
        Check(board.id.find('\0') == std::string::npos);
        Check(board.id.size() + kBrickPacketHeaderSize <= 3u * 255u);
        Check(board.mtu >= 0 && board.mtu <= 0xFFFF);
        Check(board.flashBlockSize >= 1 && board.flashBlockSize <= 0xFFFF);
        Check(board.needsBootloader + board.bootloaderInXmem + board.loaderRunning <= 1);
        for (int j = 0; j < i; ++j)
            Check(download.GetBoard(j).address != board.address);
    }
    return 0;
}
