// nvprog: a stand-in for a program of an installation on this computer.
//
// Tests copy this file into a temporary "C:\Norvane" under the name the
// update looks for (MONITOR.EXE, GATEWAY.EXE, ...): the program file name of
// a process is the base name of its executable. The update starts programs
// without arguments, so what a copy does is told by files beside it, named
// after the copy:
//
//   <name>.ignore-stop   present: the polite stop request (SIGTERM) is
//                        ignored, so only the forced stop ends the program
//   <name>.started       one line with the process id is appended once the
//                        program is ready for the stop request
//
// Otherwise it runs until SIGTERM and then exits 0. It always ends on its own
// after two minutes, so nothing outlives a test run that died.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto kLifetime = std::chrono::seconds(120);

volatile sig_atomic_t g_stopRequested = 0;

void OnStopRequest(int)
{
    g_stopRequested = 1;
}

std::string OwnPath(const char* argv0)
{
    char target[4096];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string(argv0 ? argv0 : "");
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// One write with O_APPEND, so lines of copies that start at once never mix.
bool AppendLine(const std::string& path, const std::string& line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string text = line + "\n";
    ssize_t n;
    do
        n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

}  // namespace

int main(int, char** argv)
{
    // A hard stop for the case that the loop below never runs to its end.
    ::alarm(static_cast<unsigned>(kLifetime.count()) + 10);

    const std::string self = OwnPath(argv[0]);
    if (Exists(self + ".ignore-stop")) {
        ::signal(SIGTERM, SIG_IGN);
    } else {
        struct sigaction action{};
        action.sa_handler = OnStopRequest;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    if (!AppendLine(self + ".started", std::to_string(::getpid())))
        return 2;

    const auto deadline = std::chrono::steady_clock::now() + kLifetime;
    while (!g_stopRequested && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return g_stopRequested ? 0 : 3;
}
