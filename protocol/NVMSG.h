// CNVMSG: one gateway message record.
//
// Wire image: 8-byte header (int16 sink number, int16 code, int32 payload
// length, little-endian) followed by the payload, a sequence of untagged
// fields (integers, padded raw bytes, length-prefixed padded strings).
// A record either owns its buffer (built here, or a Clone) or wraps a received
// image without copying; a wrapped record must not outlive that image.
//
// Strings inside the program are UTF-8; on the wire they are in the local
// 8-bit code page (Windows-1252, see CodePage.h). Readers never read outside
// the payload: a field that does not fit fails, leaves the cursor alone and
// sets the read-error latch.
#pragma once

#include <cstdint>
#include <string>

class CNVMSG {
public:
    static constexpr int kHeaderSize = 8;
    // A received header whose payload length is negative or larger than this
    // cannot be wrapped.
    static constexpr int32_t kMaxWrapPayload = 500000;
    static constexpr int16_t kAllSinks = 0x7FFF;

    // A new, owning record. capacityHint: payload bytes to allocate up front.
    CNVMSG(int16_t sinkNumber, int16_t code, int32_t capacityHint = 0);
    // Wraps a received wire image (header + payload) without copying. An
    // image whose length field is out of range gives an empty record with
    // sink number -1 and code -1.
    explicit CNVMSG(const uint8_t* wireImage);
    virtual ~CNVMSG();

    CNVMSG(const CNVMSG&) = delete;
    CNVMSG& operator=(const CNVMSG&) = delete;

    // A new owning record with the same header and payload bytes, cursor at
    // 0 so that it reads from the start; null without memory.
    CNVMSG* Clone() const;

    // Writers append at the cursor; false only when the buffer cannot grow.
    bool PutInt(int32_t value);
    bool PutString(const std::string& text);
    bool PutBytes(const void* data, int32_t count);
    // Appends count raw bytes (padded as PutBytes pads them) for the caller
    // to fill, and returns where they start: a file chunk is read straight
    // into its record. Null when the buffer cannot grow. The pointer is valid
    // until the record is written to again.
    uint8_t* PutSpace(int32_t count);

    // Readers; false when the field does not fit in what is left.
    bool GetByte(uint8_t* value);
    bool GetShort(int16_t* value);
    bool GetInt(int32_t* value);
    bool GetString(std::string* text);
    void Rewind() { m_cursor = 0; }

    int16_t GetSinkNumber() const { return m_sinkNumber; }
    void SetSinkNumber(int16_t sinkNumber);
    int16_t GetCode() const { return m_code; }
    int32_t GetPayloadLength() const { return m_payloadLength; }
    int32_t GetCursor() const { return m_cursor; }
    bool HasReadError() const { return m_readError; }
    // Bytes allocated for header + payload; 0 while the record wraps an image.
    int32_t GetCapacity() const { return m_capacity; }

    // Header + payload, with the header's length field brought up to date.
    // Never null: an empty wrapped record hands out its header fields.
    const uint8_t* GetWireImage();
    int32_t GetWireSize() const { return m_payloadLength + kHeaderSize; }
    const uint8_t* GetPayload() const;

    // Same code, same payload length, byte-identical payloads.
    bool IsSameRequest(const CNVMSG& other) const;

private:
    bool Reserve(int32_t neededPayload);
    void WriteHeader();
    bool Fits(int32_t bytes) const;

    int16_t m_sinkNumber;
    int16_t m_code;
    int32_t m_payloadLength;
    uint8_t* m_buffer;
    int32_t m_capacity;
    int32_t m_cursor;
    bool m_ownsBuffer;
    bool m_readError;
    uint8_t m_emptyImage[kHeaderSize];
};
