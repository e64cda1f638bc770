/*
 * Builds PNG files by hand from RGBA pixels. EncodePngRgba writes the signature and then an IHDR,
 * an IDAT and an IEND chunk through PutChunk, which frames each chunk with its big-endian length
 * and a CRC-32. The pixel rows, each led by filter byte 0, are wrapped in a zlib stream of
 * uncompressed stored blocks ending in an Adler-32, so no compressor is needed. ScaleIconNearest
 * resamples the icon to a square by picking one source pixel per target pixel, and its output is
 * meant to feed EncodePngRgba.
 */
#include "res/iconpng/PngImage.h"

#include "res/Template.h"

#include <algorithm>
#include <array>

namespace {

// Checksums bytes[from..end). PutChunk passes the offset of the chunk type, because the PNG chunk
// CRC covers the type and data but not the length field before them.
uint32_t Crc32(const std::string& bytes, size_t from)
{
    // The lookup table is built once, on the first call, by a static lambda.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i)
        crc = table[(crc ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Adler-32 of the uncompressed bytes, which the zlib stream carries after its last block.
uint32_t Adler32(const std::string& bytes)
{
    uint32_t a = 1;
    uint32_t b = 0;
    for (const char c : bytes) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void PutBigEndian32(std::string* out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutChunk(std::string* out, const char* type, const std::string& data)
{
    PutBigEndian32(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out->size();
    out->append(type, 4);
    out->append(data);
    PutBigEndian32(out, Crc32(*out, typeAt));
}

// A zlib stream of stored blocks (at most 65535 bytes each).
std::string StoredZlib(const std::string& raw)
{
    std::string z("\x78\x01", 2);
    size_t at = 0;
    // A do-while so that empty input still gets one block: a final block of length 0.
    do {
        const size_t len = std::min<size_t>(raw.size() - at, 65535);
        const bool last = at + len == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<char>(len & 0xFF));
        z.push_back(static_cast<char>(len >> 8));
        // Each stored block carries its length and then its ones' complement, both little-endian.
        z.push_back(static_cast<char>(~len & 0xFF));
        z.push_back(static_cast<char>((~len >> 8) & 0xFF));
        z.append(raw, at, len);
        at += len;
    } while (at < raw.size());
    PutBigEndian32(&z, Adler32(raw));
    return z;
}

}  // namespace

std::vector<uint8_t> ScaleIconNearest(const CIconImage& icon, int size)
{
    std::vector<uint8_t> out(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
    for (int y = 0; y < size; ++y) {
        // Integer division floors the source coordinate. For a 32-pixel-high icon at size 48, row
        // 47 reads source row 47*32/48 = 31, the last row, so the index never leaves the image.
        const int sy = y * icon.height / size;
        for (int x = 0; x < size; ++x) {
            const int sx = x * icon.width / size;
            const uint8_t* from = icon.rgba + (static_cast<size_t>(sy) * static_cast<size_t>(icon.width) + static_cast<size_t>(sx)) * 4;
            std::copy(from, from + 4, &out[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4]);
        }
    }
    return out;
}

std::string EncodePngRgba(int width, int height, const uint8_t* rgba)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);

    std::string header;
    PutBigEndian32(&header, static_cast<uint32_t>(width));
    PutBigEndian32(&header, static_cast<uint32_t>(height));
    header.append("\x08\x06\x00\x00\x00", 5);   // 8 bits, RGBA, deflate, adaptive filters, no interlace
    PutChunk(&png, "IHDR", header);

    // Each row starts with its filter type; 0 is none.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::string raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');
        raw.append(reinterpret_cast<const char*>(rgba) + static_cast<size_t>(y) * rowBytes, rowBytes);
    }
    PutChunk(&png, "IDAT", StoredZlib(raw));
    PutChunk(&png, "IEND", std::string());
    return png;
}
