// One file transfer into the store. The bytes go to a dot-named partial file
// beside the target as they arrive (never into memory), and only when the
// announced length is complete is the partial file renamed over the target.
// Until then the target keeps its previous content; an upload that ends any
// other way (a cut connection, a reboot, a new transfer) removes its partial
// file, also when the object is destroyed.
#pragma once

#include <cstdint>
#include <string>

class CUpload {
public:
    CUpload() = default;
    ~CUpload() { Abandon(); }
    CUpload(const CUpload&) = delete;
    CUpload& operator=(const CUpload&) = delete;

    // Starts a transfer of length bytes into hostTarget (abandoning one that
    // is open). A length of 0 completes at once. False when the partial file
    // cannot be made.
    bool Begin(const std::string& hostTarget, int64_t length);
    // Writes what of size bytes still belongs to the file; bytes beyond the
    // announced length are dropped. Returns the number taken. A failed write
    // abandons the transfer.
    int64_t Take(const uint8_t* bytes, int64_t size);
    bool IsOpen() const { return m_fd >= 0; }
    int64_t Received() const { return m_received; }
    int64_t Length() const { return m_length; }
    // Removes the partial file; the target stays as it was.
    void Abandon();

private:
    bool Complete();

    int m_fd = -1;
    std::string m_partial;
    std::string m_target;
    int64_t m_length = 0;
    int64_t m_received = 0;
    uint32_t m_sum = 0;  // byte sum of what was written
};
