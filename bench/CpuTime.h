// CPU time of both ends of a loopback benchmark, and pinning them to one CPU.
//
// On loopback the work of a copy or a ping-pong is CPU work on both ends. On
// a shared machine its wall time swings with whatever else runs: two ends on
// two CPUs overlap while the machine is idle and queue behind other work when
// it is not, and the product and its baseline do not overlap alike. Pinned to
// one CPU the ends take turns and never overlap, so a round's CPU time (this
// process and its peer process together) is what its wall time would be on
// an idle machine, whichever load comes and goes meanwhile. Waits on a timer
// are not in it; the benchmarks that use it wait only for the other end.
#pragma once

#include <sched.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

// Pins this process to the CPU it runs on, before it starts threads or
// children: they inherit the mask. The CPU, or -1 when it could not.
inline int PinToOneCpu()
{
    const int cpu = ::sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

inline double CpuClockSeconds(clockid_t clock)
{
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return 0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds of every thread of process pid (0: this one); 0 when it is gone.
inline double ProcessCpuSeconds(pid_t pid = 0)
{
    if (pid == 0)
        return CpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    clockid_t clock{};
    return ::clock_getcpuclockid(pid, &clock) == 0 ? CpuClockSeconds(clock) : 0;
}

// The processes whose /proc stat line passes keep(parent pid, command name).
template <typename Keep>
std::vector<pid_t> FindProcesses(Keep keep)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            keep(static_cast<pid_t>(parent), line.substr(open + 1, close - open - 1)))
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// The children this process runs now (the simulator of a round).
inline std::vector<pid_t> ChildProcesses()
{
    const pid_t self = ::getpid();
    return FindProcesses([self](pid_t parent, const std::string&) { return parent == self; });
}

// CPU seconds of this process and of the given other processes, read at once:
// look them up before a round, not inside it, since the lookup costs CPU too.
class CBothEndsCpu {
public:
    explicit CBothEndsCpu(std::vector<pid_t> others = {}) : m_others(std::move(others)) {}
    double Seconds() const
    {
        double seconds = ProcessCpuSeconds();
        for (const pid_t pid : m_others)
            seconds += ProcessCpuSeconds(pid);
        return seconds;
    }

private:
    std::vector<pid_t> m_others;
};
