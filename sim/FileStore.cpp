/*
 * Maps the gateway's Windows paths onto a host folder and carries out file operations there.
 * MapStorePath itself refuses names with ".", "..", a colon or NUL and leaves the rest of the
 * resolution to NvResolveUnder. CFileStore builds folder creation, target checks, renames and
 * filled writes on top of that mapping. MeasureFile reads a file to get its size and byte sum,
 * unless the map filled by RememberFileSum still matches the file's inode, size and modification
 * time. That map is a single static shared by every caller in the process.
 */
#include "sim/FileStore.h"

#include "sim/ByteSum.h"
#include "sim/Upload.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsFolder(const std::string& hostPath)
{
    struct stat st{};
    // stat follows symbolic links, so a link to a folder counts as a folder here. IsRegularFile
    // below uses lstat and so refuses links.
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& hostPath)
{
    struct stat st{};
    return ::lstat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// "." and ".." (a way out, or a doubt about one), a drive ("C:"), and
// anything with a NUL.
bool IsRefusedStorePath(const std::string& winPath)
{
    if (winPath.find('\0') != std::string::npos)
        return true;
    size_t pos = 0;
    // The test pos <= size lets a trailing separator produce one last, empty part. Empty parts are
    // let through here. Example: "A\..\B" yields "A" and then "..", so it is refused.
    while (pos <= winPath.size()) {
        const size_t end = winPath.find_first_of("\\/", pos);
        const std::string part = winPath.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A colon anywhere in a part refuses it, so "C:" is refused and so is "a:b".
        if (part == "." || part == ".." || part.find(':') != std::string::npos)
            return true;
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return false;
}

bool MapStorePath(const std::string& root, const std::string& winPath, NvResolveFor purpose,
                  std::string* hostPath)
{
    // An empty root means the store has not been opened, and then nothing is mapped.
    if (root.empty() || IsRefusedStorePath(winPath))
        return false;
    return NvResolveUnder(root, winPath, hostPath, purpose);
}

namespace {

// The identity of the file a sum was taken from. MeasureFile reuses the sum only while inode, size
// and modification time all still match.
struct CKnownSum {
    ino_t inode;
    off_t size;
    timespec modified;
    uint32_t sum;
};

// Sums of files that were written whole by an upload, by host path.
std::map<std::string, CKnownSum>& KnownSums()
{
    static std::map<std::string, CKnownSum> known;
    return known;
}

bool SameFile(const CKnownSum& known, const struct stat& now)
{
    // Nanoseconds are compared too, so a rewrite in the same second at the same size still makes
    // the sum stale, as far as the file system keeps such times.
    return known.inode == now.st_ino && known.size == now.st_size &&
           known.modified.tv_sec == now.st_mtim.tv_sec && known.modified.tv_nsec == now.st_mtim.tv_nsec;
}

}  // namespace

void RememberFileSum(const std::string& hostPath, uint32_t sum)
{
    struct stat now {};
    // stat runs after the write has finished, so the stored identity is that of the completed
    // file. Anything that is not a regular file is not remembered.
    if (::stat(hostPath.c_str(), &now) == 0 && S_ISREG(now.st_mode))
        KnownSums()[hostPath] = CKnownSum{now.st_ino, now.st_size, now.st_mtim, sum};
}

bool MeasureFile(const std::string& hostPath, CFileFacts* facts)
{
    // O_NOFOLLOW and the fstat refuse what is not a regular file itself (a
    // link, a folder, a pipe) in one call less than lstat before the open;
    // O_NONBLOCK keeps a pipe from holding the open.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
        ::close(fd);
        return false;
    }
    // A mismatch removes the stale entry. The sum is then recomputed from the bytes below, and
    // MeasureFile does not store it again.
    const auto known = KnownSums().find(hostPath);
    if (known != KnownSums().end()) {
        if (SameFile(known->second, now)) {
            ::close(fd);
            *facts = CFileFacts{now.st_size, known->second.sum};
            return true;
        }
        KnownSums().erase(known);
    }
    // Every file check reads a whole file: the block is made once.
    static thread_local std::vector<uint8_t> block(1 << 16);
    CFileFacts measured;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried. Any other error closes the file and fails.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        // measured.size counts the bytes actually read, so a file that changes during the read
        // yields the size and sum of what was read, not of what fstat reported.
        measured.size += n;
        measured.sum = AddBytesToSum(measured.sum, block.data(), static_cast<size_t>(n));
        // A short read that reaches the size seen at the open is the end: no
        // further read is needed to learn it.
        if (static_cast<size_t>(n) < block.size() && measured.size >= now.st_size)
            break;
    }
    ::close(fd);
    *facts = measured;
    return true;
}

CFileStore::~CFileStore()
{
    // Only a temporary root made by Open is removed; a root the caller named is left on disk.
    if (m_ownsRoot) {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
}

bool CFileStore::Open(const std::string& root, std::string* error)
{
    if (root.empty()) {
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the new folder's path.
        char pattern[] = "/tmp/nvsim-root.XXXXXX";
        if (!::mkdtemp(pattern)) {
            *error = "cannot make a temporary root folder";
            return false;
        }
        m_root = pattern;
        m_ownsRoot = true;
        return true;
    }
    // Only one level is made: mkdir fails when the parent is missing.
    if (!IsFolder(root) && ::mkdir(root.c_str(), 0755) != 0) {
        *error = "cannot make the root folder " + root;
        return false;
    }
    char resolved[PATH_MAX];
    // realpath resolves links and relative parts, so m_root is absolute. The later host == m_root
    // comparison in MapFileTarget relies on this form.
    if (!::realpath(root.c_str(), resolved) || !IsFolder(resolved)) {
        *error = "the root " + root + " is not a folder";
        return false;
    }
    m_root = resolved;
    m_ownsRoot = false;
    return true;
}

bool CFileStore::Map(const std::string& winPath, NvResolveFor purpose, std::string* hostPath) const
{
    return MapStorePath(m_root, winPath, purpose, hostPath);
}

bool CFileStore::Stat(const std::string& winPath, CFileFacts* facts) const
{
    std::string host;
    return Map(winPath, NV_RESOLVE_EXISTING, &host) && MeasureFile(host, facts);
}

bool CFileStore::EnsureFolder(const std::string& winPath) const
{
    std::string host;
    if (!Map(winPath, NV_RESOLVE_CREATE, &host))
        return false;
    // An existing entry (EEXIST) is accepted only if IsFolder confirms it is a folder, so a file
    // of that name makes this fail.
    if (::mkdir(host.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    return IsFolder(host);
}

bool CFileStore::MapFileTarget(const std::string& winPath, std::string* hostPath) const
{
    std::string host;
    // A path that resolves to the root itself is never a file target.
    if (!Map(winPath, NV_RESOLVE_CREATE, &host) || host == m_root)
        return false;
    struct stat st{};
    // A missing entry is accepted as a new file. An existing entry must be a regular file itself;
    // a link or a folder is refused.
    if (::lstat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    *hostPath = host;
    return true;
}

bool CFileStore::MoveOver(const std::string& fromWinPath, const std::string& toWinPath) const
{
    std::string from;
    std::string to;
    if (!Map(fromWinPath, NV_RESOLVE_EXISTING, &from) || !IsRegularFile(from) || !MapFileTarget(toWinPath, &to))
        return false;
    // A move onto the same host path succeeds without renaming. Otherwise rename replaces any
    // existing target in one step.
    return from == to || ::rename(from.c_str(), to.c_str()) == 0;
}

bool CFileStore::WriteFilled(const std::string& winPath, uint64_t size, uint8_t fill) const
{
    std::string host;
    CUpload upload;
    // The INT64_MAX check keeps the cast to int64_t from turning a huge size negative.
    if (!MapFileTarget(winPath, &host) || size > static_cast<uint64_t>(INT64_MAX) ||
        !upload.Begin(host, static_cast<int64_t>(size)))
        return false;
    const std::vector<uint8_t> block(1 << 16, fill);
    // Each Take offers one 64 KiB block, or only what is left. A Take that accepts nothing fails
    // the write, and the loop ends only when the upload is no longer open.
    while (upload.IsOpen()) {
        const int64_t left = upload.Length() - upload.Received();
        if (upload.Take(block.data(), std::min<int64_t>(left, static_cast<int64_t>(block.size()))) == 0)
            return false;
    }
    return true;
}
