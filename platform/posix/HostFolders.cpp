#include "platform/HostFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Explain(std::string* why)
{
    if (why)
        *why = std::strerror(errno);
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path NvHostFsPath(const std::string& hostPath)
{
    return std::filesystem::path(hostPath);
}

std::string NvHomeFolder()
{
    const char* home = std::getenv("HOME");
    return (home && *home) ? home : "/root";
}

std::string NvUserStateFolder()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return state;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state";
}

bool NvMakeHostFolders(const std::string& hostPath)
{
    for (size_t pos = 1; pos <= hostPath.size(); ++pos) {
        if (pos == hostPath.size() || hostPath[pos] == '/') {
            const std::string part = hostPath.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st{};
    return !hostPath.empty() && ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NvEnterHostFolder(const std::string& hostPath, std::string* why)
{
    if (::chdir(hostPath.c_str()) == 0)
        return true;
    Explain(why);
    return false;
}

bool NvWriteHostFile(const std::string& hostPath, const std::string& text, std::string* why)
{
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        Explain(why);
        return false;
    }
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (!written)
        Explain(why);
    ::close(fd);
    return written;
}

bool NvReplaceHostFile(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

int NvNameHostFileNew(const std::string& from, const std::string& to, std::string* why)
{
    // link() never replaces what is there.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 1;
    }
    if (errno == EEXIST)
        return 0;
    Explain(why);
    return -1;
}

FILE* NvOpenHostFile(const std::string& hostPath, const char* mode)
{
    return std::fopen(hostPath.c_str(), mode);
}

bool NvRemoveHostFile(const std::string& hostPath)
{
    return ::unlink(hostPath.c_str()) == 0;
}
