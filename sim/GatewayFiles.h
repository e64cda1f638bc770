// The files of a simulated system, as far as the update procedure can see
// them: for each name its size and 32-bit byte sum, never the content (an OS
// image would be megabytes; the utility only compares size and sum). Held by
// the simulator, not the connection, so an upload survives a reconnect and a
// reboot. Names are the utility's remote names, taken as opaque keys: nothing
// here touches the simulator's own file system.
//
//   14030, 14042 (name)               -> size, sum; size -1 for a missing file
//   14032, 14020 (name, length, length) -> answered; the next 14000 chunks
//                                        (int32 n, n bytes) carry the content,
//                                        exactly `length` bytes of it
//   14044 (image name, temporary name) -> the temporary file becomes the image
//   14034                              -> 8003 progress notices, no answer
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CNVMSG;

struct CFileFacts {
    int32_t size = 0;
    uint32_t sum = 0;
};

class CGatewayFiles {
public:
    bool Stat(const std::string& name, CFileFacts* facts) const;
    void Set(const std::string& name, const CFileFacts& facts) { m_files[name] = facts; }

    // Handles the file codes listed above. Returns false for any other code
    // (the caller answers it); otherwise *answer holds the bytes to send
    // (possibly none).
    bool Handle(CNVMSG& record, std::vector<uint8_t>* answer);

private:
    struct CUpload {
        std::string name;
        int64_t expected = -1;  // -1: no upload under way
        int64_t received = 0;
        uint32_t sum = 0;
    };
    void TakeChunk(CNVMSG& record);

    std::map<std::string, CFileFacts> m_files;
    CUpload m_upload;
};
