// The disk of a simulated system: a host folder (its installation folder)
// under which the gateway's file requests are carried out for real.
//
// Names arrive as Windows paths relative to the installation folder, with or
// without a leading backslash ("FONTS\ARIAL.TTF", "\NVCONFIG.EXE",
// "\Hard Disk2\NK.BIN"). MapStorePath turns them into host paths under the
// root: "\" and "/" separate, empty components are dropped, names match
// existing entries without regard to ASCII case and new names are made as
// given. A name with a "." or ".." component, a drive colon or a NUL byte is
// refused, so no request reaches anything outside the root.
//
// The store is shared by every connection of the simulator's life, so what
// one connection uploaded is there after a reconnect or a reboot.
#pragma once

#include "platform/WinPath.h"

#include <cstdint>
#include <string>

struct CFileFacts {
    int64_t size = 0;
    uint32_t sum = 0;  // the 32-bit sum of all bytes
};

// Whether a name is refused whatever the store holds ("..", ".", "C:", NUL).
bool IsRefusedStorePath(const std::string& winPath);
// Maps winPath under the host folder root by the rules above. False when the
// name is refused or cannot be resolved for purpose.
bool MapStorePath(const std::string& root, const std::string& winPath, NvResolveFor purpose,
                  std::string* hostPath);

// Size and byte sum of a host file, read in blocks (an OS image is never held
// in memory). False when it is not a readable regular file.
bool MeasureFile(const std::string& hostPath, CFileFacts* facts);
// Remembers the byte sum of a file just written in full, so that the next
// question about it is answered without reading it again. The sum counts
// only while the file keeps its inode, size and modification time.
void RememberFileSum(const std::string& hostPath, uint32_t sum);

class CFileStore {
public:
    CFileStore() = default;
    ~CFileStore();
    CFileStore(const CFileStore&) = delete;
    CFileStore& operator=(const CFileStore&) = delete;

    // Uses root (made if it does not exist; its parent must). With an empty
    // root a fresh temporary folder is made and removed again with the store.
    bool Open(const std::string& root, std::string* error);
    bool IsOpen() const { return !m_root.empty(); }
    const std::string& Root() const { return m_root; }

    bool Map(const std::string& winPath, NvResolveFor purpose, std::string* hostPath) const;
    // Facts of the regular file at winPath; false when there is none.
    bool Stat(const std::string& winPath, CFileFacts* facts) const;
    // Makes the folder at winPath if it is missing (one level: its parent
    // must exist). True when the folder exists afterwards.
    bool EnsureFolder(const std::string& winPath) const;
    // Host path of a file to be (re)written at winPath: its folder exists and
    // nothing but a regular file is there yet.
    bool MapFileTarget(const std::string& winPath, std::string* hostPath) const;
    // Renames the regular file at fromWinPath over toWinPath.
    bool MoveOver(const std::string& fromWinPath, const std::string& toWinPath) const;
    // Writes a file of size bytes, each of them fill (a test's preset).
    bool WriteFilled(const std::string& winPath, uint64_t size, uint8_t fill) const;

private:
    std::string m_root;
    bool m_ownsRoot = false;
};
