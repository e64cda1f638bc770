/*
 * Streams one upload to a temporary file and publishes it by rename. Begin abandons any open
 * transfer, creates a unique partial file in the target's folder and resets the counters. Take
 * writes and sums the bytes that still fit. When the count reaches the announced length, Complete
 * closes and renames the file and records its byte sum with RememberFileSum. Abandon, which runs
 * on every failed write and in the destructor, closes and unlinks whatever is left.
 */
#include "sim/Upload.h"

#include "sim/ByteSum.h"
#include "sim/FileStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool CUpload::Begin(const std::string& hostTarget, int64_t length)
{
    Abandon();
    if (length < 0)
        return false;
    const size_t slash = hostTarget.find_last_of('/');
    // A target without a slash uses the current folder: "data.bin" gives
    // "./.nvsim-partial-XXXXXX".
    const std::string folder = slash == std::string::npos ? "." : hostTarget.substr(0, slash);
    // Beside the target, so that the final rename stays on one file system.
    std::string pattern = folder + "/.nvsim-partial-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0644);
    m_fd = fd;
    m_partial = name.data();
    m_target = hostTarget;
    m_length = length;
    m_received = 0;
    m_sum = 0;
    if (length == 0)
        return Complete();
    return true;
}

int64_t CUpload::Take(const uint8_t* bytes, int64_t size)
{
    if (m_fd < 0 || size <= 0)
        return 0;
    // Bytes past the announced length are not written: with length 10, received 8 and size 5, take
    // is 2.
    const int64_t take = std::min(size, m_length - m_received);
    int64_t written = 0;
    while (written < take) {
        const ssize_t n = ::write(m_fd, bytes + written, static_cast<size_t>(take - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Abandon();
            return 0;
        }
        written += n;
    }
    m_sum = AddBytesToSum(m_sum, bytes, static_cast<size_t>(take));
    m_received += take;
    if (m_received == m_length)
        Complete();
    return take;
}

bool CUpload::Complete()
{
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    // A failed close or rename unlinks the partial file, so the target keeps its old content and
    // no sum is recorded.
    if (!closed || ::rename(m_partial.c_str(), m_target.c_str()) != 0) {
        ::unlink(m_partial.c_str());
        m_partial.clear();
        return false;
    }
    m_partial.clear();
    RememberFileSum(m_target, m_sum);
    return true;
}

void CUpload::Abandon()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_partial.empty()) {
        ::unlink(m_partial.c_str());
        m_partial.clear();
    }
}
