// NvUnsentBytes on loopback: bytes stay counted while the peer does not take
// them, and are gone once it reads them.
#include "platform/Socket.h"

// Linux only: Windows has no count of the bytes a socket holds (the layer
// reports what TCP has in flight where it can, and 0 under Wine).
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// A connected pair: m_sender is the side under test, m_peer the far side.
class UnsentBytes : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        m_sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(m_sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        m_peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        ASSERT_GE(m_peer, 0);
    }
    void TearDown() override
    {
        if (m_sender >= 0)
            ::close(m_sender);
        if (m_peer >= 0)
            ::close(m_peer);
    }

    // Writes until the peer's receive buffer and our send buffer are full.
    size_t FillUntilBlocked()
    {
        std::vector<char> block(65536, 'x');
        size_t total = 0;
        for (int i = 0; i < 10000; ++i) {
            const ssize_t n = ::send(m_sender, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            total += static_cast<size_t>(n);
        }
        return total;
    }

    // Unsent bytes once they stop changing (loopback needs a moment), at
    // most two real seconds.
    uint32_t SettledUnsent()
    {
        uint32_t count = 0;
        uint32_t previous = UINT32_MAX;
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(NvUnsentBytes(m_sender, &count));
            if (count == 0 || count == previous)
                return count;
            previous = count;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count;
    }

    int m_sender = -1;
    int m_peer = -1;
};

TEST_F(UnsentBytes, CountedWhileThePeerDoesNotReadGoneWhenItDoes)
{
    uint32_t count = 1;
    ASSERT_TRUE(NvUnsentBytes(m_sender, &count));
    EXPECT_EQ(count, 0u) << "a fresh connection holds nothing";

    const size_t written = FillUntilBlocked();
    ASSERT_GT(written, 0u);
    const uint32_t stuck = SettledUnsent();
    EXPECT_GT(stuck, 0u);
    EXPECT_LE(stuck, written);

    // The peer takes everything: nothing is left on our side.
    std::vector<char> sink(65536);
    size_t read = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read < written && std::chrono::steady_clock::now() < deadline) {
        pollfd p{m_peer, POLLIN, 100};
        if (::poll(&p, 1, 100) != 1)
            continue;
        const ssize_t n = ::recv(m_peer, sink.data(), sink.size(), 0);
        if (n <= 0)
            break;
        read += static_cast<size_t>(n);
    }
    ASSERT_EQ(read, written);
    EXPECT_EQ(SettledUnsent(), 0u);
}

TEST_F(UnsentBytes, NoSocketIsAnError)
{
    uint32_t count = 7;
    EXPECT_FALSE(NvUnsentBytes(kNoSocket, &count));
    EXPECT_EQ(NvLastSocketError(), NV_WSAEBADF);
}

}  // namespace
#endif
