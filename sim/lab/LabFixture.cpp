/*
 * Test scaffolding that builds a network lab with lab.sh and runs programs inside its namespaces.
 * CLab::Up runs "lab.sh up" through RunCollect and stores the KEY=VALUE lines it prints, which
 * Address and Namespace look up by upper-cased host name. CLab::Start then hands programs to
 * CChildProcesses, which launches each one through "ip netns exec" in its own process group and
 * sends its output to a file in a work folder. Tests poll those files with WaitForOutput and
 * WaitForValue. Down stops every child before tearing the namespaces down, and CLabTest wraps Up
 * and Down as a gtest fixture that skips when the lab cannot run.
 */
#include "sim/lab/LabFixture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Returns "" when mkdtemp fails, which every caller checks for.
std::string MakeTempDir(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// Looks in every PATH entry (a fixed list when PATH is unset) and then in /usr/sbin and /sbin,
// where ip may lie outside the PATH that was searched.
bool InPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    for (const char* d : {"/usr/sbin", "/sbin"}) {
        if (::access((std::string(d) + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The pointers refer into the strings of args and end with the nullptr that exec needs, so args
// must stay alive and unchanged while they are in use.
std::vector<char*> CArgs(std::vector<std::string>& args)
{
    std::vector<char*> out;
    for (std::string& a : args)
        out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// Runs argv to its end, collecting stdout; returns the exit status or -1.
// Only for lab.sh, whose every command is bounded.
int RunCollect(std::vector<std::string> argv, std::string* output)
{
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe out of any other program started later; the dup2 in the child makes
    // a stdout copy that does not carry the flag, so it survives exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> args = CArgs(argv);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent's write end is closed just above, so read returns 0 only once the child and
    // anything it started have closed their stdout.
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        output->append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, or a failed pipe or fork, gives -1; a failed exec gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// ---- CChildProcesses ------------------------------------------------------

CChildProcesses::~CChildProcesses()
{
    // Removes the work folder only while m_ownsWorkDir is set, which Start sets when it made the
    // folder itself.
    StopAll();
    if (m_ownsWorkDir) {
        std::error_code ec;
        std::filesystem::remove_all(m_workDir, ec);
    }
}

pid_t CChildProcesses::Start(const std::string& netns, const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, uint32_t lifetimeMs)
{
    if (argv.empty())
        return -1;
    // The folder is made on the first Start that finds none set. Without it no output file can be
    // opened, so Start returns -1.
    if (m_workDir.empty()) {
        m_workDir = MakeTempDir("nvchild");
        m_ownsWorkDir = !m_workDir.empty();
        if (m_workDir.empty())
            return -1;
    }
    std::vector<std::string> full;
    // With a namespace the command becomes "ip netns exec NS argv...", so the recorded pid is that
    // of ip, which execs the program in place.
    if (!netns.empty())
        full = {"ip", "netns", "exec", netns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args = CArgs(full);
    // Output files are numbered per object: child1.out, child2.out, and so on.
    const std::string outputPath = m_workDir + "/child" + std::to_string(++m_sequence) + ".out";
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return -1;
    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<std::string> environment;
    // A variable from env replaces the inherited one with the same key. With env {"PATH=/x"}, the
    // inherited PATH entry is dropped and PATH=/x is appended. Matching on "KEY=" keeps an
    // inherited PATHX from counting as PATH.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        const bool overridden = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
            return x.compare(0, key.size() + 1, key + "=") == 0;
        });
        if (!overridden)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp = CArgs(environment);
    // Rounded up to whole seconds for alarm, with at least 1: 1500 ms gives 2 s, and 0 gives 1 s.
    const unsigned lifetimeSeconds = std::max(1u, (lifetimeMs + 999) / 1000);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out);
        return -1;
    }
    if (pid == 0) {
        // Own process group: Stop reaches whatever the program starts too.
        ::setpgid(0, 0);
        // Dies with the test process, and after its lifetime in any case;
        // both survive exec (ip netns exec execs the program in place).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal will never come, so the
        // child exits at once with 126. SIGALRM is then set back to its default action, because an
        // ignored SIGALRM would survive exec and the alarm would never end the program.
        if (::getppid() != parent)
            ::_exit(126);
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(lifetimeSeconds);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // stdin comes from /dev/null so the program cannot wait on the test's input; if the open
        // fails, stdin stays inherited.
        const int nullIn = ::open("/dev/null", O_RDONLY);
        if (nullIn >= 0)
            ::dup2(nullIn, STDIN_FILENO);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::setpgid(pid, pid);  // also from here, so Stop never races the child
    // The record keeps the output path for Output and marks the child as not yet reaped.
    m_children[pid] = CChild{outputPath, false};
    return pid;
}

// Polls waitpid without blocking every 10 ms until the deadline, so timeoutMs 0 checks once.
// ECHILD counts as exited because the child was already reaped elsewhere. *status is written only
// when this call reaps the child. An unknown pid gives false, and an already reaped one gives true
// without touching *status.
bool CChildProcesses::WaitExit(pid_t pid, uint32_t timeoutMs, int* status)
{
    auto it = m_children.find(pid);
    if (it == m_children.end())
        return false;
    if (it->second.reaped)
        return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            it->second.reaped = true;
            if (status)
                *status = st;
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Returns true when the child exits within graceMs of SIGTERM and false when it had to be killed;
// an unknown pid gives false and an already reaped one true. Signals go both to the group (-pid)
// and to the pid itself, so both the program's group and the child are reached.
bool CChildProcesses::Stop(pid_t pid, uint32_t graceMs)
{
    auto it = m_children.find(pid);
    if (it == m_children.end() || it->second.reaped)
        return it != m_children.end();
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    int status = 0;
    if (WaitExit(pid, graceMs, &status)) {
        ::kill(-pid, SIGKILL);  // anything the program left behind in its group
        return true;
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    it->second.reaped = true;
    return false;
}

void CChildProcesses::StopAll()
{
    // Stop only marks entries as reaped and never erases them, so this loop's iterators stay valid
    // and a later Output still finds each file.
    for (auto& [pid, child] : m_children) {
        if (!child.reaped)
            Stop(pid);
    }
}

// Reads the whole file on every call. An unknown pid gives "", the same as a child that has
// printed nothing yet.
std::string CChildProcesses::Output(pid_t pid) const
{
    auto it = m_children.find(pid);
    if (it == m_children.end())
        return "";
    std::ifstream in(it->second.outputPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Re-reads the output every 10 ms until text appears anywhere in it, such as a READY line, or
// until the deadline passes.
bool CChildProcesses::WaitForOutput(pid_t pid, const std::string& text, uint32_t timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Output(pid).find(text) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Returns what follows the first line that begins with "KEY=": key GATEWAY_PORT and the line
// GATEWAY_PORT=40123 give "40123". On timeout it returns "", so an empty value cannot be told from
// a missing line.
std::string CChildProcesses::WaitForValue(pid_t pid, const std::string& key, uint32_t timeoutMs) const
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string prefix = key + "=";
    for (;;) {
        std::istringstream lines(Output(pid));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        }
        if (Clock::now() >= deadline)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- CLab -----------------------------------------------------------------

CLab::CLab() = default;

// Checks for root, an executable ip and a readable lab.sh, in that order; *why names the first
// need that is not met.
bool CLab::Available(std::string* why)
{
    if (::geteuid() != 0) {
        *why = "the lab needs root (network namespaces)";
        return false;
    }
    if (!InPath("ip")) {
        *why = "the lab needs iproute2 ('ip')";
        return false;
    }
    if (::access(ScriptPath().c_str(), R_OK) != 0) {
        *why = "lab.sh not found at " + ScriptPath();
        return false;
    }
    return true;
}

// Both this path and SimPath are built in at compile time through the NV_LAB_SCRIPT and
// NV_NVSIM_PATH macros.
std::string CLab::ScriptPath()
{
    return NV_LAB_SCRIPT;
}

std::string CLab::SimPath()
{
    return NV_NVSIM_PATH;
}

// Combines the last five digits of the pid, a per-process counter and a random number so that
// parallel test processes and repeated Ups get different lab names. Pid 1234567, the second call
// and a draw of 42 give "nv34567x2r42".
std::string CLab::NewName()
{
    static int counter = 0;
    std::random_device random;
    return "nv" + std::to_string(::getpid() % 100000) + "x" + std::to_string(++counter) + "r" +
           std::to_string(random() % 100000);
}

bool CLab::Up(int systems, std::string* error, ESegments segments)
{
    // Any lab already up is taken down first. kWithInternet and kWithSecondLan each add one flag
    // to "lab.sh up", and kLanOnly adds none.
    Down();
    const std::string name = NewName();
    std::vector<std::string> command{"bash", ScriptPath(), "up", name, "--systems", std::to_string(systems)};
    if (segments == ESegments::kWithInternet)
        command.push_back("--internet");
    if (segments == ESegments::kWithSecondLan)
        command.push_back("--second-lan");
    std::string output;
    const int rc = RunCollect(command, &output);
    if (rc != 0) {
        *error = "lab.sh up failed (exit " + std::to_string(rc) + ")";
        // lab.sh cleans up after itself; this covers a crash of the script.
        std::string ignored;
        RunCollect({"bash", ScriptPath(), "down", name}, &ignored);
        return false;
    }
    std::istringstream lines(output);
    std::string line;
    // Every line with '=' in lab.sh's output is kept, split at the first '=' so that a value may
    // contain more. A later duplicate key overwrites an earlier one, and lines without '=' are
    // ignored.
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            m_values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // m_name is set before the work folder is made so that Down, on the failure just below, still
    // runs "lab.sh down" for this lab.
    m_name = name;
    m_workDir = MakeTempDir(name.c_str());
    // The children's output files go into the lab's work folder, which Down removes.
    m_processes.SetWorkDir(m_workDir);
    if (m_workDir.empty()) {
        *error = "cannot make a work folder";
        Down();
        return false;
    }
    return true;
}

void CLab::Down()
{
    // Children are stopped before "lab.sh down" so that none is still running when its namespace
    // is removed.
    m_processes.StopAll();
    if (!m_name.empty()) {
        std::string ignored;
        RunCollect({"bash", ScriptPath(), "down", m_name}, &ignored);
    }
    if (!m_workDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_workDir, ec);
    }
    // Clearing all three makes a second Down, such as TearDown after a failed Up, do nothing
    // beyond StopAll.
    m_name.clear();
    m_workDir.clear();
    m_values.clear();
}

std::string CLab::Value(const std::string& key) const
{
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

namespace {

// Host names are upper-cased to form the keys: "gw" looks up GW_ADDR and GW_NS.
std::string HostKey(const std::string& host)
{
    std::string key;
    for (char c : host)
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

std::string CLab::Address(const std::string& host) const
{
    return Value(HostKey(host) + "_ADDR");
}

std::string CLab::Namespace(const std::string& host) const
{
    return Value(HostKey(host) + "_NS");
}

pid_t CLab::Start(const std::string& host, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env, uint32_t lifetimeMs)
{
    const std::string ns = Namespace(host);
    if (ns.empty())
        return -1;  // never run a lab program outside the lab by mistake
    return m_processes.Start(ns, argv, env, lifetimeMs);
}

// ---- CLabTest -------------------------------------------------------------

void CLabTest::SetUp()
{
    std::string why;
    // A missing requirement skips the test instead of failing it.
    if (!CLab::Available(&why))
        GTEST_SKIP() << why;
    std::string error;
    // When both LabInternet and LabSecondLan are true, the Internet segment wins.
    const auto segments = LabInternet()    ? CLab::ESegments::kWithInternet
                          : LabSecondLan() ? CLab::ESegments::kWithSecondLan
                                           : CLab::ESegments::kLanOnly;
    ASSERT_TRUE(m_lab.Up(LabSystems(), &error, segments)) << error;
}

void CLabTest::TearDown()
{
    m_lab.Down();
}
