// Files and folders, named by Windows-style paths.
//
// On Windows these are the Win32 file functions with the paths as given
// (".." refused, see platform/WinPath.h). On Linux every path given here goes
// through NvResolvePath: "\" and "/" separate, "C:" is the host folder of
// the setting Drives/C, a path that starts with a separator is a host
// absolute path, other paths are relative to the current folder, names match
// without regard to case, and a ".." component makes the call fail. A new
// file or folder whose name exists in no case is made with the name as given.
//
// Results are true for success; on failure NvLastFileError() gives the
// Windows error number. Nothing throws.
//
// The read-only attribute is FILE_ATTRIBUTE_READONLY on Windows and the
// owner's write bit on Linux. This layer refuses to overwrite or delete a
// read-only file even where the host would allow it (the program runs as root
// in the lab, and Wine lets root write such files), so the copy step's "clear
// the READ-ONLY bit first" logic behaves as it does on a PC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum NvOpenMode : int {
    NV_OPEN_READ = 1,        // read; the file must exist
    NV_OPEN_WRITE = 2,       // write; create the file or truncate it
    NV_OPEN_READWRITE = 3,   // read and write; open the file or create it
};

// NV_SHARE_NONE takes an exclusive lock for as long as the file is open, so
// that a second exclusive opener fails with a sharing violation (32), as a
// Windows share mode of 0 makes it. NV_SHARE_READ takes a shared lock: other
// readers of that kind open the file too, an exclusive opener is refused (a
// Windows share mode of FILE_SHARE_READ); release files are read so, since
// updates side by side read one release. Plain NV_SHARE_ALL openers are not
// held off.
enum NvShareMode : int {
    NV_SHARE_ALL = 0,
    NV_SHARE_NONE = 1,
    NV_SHARE_READ = 2,
};

enum NvSeekOrigin : int {
    NV_SEEK_BEGIN = 0,
    NV_SEEK_CURRENT = 1,
    NV_SEEK_END = 2,
};

// One open host file, the counterpart of a file handle. Closed by Close or
// by the destructor.
class CHostFile {
public:
    CHostFile() = default;
    ~CHostFile();
    CHostFile(const CHostFile&) = delete;
    CHostFile& operator=(const CHostFile&) = delete;

    // Closes an open file first. Only regular files open: a folder, pipe or
    // device fails (access denied).
    bool Open(const std::string& winPath, NvOpenMode mode, NvShareMode share = NV_SHARE_ALL);
    bool IsOpen() const { return m_handle != kClosed; }
    // Closing a closed file is harmless and gives true.
    bool Close();

    // Reads up to count bytes; fewer only at the end of the file. *done gets
    // the number read (0 at the end, which is still a success).
    bool Read(void* destination, uint32_t count, uint32_t* done);
    // Writes all count bytes or fails.
    bool Write(const void* source, uint32_t count, uint32_t* done);
    // Moves the file position; *newPosition (may be null) gets it.
    bool Seek(int64_t distance, NvSeekOrigin origin, uint64_t* newPosition);
    bool Size(uint64_t* size);
    // The host path the file was opened under.
    const std::string& HostPath() const { return m_hostPath; }

private:
    // A file descriptor on Linux, a HANDLE on Windows.
#ifdef _WIN32
    using Handle = void*;
    static constexpr Handle kClosed = nullptr;
#else
    using Handle = int;
    static constexpr Handle kClosed = -1;
#endif
    Handle m_handle = kClosed;
    std::string m_hostPath;
};

struct NvFoundFile {
    std::string name;   // as stored in the folder
    bool isFolder = false;
    // A link: a symbolic link, on Windows also a junction. On Linux isFolder
    // tells what it points at (false when nothing); on Windows what the link
    // itself is (a folder link, even one that points nowhere).
    bool isLink = false;
    uint64_t size = 0;     // 0 for folders
};

// Copies src to dst. With failIfExists an existing dst makes the copy fail
// (80). The data goes to a temporary file beside dst that is renamed into
// place, so dst is either the old file or the complete new one, never a part;
// the copy keeps src's permission bits. src must be a regular file, and a
// read-only dst is not replaced (both fail with 5).
bool NvCopyFile(const std::string& src, const std::string& dst, bool failIfExists);
// Deletes a file (not a folder; not a read-only file). A link, to a file or
// a folder, is removed itself; what it points at stays.
bool NvDeleteFile(const std::string& winPath);
// Creates one folder; its parent must exist, and nothing may exist there yet.
bool NvCreateFolder(const std::string& winPath);
// Removes an empty folder.
bool NvRemoveFolder(const std::string& winPath);

// Lists the entries of a folder that match the pattern in the last component
// of pattern (for example "C:\NORVANE\*.TMP"; see NvMatchWildcard), sorted by
// name without regard to case. "." and ".." and names that could not be used
// as a single component are never listed. Returns false when the folder cannot
// be read; a folder with no matching entry gives true and an empty list.
bool NvFindFiles(const std::string& pattern, std::vector<NvFoundFile>* found);
// The order NvFindFiles gives: by name without regard to ASCII case, names
// that differ only in case by their bytes.
void NvSortFoundFiles(std::vector<NvFoundFile>* found);

bool NvGetFileAttributesReadOnly(const std::string& winPath, bool* readOnly);
// Sets or clears the read-only attribute, keeping every other permission bit.
bool NvSetReadOnly(const std::string& winPath, bool readOnly);

// Something of any kind exists at the path.
bool NvPathExists(const std::string& winPath);
// A file (not a folder) exists at the path.
bool NvFileExists(const std::string& winPath);
bool NvFolderExists(const std::string& winPath);

// The current folder as a host absolute path; the release tree lives there.
bool NvGetCurrentFolder(std::string* folder);
bool NvSetCurrentFolder(const std::string& winPath);
// The host path of this program's own file.
bool NvGetProgramPath(std::string* path);
