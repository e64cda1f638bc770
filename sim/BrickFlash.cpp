/*
 * Keeps the flash file open through one descriptor and writes with pwrite at absolute offsets, so
 * calls share no file position. Open copies at most kBrickFlashSize bytes of initial contents over
 * the file's start, then pads the rest with 0xFF. Write puts blocks in place, and the destructor
 * unlinks the file only when Open created it as a temporary.
 */
#include "sim/BrickFlash.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset)
{
    while (size > 0) {
        // pwrite may write fewer bytes than asked, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, so the loop cannot spin forever.
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

CBrickFlash::~CBrickFlash()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_temporary)
        ::unlink(m_path.c_str());
}

bool CBrickFlash::Fill(uint64_t from, uint64_t to, uint8_t value)
{
    // One 64 KiB block serves every write; filling 0 to 0x100000 takes 16 writes.
    const std::vector<uint8_t> block(64 * 1024, value);
    for (uint64_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), to - at));
        if (!WriteAll(m_fd, block.data(), n, at))
            return false;
        at += n;
    }
    return true;
}

bool CBrickFlash::Open(const std::string& path, const std::string& initialPath, std::string* error)
{
    if (path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // mkstemp replaces the XXXXXX in place, so pattern then holds the created name.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nvsim-flash-XXXXXX";
        m_fd = ::mkstemp(pattern.data());
        m_path = pattern;
        m_temporary = m_fd >= 0;
    } else {
        m_path = path;
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    if (m_fd < 0) {
        *error = "cannot open the flash file " + m_path;
        return false;
    }
    struct stat facts {};
    if (::fstat(m_fd, &facts) != 0) {
        *error = "cannot read the size of the flash file " + m_path;
        return false;
    }
    // Bytes up to the current size count as filled, so an existing file keeps them.
    uint64_t filled = static_cast<uint64_t>(facts.st_size);
    if (!initialPath.empty()) {
        const int in = ::open(initialPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            *error = "cannot open the initial flash contents " + initialPath;
            return false;
        }
        std::vector<uint8_t> buffer(64 * 1024);
        uint64_t at = 0;
        bool ok = true;
        while (ok && at < kBrickFlashSize) {
            const ssize_t n =
                ::read(in, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), kBrickFlashSize - at)));
            if (n <= 0) {
                // A read of 0 is end of file and ends the copy successfully; a negative read fails
                // it.
                ok = n == 0;
                break;
            }
            ok = WriteAll(m_fd, buffer.data(), static_cast<size_t>(n), at);
            at += static_cast<uint64_t>(n);
        }
        ::close(in);
        if (!ok) {
            *error = "cannot copy the initial flash contents " + initialPath;
            return false;
        }
        // Example: with an existing 0x2000-byte file and a 0x800-byte initial image, filled stays
        // 0x2000, so padding starts there and the old bytes 0x800 to 0x1FFF stay.
        filled = std::max(filled, at);
    }
    if (filled < kBrickFlashSize && !Fill(filled, kBrickFlashSize, 0xFF)) {
        *error = "cannot fill the flash file " + m_path;
        return false;
    }
    return true;
}

bool CBrickFlash::Write(uint32_t offset, const uint8_t* data, size_t size)
{
    // offset is checked first so the subtraction cannot wrap, and comparing size against the
    // remainder avoids overflowing offset + size; 0xFF000 plus 0x1000 bytes ends exactly at the
    // limit and passes.
    if (m_fd < 0 || offset > kBrickFlashSize || size > kBrickFlashSize - offset)
        return false;
    return WriteAll(m_fd, data, size, offset);
}
