#include "platform/HostFolders.h"

#include <cerrno>
#include <sys/stat.h>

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
