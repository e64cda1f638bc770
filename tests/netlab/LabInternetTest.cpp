// The lab's Internet segment: who reaches whom, what the program's server
// host names resolve to inside the lab, that LAN discovery is unchanged, and
// that neither building nor removing such a lab touches the host's network.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace {

// Runs argv in netns ("" = the test's own) to its end, bounded; its output.
std::string RunToEnd(CChildProcesses* processes, const std::string& netns, const std::vector<std::string>& argv,
                     int* exitCode = nullptr)
{
    const pid_t pid = processes->Start(netns, argv, {"LC_ALL=C"}, 20000);
    int status = -1;
    EXPECT_TRUE(processes->WaitExit(pid, 20000, &status)) << argv[0];
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return processes->Output(pid);
}

std::set<std::string> Lines(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

// The host namespace's interface names and routes, one entry each.
std::set<std::string> HostNetwork(CChildProcesses* processes)
{
    std::set<std::string> entries;
    for (const std::string& line : Lines(RunToEnd(processes, "", {"ip", "-o", "link", "show"}))) {
        // "7: name@peer: <FLAGS> ..." - the name only, flags and counters change.
        const size_t colon = line.find(": ");
        entries.insert("link " + line.substr(colon + 2, line.find(':', colon + 2) - colon - 2));
    }
    for (const char* family : {"-4", "-6"})
        for (const std::string& line : Lines(RunToEnd(processes, "", {"ip", family, "route", "show", "table", "all"})))
            entries.insert("route " + line);
    return entries;
}

std::set<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& after)
{
    std::set<std::string> added;
    for (const std::string& entry : after)
        if (!before.count(entry))
            added.insert(entry);
    return added;
}

// Everything of lab `name` that lab.sh list or /etc/netns still show.
std::set<std::string> Leftovers(CChildProcesses* processes, const std::string& name)
{
    std::set<std::string> left;
    for (const std::string& ns : Lines(RunToEnd(processes, "", {"bash", CLab::ScriptPath(), "list"})))
        if (ns.rfind(name + "-", 0) == 0)
            left.insert("namespace " + ns);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/etc/netns", ec))
        if (entry.path().filename().string().rfind(name + "-", 0) == 0)
            left.insert(entry.path().string());
    return left;
}

class InternetSegment : public CLabTest {
protected:
    int LabSystems() const override { return 1; }
    bool LabInternet() const override { return true; }

    std::string Run(const std::string& host, const std::vector<std::string>& argv, int* exitCode = nullptr)
    {
        return RunToEnd(&Lab().Processes(), Lab().Namespace(host), argv, exitCode);
    }

    // A TCP connect from `from` to address (or host name) and port, at most
    // 3 s: "connected", "refused" or "unreachable".
    std::string Connect(const std::string& from, const std::string& address, const std::string& port)
    {
        const std::string out =
            Run(from, {"timeout", "3", "bash", "-c", "exec 3<>/dev/tcp/$0/$1 && echo CONNECTED", address, port});
        if (out.find("CONNECTED") != std::string::npos)
            return "connected";
        return out.find("Connection refused") != std::string::npos ? "refused" : "unreachable";
    }

    // A gateway listening on every address of the host; its TCP port.
    std::string Listen(const std::string& host)
    {
        const pid_t sim = Lab().Start(host, {CLab::SimPath(), "serve", "--discovery-ports", "none"});
        EXPECT_TRUE(Lab().WaitForOutput(sim, "READY", 10000)) << host << ": " << Lab().Output(sim);
        return Lab().WaitForValue(sim, "GATEWAY_PORT", 1000);
    }
};

TEST_F(InternetSegment, EachHostIsReachedOnlyAsItsRoleSays)
{
    std::map<std::string, std::string> port;
    for (const char* host : {"svc", "disc", "pub", "hid"}) {
        port[host] = Listen(host);
        ASSERT_FALSE(port[host].empty()) << host;
    }
    struct Case {
        const char* from;
        std::string to;
        std::string port;
        const char* expected;
    };
    const Case cases[] = {
        {"pc", Lab().Address("svc"), port["svc"], "connected"},
        {"pc", Lab().Address("disc"), port["disc"], "connected"},
        {"pc", Lab().Address("pub"), port["pub"], "connected"},
        // The address answers, the port is closed: refused at once, no time-out.
        {"pc", Lab().Address("closed"), port["pub"], "refused"},
        // Only the relay on svc reaches hid.
        {"pc", Lab().Address("hid"), port["hid"], "unreachable"},
        {"svc", Lab().Address("hid"), port["hid"], "connected"},
        // The program's default host names, resolved inside the lab.
        {"pc", Lab().Value("SERVICE_HOST"), port["svc"], "connected"},
        {"pc", Lab().Value("DISCOVERY_HOST"), port["disc"], "connected"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Connect(c.from, c.to, c.port), c.expected) << c.from << " -> " << c.to << ":" << c.port;
}

TEST_F(InternetSegment, ServerNamesResolveInsideTheLabOnly)
{
    EXPECT_EQ(Lab().Value("SERVICE_HOST"), "service.norvane.net");
    EXPECT_EQ(Lab().Value("DISCOVERY_HOST"), "discovery.norvane.net");
    for (const char* host : {"pc", "svc", "hid"}) {
        int rc = -1;
        const std::string out = Run(host, {"getent", "ahostsv4", "service.norvane.net"}, &rc);
        EXPECT_EQ(rc, 0) << host;
        EXPECT_EQ(out.rfind(Lab().Address("svc") + " ", 0), 0u) << host << ": " << out;
        EXPECT_NE(Run(host, {"getent", "hosts", "discovery.norvane.net"}).find(Lab().Address("disc")),
                  std::string::npos)
            << host;
        // No nameserver: a lookup outside the hosts file can ask nobody.
        const std::string resolver = Run(host, {"cat", "/etc/resolv.conf", "/etc/nsswitch.conf"});
        for (const std::string& line : Lines(resolver))
            EXPECT_NE(line.rfind("nameserver", 0), 0u) << host << ": " << resolver;
        EXPECT_NE(resolver.find("hosts: files dns\n"), std::string::npos) << host << ": " << resolver;
    }
}

TEST_F(InternetSegment, BroadcastDiscoveryStaysOnTheLan)
{
    const pid_t s1 = Lab().Start("s1", {CLab::SimPath(), "serve", "--name", "Alpha"});
    const pid_t pub = Lab().Start("pub", {CLab::SimPath(), "serve", "--name", "Public"});
    ASSERT_TRUE(Lab().WaitForOutput(s1, "READY", 10000)) << Lab().Output(s1);
    ASSERT_TRUE(Lab().WaitForOutput(pub, "READY", 10000)) << Lab().Output(pub);

    int rc = -1;
    const std::string out =
        Run("pc", {CLab::SimPath(), "probe", "--port", "1444", "--wait-ms", "1500"}, &rc);
    EXPECT_EQ(rc, 0) << out;
    const std::string a1 = Lab().Address("s1");
    EXPECT_NE(out.find("REPLY from=" + a1 + ":1444 name=Alpha address=" + a1), std::string::npos) << out;
    EXPECT_EQ(out.find("Public"), std::string::npos) << "a broadcast crossed the router: " << out;
}

class InternetLabLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!CLab::Available(&why))
            GTEST_SKIP() << why;
    }
    CChildProcesses m_processes;
};

TEST_F(InternetLabLifecycle, HostGainsNothingAndDownRemovesEverything)
{
    const std::set<std::string> before = HostNetwork(&m_processes);
    CLab lab;
    std::string error;
    ASSERT_TRUE(lab.Up(1, &error, CLab::ESegments::kWithInternet)) << error;
    const std::string name = lab.Name();
    EXPECT_EQ(Added(before, HostNetwork(&m_processes)), std::set<std::string>{});
    EXPECT_TRUE(std::filesystem::is_regular_file("/etc/netns/" + name + "-hid/hosts"));

    lab.Down();
    EXPECT_EQ(Leftovers(&m_processes, name), std::set<std::string>{});
    EXPECT_EQ(Added(before, HostNetwork(&m_processes)), std::set<std::string>{});
    int rc = -1;
    RunToEnd(&m_processes, "", {"bash", CLab::ScriptPath(), "down", name}, &rc);
    EXPECT_EQ(rc, 0) << "down of a removed lab";
}

TEST_F(InternetLabLifecycle, UpThatFailsHalfWayLeavesNothing)
{
    // A file where hid's /etc/netns folder must go makes "up" fail after
    // every namespace and some of the other folders were built.
    const std::string name = CLab::NewName();
    const std::string blocker = "/etc/netns/" + name + "-hid";
    std::filesystem::create_directories("/etc/netns");
    { std::ofstream(blocker) << "in the way\n"; }
    int rc = -1;
    RunToEnd(&m_processes, "", {"bash", CLab::ScriptPath(), "up", name, "--systems", "1", "--internet"}, &rc);
    std::filesystem::remove(blocker);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(Leftovers(&m_processes, name), std::set<std::string>{});
    RunToEnd(&m_processes, "", {"bash", CLab::ScriptPath(), "down", name}, &rc);
}

} // namespace
