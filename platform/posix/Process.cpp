#include "platform/Process.h"

#include "platform/WinPath.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first few kilobytes of a /proc file, which is all that is wanted of
// stat, comm and cmdline; read with one call because the wait polls it often.
std::string ReadSmallFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    ssize_t n;
    do
        n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The state letter of /proc/<pid>/stat; '\0' when the process is gone. The
// command name in that line may hold blanks and parentheses, so the state is
// found after the last ')'.
char ProcessState(NvPid pid)
{
    const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return '\0';
    return stat[close + 2];
}

bool HasEnded(char state)
{
    return state == '\0' || state == 'Z' || state == 'X' || state == 'x';
}

// The names a process may be known by: its executable's base name, then the
// name it was started under.
std::vector<std::string> ProgramNames(NvPid pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::vector<std::string> names;
    char target[4096];
    const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string exe(target, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        names.push_back(BaseName(exe));
    }
    std::string comm = ReadSmallFile(base + "/comm");
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    if (!comm.empty())
        names.push_back(comm);
    const std::string cmdline = ReadSmallFile(base + "/cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (!argv0.empty())
        names.push_back(BaseName(argv0));
    return names;
}

bool IsNumber(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// The numeric entries of a /proc folder, ascending.
bool ListNumbers(const std::string& folder, std::vector<int>* numbers)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return NvFailFileErrno();
    numbers->clear();
    while (const dirent* entry = ::readdir(dir))
        if (IsNumber(entry->d_name))
            numbers->push_back(std::atoi(entry->d_name));
    ::closedir(dir);
    std::sort(numbers->begin(), numbers->end());
    return true;
}

bool Signal(NvPid pid, int sig)
{
    if (pid <= 0) {
        return NvFailFile(NV_ERROR_INVALID_PARAMETER);
    }
    return ::kill(pid, sig) == 0 || NvFailFileErrno();
}

// What the started process reports through the pipe: its id (from the
// middle process) or why the start failed.
struct StartReport {
    int kind;   // 1 pid, 2 errno
    int value;
};

void Report(int fd, int kind, int value)
{
    const StartReport report{kind, value};
    ssize_t r;
    do
        r = ::write(fd, &report, sizeof report);
    while (r < 0 && errno == EINTR);
}

// Runs in the new process between fork and exec: only calls that are safe
// there.
[[noreturn]] void ExecChild(int reportFd, const char* program, char* const* argv, const char* folder)
{
    ::setsid();
    if (::chdir(folder) != 0) {
        Report(reportFd, 2, errno);
        ::_exit(127);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2)
            ::close(null);
    }
    // No descriptor of this program reaches the new one; the report pipe is
    // close-on-exec already and stays usable until the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        const long max = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (int fd = 3; fd < max; ++fd)
            if (fd != reportFd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Ignored signals and the blocked mask would otherwise be inherited.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD})
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv);
    Report(reportFd, 2, errno);
    ::_exit(127);
}

}  // namespace

NvPid NvCurrentProcessId()
{
    return ::getpid();
}

bool NvFindProcesses(const std::string& programFileName, std::vector<NvPid>* pids)
{
    pids->clear();
    std::vector<int> all;
    if (!ListNumbers("/proc", &all))
        return false;
    for (const int pid : all) {
        if (HasEnded(ProcessState(pid)))
            continue;
        for (const std::string& name : ProgramNames(pid)) {
            if (NvSameNameIgnoringCase(name, programFileName)) {
                pids->push_back(pid);
                break;
            }
        }
    }
    return true;
}

bool NvListThreads(NvPid pid, std::vector<int>* threadIds)
{
    threadIds->clear();
    return pid > 0 && ListNumbers("/proc/" + std::to_string(pid) + "/task", threadIds);
}

bool NvProcessRunning(NvPid pid)
{
    return pid > 0 && !HasEnded(ProcessState(pid));
}

bool NvRequestStop(NvPid pid)
{
    return Signal(pid, SIGTERM);
}

bool NvTerminateProcess(NvPid pid)
{
    return Signal(pid, SIGKILL);
}

bool NvStartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workFolder, NvPid* pid)
{
    // Everything the child needs is prepared here: after fork only calls that
    // are safe in a copy of a running process are made.
    std::string programHost;
    std::string folderHost;
    if (!NvResolvePath(program, &programHost, NV_RESOLVE_EXISTING))
        return false;
    if (!NvResolvePath(workFolder.empty() ? "." : workFolder, &folderHost, NV_RESOLVE_EXISTING))
        return false;
    std::vector<std::string> argStrings;
    argStrings.push_back(programHost);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return NvFailFileErrno();
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        NvSetLastFileError(NvErrnoToWinError(err));
        return false;
    }
    if (middle == 0) {
        // The middle process leaves at once, so the program is not our child
        // and never a zombie of ours.
        ::close(pipeFds[0]);
        const pid_t child = ::fork();
        if (child == 0)
            ExecChild(pipeFds[1], programHost.c_str(), argv.data(), folderHost.c_str());
        if (child < 0)
            Report(pipeFds[1], 2, errno);
        else
            Report(pipeFds[1], 1, child);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }

    // The pipe reaches its end when the program has been executed (its copy
    // of the pipe closes then) or has given up.
    NvPid started = 0;
    int failure = 0;
    StartReport report{};
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], &report, sizeof report);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof report))
            break;
        if (report.kind == 1)
            started = report.value;
        else
            failure = report.value != 0 ? report.value : EIO;
    }
    ::close(pipeFds[0]);
    if (failure != 0 || started <= 0) {
        NvSetLastFileError(NvErrnoToWinError(failure != 0 ? failure : ECHILD));
        return false;
    }
    if (pid)
        *pid = started;
    return true;
}
