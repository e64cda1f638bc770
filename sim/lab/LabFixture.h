// GoogleTest support for tests that need processes, and for tests that need
// the lab: a private LAN of network namespaces (see lab.sh).
//
// CChildProcesses starts programs as child processes, in the current network
// namespace or in a named one, with stdout and stderr captured in a file and
// a hard lifetime (an alarm that survives exec, so a forgotten child dies on
// its own); StopAll() ends and reaps every one of them.
//
// CLab brings a lab up with lab.sh and takes it down again, also after a
// failed test: CLabTest does both in SetUp/TearDown and skips the test when
// the machine cannot build a lab (not root, no iproute2).
//
//   class MyTest : public CLabTest {};
//   TEST_F(MyTest, Finds) {
//       pid_t sim = Lab().Start("s1", {CLab::SimPath(), "serve", "--name", "A"});
//       ASSERT_TRUE(Lab().WaitForOutput(sim, "READY", 5000));
//       pid_t probe = Lab().Start("pc", {CLab::SimPath(), "probe"});
//       ... Lab().Address("s1") ... Lab().Stop(sim);
//   }
//
// Programs that ping or broadcast run only in lab hosts ("pc", "s1"...);
// hosts never reach the machine's own network.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class CChildProcesses {
public:
    // Captured output files go to workDir (must exist); with none given, a
    // private temporary folder is made on first use and removed at the end.
    explicit CChildProcesses(std::string workDir = "") : m_workDir(std::move(workDir)) {}
    ~CChildProcesses();
    CChildProcesses(const CChildProcesses&) = delete;
    CChildProcesses& operator=(const CChildProcesses&) = delete;

    void SetWorkDir(const std::string& workDir) { m_workDir = workDir; }
    // Starts argv (argv[0] a path or a name found in PATH) in network
    // namespace netns ("" = this one) with extra "KEY=VALUE" environment
    // entries. Killed with SIGKILL after lifetimeMs at the latest. Returns the
    // pid, or -1.
    pid_t Start(const std::string& netns, const std::vector<std::string>& argv,
                const std::vector<std::string>& env = {}, uint32_t lifetimeMs = 60000);
    // SIGTERM to the child's process group, SIGKILL after graceMs; reaped.
    // True when it ended on SIGTERM (or earlier) within graceMs.
    bool Stop(pid_t pid, uint32_t graceMs = 3000);
    void StopAll();
    // Waits at most timeoutMs for the child to exit; *status as waitpid's.
    bool WaitExit(pid_t pid, uint32_t timeoutMs, int* status);
    // Everything the child wrote to stdout and stderr so far.
    std::string Output(pid_t pid) const;
    bool WaitForOutput(pid_t pid, const std::string& text, uint32_t timeoutMs) const;
    // Waits for a "KEY=value" line and returns value ("" on time-out).
    std::string WaitForValue(pid_t pid, const std::string& key, uint32_t timeoutMs) const;

private:
    struct CChild {
        std::string outputPath;
        bool reaped = false;
    };
    std::string m_workDir;
    bool m_ownsWorkDir = false;
    std::map<pid_t, CChild> m_children;
    int m_sequence = 0;
};

class CLab {
public:
    CLab();
    ~CLab() { Down(); }
    CLab(const CLab&) = delete;
    CLab& operator=(const CLab&) = delete;

    // Whether this machine can build a lab; *why says what is missing.
    static bool Available(std::string* why);
    static std::string ScriptPath();
    // The nvsim program built with this tree.
    static std::string SimPath();
    // A lab name nobody else uses.
    static std::string NewName();

    // kWithInternet adds the router and the Internet segment (hosts
    // "router", "svc", "disc", "pub", "closed", "hid"); kWithSecondLan a
    // second LAN of the pc without its default route, with host "b1" (the
    // pc's address there is Value("PC_LAN2_ADDR")). See lab.sh.
    enum class ESegments { kLanOnly, kWithInternet, kWithSecondLan };

    // Builds the lab with `systems` simulated systems (hosts s1..sN).
    bool Up(int systems, std::string* error, ESegments segments = ESegments::kLanOnly);
    // Stops every process started here and removes the lab; idempotent.
    void Down();
    bool IsUp() const { return !m_name.empty(); }

    const std::string& Name() const { return m_name; }
    // "pc", "s1", ..., "svc", "hid", ...: the host's address (the LAN's, on
    // the Internet segment the public one, for hid the one the relay uses),
    // its namespace.
    std::string Address(const std::string& host) const;
    std::string Namespace(const std::string& host) const;
    // Any KEY=VALUE line lab.sh printed (SUBNET, BROADCAST, ...).
    std::string Value(const std::string& key) const;
    // A private folder for this lab's files (logs, control sockets); removed
    // by Down.
    const std::string& WorkDir() const { return m_workDir; }

    // Starts a program in a lab host (see CChildProcesses::Start).
    pid_t Start(const std::string& host, const std::vector<std::string>& argv,
                const std::vector<std::string>& env = {}, uint32_t lifetimeMs = 60000);
    CChildProcesses& Processes() { return m_processes; }
    bool Stop(pid_t pid, uint32_t graceMs = 3000) { return m_processes.Stop(pid, graceMs); }
    std::string Output(pid_t pid) const { return m_processes.Output(pid); }
    bool WaitForOutput(pid_t pid, const std::string& text, uint32_t timeoutMs) const
    {
        return m_processes.WaitForOutput(pid, text, timeoutMs);
    }
    std::string WaitForValue(pid_t pid, const std::string& key, uint32_t timeoutMs) const
    {
        return m_processes.WaitForValue(pid, key, timeoutMs);
    }
    bool WaitExit(pid_t pid, uint32_t timeoutMs, int* status) { return m_processes.WaitExit(pid, timeoutMs, status); }

private:
    std::string m_name;
    std::string m_workDir;
    std::map<std::string, std::string> m_values;
    CChildProcesses m_processes;
};

// A test with a fresh lab of LabSystems() systems, torn down afterwards.
class CLabTest : public ::testing::Test {
protected:
    virtual int LabSystems() const { return 2; }
    // True adds the Internet segment: svc, disc, pub, closed, hid.
    virtual bool LabInternet() const { return false; }
    // True (without the Internet segment) adds the second LAN with b1.
    virtual bool LabSecondLan() const { return false; }
    void SetUp() override;
    void TearDown() override;
    CLab& Lab() { return m_lab; }

private:
    CLab m_lab;
};
