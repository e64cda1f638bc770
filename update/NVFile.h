// CNVFile: a release or target file, opened by its Windows-style path, with a
// small buffer for the buffered operations and the release-file checksum.
//
// The checksum is the plain 32-bit sum of every byte (each taken as 0..255),
// starting from 0 and wrapping: the value a system's gateway reports for its
// own copy of the file, so that unchanged files are not sent again. A zero is
// ambiguous (empty, unopenable or unreadable file); compare the length too.
//
// The copy steps read their chunks with the unbuffered Read; the 5000-byte
// buffer serves only ReadBuffered and WriteBuffered. As with a handle opened
// for one kind of access, the reads need read mode and the writes a write
// mode. Results are 1 for success and 0 for failure; after a failure
// NvLastFileError() tells why.
#pragma once

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Open modes.
enum : int {
    NVFILE_CLOSED = 0,   // never opened (or the last Open failed)
    NVFILE_READ = 1,     // read; the file must exist
    NVFILE_WRITE = 2,    // write; create the file or truncate it
    NVFILE_APPEND = 3,   // write; open or create, then continue at the end
};

// Share modes: 0 is exclusive; 1 lets other readers that ask for 1 in and
// keeps exclusive openers out; any other value holds nobody off. Release
// files are read with 1: nobody writes them, and updates side by side read
// one release at the same time.
enum : int {
    NVFILE_SHARE_NONE = 0,
    NVFILE_SHARE_READ = 1,
};

// Adds every byte (0..255) to sum, wrapping at 32 bits: the checksum's step.
uint32_t AddToByteSum(uint32_t sum, const uint8_t* bytes, size_t count);

class CNVFile {
public:
    explicit CNVFile(const std::string& path);
    // Flushes and closes an open file.
    virtual ~CNVFile();
    CNVFile(const CNVFile&) = delete;
    CNVFile& operator=(const CNVFile&) = delete;

    // The file's size (low 32 bits). A closed file is opened for reading just
    // for this and closed again; 0 when it cannot be opened.
    virtual uint32_t GetLength();
    // The whole size, for a caller that must see sizes the 32-bit lengths of
    // the wire cannot carry. Opens and closes a closed file as GetLength
    // does; false (size 0) when it cannot be opened or measured.
    bool GetFullLength(uint64_t* size);
    // Closes an open file first. Any mode but 1, 2 or 3 fails and leaves the
    // file closed.
    virtual int Open(int mode, int shareMode);
    // Exactly count bytes through the buffer.
    virtual int ReadBuffered(void* destination, uint32_t count);
    virtual int IsOpen();
    // Keeps small writes in the buffer; a write that would fill it flushes.
    virtual int WriteBuffered(const void* source, uint32_t count);

    // Flushes pending writes and closes; the mode is kept. Never fails.
    void Close();
    // Moves the file position: the new position; 0 when not open, and
    // kSeekFailed when the platform refuses the move (e.g. before the start).
    uint32_t Seek(int32_t distance, NvSeekOrigin origin);
    // The position as the caller sees it, the buffer taken into account.
    uint32_t GetPosition();
    // Exactly count bytes, unbuffered apart from what the buffer still holds;
    // fewer bytes left in the file than count is a failure.
    int Read(void* destination, uint32_t count);
    // Writes pending bytes (write modes) or drops loaded ones (read mode).
    int Flush();
    // Opens for reading if closed; leaves the file open at position 0.
    uint32_t GetChecksum();
    // The same over the first length bytes of the open file, for a caller
    // that has just measured it: the size is not asked for a second time.
    // 0 when the file is not open or has fewer bytes.
    uint32_t GetChecksum(uint32_t length);

    const std::string& GetPath() const { return m_path; }
    int GetMode() const { return m_mode; }

    static constexpr int32_t kBufferSize = 5000;
    static constexpr uint32_t kSeekFailed = 0xFFFFFFFFu;

private:
    // Moves the file pointer back to the start that GetChecksum left
    // pending; false when the platform refuses.
    bool CatchUpRewind();

    std::string m_path;
    CHostFile m_handle;
    std::unique_ptr<uint8_t[]> m_buffer;
    int32_t m_capacity = kBufferSize;
    int32_t m_fill = 0;
    int32_t m_pos = 0;
    int32_t m_mode = NVFILE_CLOSED;
    // The caller's position is 0 with nothing buffered (just opened for
    // reading, or checksummed): the checksum need not seek first.
    bool m_atStart = false;
    // After a checksum the caller is at 0 but the file pointer is still at the
    // end; the next call that reads or moves puts it back. An unchanged file
    // is closed right after its checksum, and so costs no seek at all.
    bool m_rewindPending = false;
};
