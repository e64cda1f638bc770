#include "platform/Socket.h"

#include "platform/SocketTestSupport.h"
#include "platform/TempTree.h"

#include <filesystem>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
// No namespaces: every process is on the host's network.
bool InLabNamespace()
{
    return false;
}
#else

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Whether this process is in a lab namespace (process 1's differs, or "ip
// netns" named ours), read without the code under test.
bool InLabNamespace()
{
    struct stat mine{};
    struct stat other{};
    if (::stat("/proc/self/ns/net", &mine) != 0)
        return false;
    if (::stat("/proc/1/ns/net", &other) == 0)
        return !SameFile(mine, other);
    std::error_code ec;
    for (const char* dir : {"/run/netns", "/var/run/netns"})
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (::stat(entry.path().c_str(), &other) == 0 && SameFile(mine, other))
                return true;
    return false;
}
#endif

sockaddr_in To(const char* dotted, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = ::inet_addr(dotted);
    return to;
}

// The guard must answer before the kernel is asked. The calls go to socket
// kNoSocket, so even a broken guard cannot put a packet on the wire: the
// system then answers "bad socket" (Linux) or "not a socket" (Winsock)
// instead of the guard's "network unreachable".
TEST(SocketGuard, HostNetworkReachesOnlyLoopbackUnlessAllowed)
{
    if (InLabNamespace())
        GTEST_SKIP() << "runs in a lab namespace, not on the host's network";
    CTempTree tree;
    ASSERT_TRUE(tree.Ok());
    ASSERT_TRUE(NvInHostNetwork());

    struct Case {
        const char* address;
        const char* allowSetting;   // nullptr: the default
        bool refused;
    };
    const Case cases[] = {
        {"10.77.1.255", nullptr, true},        // a subnet broadcast
        {"255.255.255.255", nullptr, true},    // the limited broadcast
        {"192.0.2.1", "0", true},
        {"0.0.0.0", nullptr, true},
        {"127.0.0.1", nullptr, false},
        {"127.255.255.254", "0", false},
        {"192.0.2.1", "1", false},             // the technician allowed it
    };
    const char payload[8] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " AllowHostNetwork=" + (c.allowSetting ? c.allowSetting : "default"));
        tree.WriteFile("nvupdate.ini",
                       c.allowSetting ? std::string("[Network]\nAllowHostNetwork=") + c.allowSetting + "\n" : "");
        NvReloadSettings();
        const sockaddr_in to = To(c.address, 444);
        const int expected = c.refused ? NV_WSAENETUNREACH : kNoSocketError;

        NvSetLastSocketError(0);
        EXPECT_EQ(NvSendTo(kNoSocket, payload, sizeof payload, to), -1);
        EXPECT_EQ(NvLastSocketError(), expected);
        NvSetLastSocketError(0);
        EXPECT_EQ(NvConnect(kNoSocket, to), -1);
        EXPECT_EQ(NvLastSocketError(), expected);
    }
}

}  // namespace
