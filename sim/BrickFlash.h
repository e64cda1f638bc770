// The simulated brick's flash: a file of kBrickFlashSize bytes in which every
// accepted flash block is written at its offset, so that a test can compare
// it with the image it sent. Bytes nobody wrote keep what was there before:
// the contents of --flash-initial, else what the file already held, else 0xFF
// (erased flash) -- so a test sees that the user and ID blocks stay untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kBrickFlashSize = 0x100000;

class CBrickFlash {
public:
    CBrickFlash() = default;
    ~CBrickFlash();
    CBrickFlash(const CBrickFlash&) = delete;
    CBrickFlash& operator=(const CBrickFlash&) = delete;

    // path empty: a temporary file, removed again by the destructor. An
    // existing file is kept and topped up with 0xFF to the flash size;
    // initialPath (if not empty) is copied over its start first.
    bool Open(const std::string& path, const std::string& initialPath, std::string* error);
    // False when the range leaves the flash or the write fails.
    bool Write(uint32_t offset, const uint8_t* data, size_t size);
    const std::string& Path() const { return m_path; }

private:
    bool Fill(uint64_t from, uint64_t to, uint8_t value);

    std::string m_path;
    bool m_temporary = false;
    int m_fd = -1;
};
