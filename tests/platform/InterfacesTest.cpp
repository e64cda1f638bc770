#include "platform/Interfaces.h"

#include "platform/Inet.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/AddressTable.h"
#endif

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

bool HasRow(const std::vector<NvIpAddrRow>& rows, const char* address, const char* mask)
{
    for (const NvIpAddrRow& row : rows)
        if (row.addressNet == ::inet_addr(address) && row.maskNet == ::inet_addr(mask))
            return true;
    return false;
}

TEST(Interfaces, LoopbackRowIsListedInNetworkOrder)
{
    std::vector<NvIpAddrRow> rows;
    ASSERT_TRUE(NvGetIPv4Table(&rows));
    EXPECT_TRUE(HasRow(rows, "127.0.0.1", "255.0.0.0"));
}

#ifdef _WIN32
// Wine lists no disconnected adapter, so the rows are made here: the table's
// own layout, with the flags Windows sets on an adapter whose cable is out
// and on an address being removed.
TEST(Interfaces, RowsOfDisconnectedAdaptersAndDeletedAddressesAreSkipped)
{
    const struct {
        const char* address;
        const char* mask;
        unsigned short type;
        bool listed;
    } cases[] = {
        {"127.0.0.1", "255.0.0.0", MIB_IPADDR_PRIMARY, true},
        {"0.0.0.0", "0.0.0.0", MIB_IPADDR_DISCONNECTED, false},   // Ethernet, cable out
        {"192.168.7.20", "255.255.255.0", MIB_IPADDR_PRIMARY | MIB_IPADDR_DYNAMIC, true},
        {"10.8.0.2", "255.255.255.0", MIB_IPADDR_PRIMARY | MIB_IPADDR_DISCONNECTED, false},   // VPN, down
        {"172.16.4.9", "255.255.0.0", MIB_IPADDR_DELETED, false},
        {"169.254.3.3", "255.255.0.0", MIB_IPADDR_TRANSIENT, true},
    };
    constexpr DWORD kRows = sizeof cases / sizeof cases[0];
    std::vector<unsigned char> buffer(sizeof(MIB_IPADDRTABLE) + kRows * sizeof(MIB_IPADDRROW));
    auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
    table->dwNumEntries = kRows;
    for (DWORD i = 0; i < kRows; ++i) {
        table->table[i].dwAddr = ::inet_addr(cases[i].address);
        table->table[i].dwMask = ::inet_addr(cases[i].mask);
        table->table[i].dwIndex = i + 1;
        table->table[i].wType = cases[i].type;
    }

    std::vector<NvIpAddrRow> rows{{1, 1}};   // what was there before goes
    NvAddressRowsOf(*table, &rows);

    std::vector<NvIpAddrRow> expected;
    for (const auto& c : cases)
        if (c.listed)
            expected.push_back({::inet_addr(c.address), ::inet_addr(c.mask)});
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].addressNet, expected[i].addressNet) << i;
        EXPECT_EQ(rows[i].maskNet, expected[i].maskNet) << i;
    }
}
#else
// Network namespaces are Linux's.
// In a network namespace of its own (a forked child, so the test process
// stays on its network), an address added to the loopback interface shows up
// with its mask. Nothing is sent anywhere.
TEST(Interfaces, AddedAddressAppearsWithItsMask)
{
    enum { kOk = 0, kFailed = 1, kNoNamespace = 77 };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(kNoNamespace);
        if (std::system("ip link set lo up && ip addr add 10.99.1.7/24 dev lo") != 0)
            ::_exit(kNoNamespace);
        std::vector<NvIpAddrRow> rows;
        const bool ok = NvGetIPv4Table(&rows) && HasRow(rows, "127.0.0.1", "255.0.0.0")
            && HasRow(rows, "10.99.1.7", "255.255.255.0");
        ::_exit(ok ? kOk : kFailed);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(5000);
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the namespace child did not finish in time";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no network namespace can be made here (needs root and iproute2)";
    EXPECT_EQ(WEXITSTATUS(status), kOk);
}

#endif

}  // namespace
