// A send that must not wait: the session sends through a blocking socket
// with NV_SEND_NO_WAIT so that a peer that stopped reading cannot hold it.
// Winsock has no per-call flag for it, which is why this is worth a test on
// both systems.
#include "platform/Socket.h"

#include "platform/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fills the connection from a's side until a send takes nothing; at most
// 256 MiB, far beyond any socket buffer. Returns the error of the refusal,
// or 0 when every send was taken.
int FillWithoutWaiting(NvSocket a, size_t* sent)
{
    std::vector<char> block(64 * 1024, 'x');
    *sent = 0;
    for (int round = 0; round < 4096; ++round) {
        const int n = NvSend(a, block.data(), static_cast<int>(block.size()), NV_SEND_NO_WAIT);
        if (n < 0)
            return NvLastSocketError();
        *sent += static_cast<size_t>(n);
    }
    return 0;
}

TEST(SocketSend, NoWaitSendOnABlockingSocketStopsWhenThePeerStopsReading)
{
    CLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    size_t sent = 0;
    EXPECT_EQ(FillWithoutWaiting(pair.A(), &sent), NV_WSAEWOULDBLOCK);
    EXPECT_GT(sent, 0u);

    // The socket still blocks for an ordinary send: once the peer reads, a
    // byte sent normally arrives after everything sent before it.
    std::vector<char> sink(64 * 1024);
    size_t read = 0;
    for (int round = 0; round < 8192 && read < sent; ++round) {
        ASSERT_EQ(NvWaitReadable(pair.B(), 5000), 1);
        const int n = NvRecv(pair.B(), sink.data(), static_cast<int>(sink.size()));
        ASSERT_GT(n, 0);
        read += static_cast<size_t>(n);
    }
    ASSERT_EQ(read, sent);
    ASSERT_EQ(NvSend(pair.A(), "z", 1), 1);
    ASSERT_EQ(NvWaitReadable(pair.B(), 5000), 1);
    char last = 0;
    EXPECT_EQ(NvRecv(pair.B(), &last, 1), 1);
    EXPECT_EQ(last, 'z');
}

TEST(SocketSend, NoWaitSendLeavesANonBlockingSocketNonBlocking)
{
    CLoopbackPair pair;
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(NvSetBlocking(pair.A(), false));
    ASSERT_EQ(NvSend(pair.A(), "y", 1, NV_SEND_NO_WAIT), 1);
    // Nothing to receive on A: a receive that waited would hang here.
    char byte = 0;
    EXPECT_EQ(NvRecv(pair.A(), &byte, 1), -1);
    EXPECT_EQ(NvLastSocketError(), NV_WSAEWOULDBLOCK);
}

}  // namespace
