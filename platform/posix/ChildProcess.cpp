#include "platform/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void CloseFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Writes all of text to fd; a reader that went away ends the write.
void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

CChildProcess::~CChildProcess()
{
    CloseFd(static_cast<int>(m_output));
    if (m_pid > 0 && !m_ended) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::string& input)
{
    if (m_pid > 0)
        return false;
    // Everything the child needs is made before fork: after it only calls
    // that are safe in a copy of a running process.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        CloseFd(in[0]);
        CloseFd(in[1]);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // dup2 clears close-on-exec on 0 to 2; every other descriptor of
        // this program has it or gets it.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD})
            ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    CloseFd(in[0]);
    CloseFd(out[1]);
    if (pid < 0) {
        CloseFd(in[1]);
        CloseFd(out[0]);
        return false;
    }
    // Set here too: a signal sent before the child ran setpgid must not miss.
    ::setpgid(pid, pid);
    m_pid = pid;
    m_output = out[0];
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    // A child that ends before reading its input must not end this program.
    struct sigaction ignore{};
    struct sigaction previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    WriteAll(in[1], input);
    ::sigaction(SIGPIPE, &previous, nullptr);
    CloseFd(in[1]);
    return true;
}

bool CChildProcess::ReadOutput(std::string* out, uint32_t waitMs)
{
    const int fd = static_cast<int>(m_output);
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(waitMs, 60000)));
    if (ready <= 0)
        return true;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out->append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // The end of the output (or an error that ends it).
        CloseFd(fd);
        m_output = -1;
        return false;
    }
}

bool CChildProcess::HasEnded(int* exitCode)
{
    if (m_pid <= 0)
        return false;
    if (!m_ended) {
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(m_pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r != m_pid)
            return false;
        m_ended = true;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    }
    *exitCode = m_exitCode;
    return true;
}

bool CChildProcess::Interrupt()
{
    return m_pid > 0 && !m_ended && ::kill(m_pid, SIGINT) == 0;
}
