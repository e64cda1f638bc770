// Fuzzes the message record and the text parsers that take outside input.
//
// Input layout: the first kScriptSize bytes (or fewer) are a script, one
// operation per byte; everything after them is the record payload and also
// the text for the parsers. A received image is always allocated with
// exactly header + payload bytes, so a read past the payload is an ASan
// report, not a silent read of the next field.
#include "common/CodePage.h"
#include "common/DiscoveryWire.h"
#include "common/DottedAddress.h"
#include "common/LeadingNumber.h"
#include "common/VersionNumber.h"
#include "protocol/NVMSG.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kScriptSize = 16;

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void CheckConsistent(CNVMSG& msg)
{
    Check(msg.GetCursor() >= 0 && msg.GetCursor() <= msg.GetPayloadLength());
    Check(msg.GetWireSize() == msg.GetPayloadLength() + CNVMSG::kHeaderSize);
    const uint8_t* image = msg.GetWireImage();
    Check(image != nullptr);
    int32_t length = 0;
    std::memcpy(&length, image + 4, 4);  // little-endian host
    Check(length == msg.GetPayloadLength());
}

// Runs the script against a record; every operation must keep it consistent.
void RunScript(CNVMSG& msg, const uint8_t* script, size_t scriptSize)
{
    for (size_t i = 0; i < scriptSize; ++i) {
        const uint8_t op = script[i];
        const int32_t before = msg.GetCursor();
        bool ok = true;
        switch (op % 10) {
        case 0: {
            uint8_t value = 0;
            ok = msg.GetByte(&value);
            break;
        }
        case 1: {
            int16_t value = 0;
            ok = msg.GetShort(&value);
            break;
        }
        case 2: {
            int32_t value = 0;
            ok = msg.GetInt(&value);
            break;
        }
        case 3: {
            std::string text;
            ok = msg.GetString(&text);
            break;
        }
        case 4:
            msg.Rewind();
            break;
        case 5: {
            std::unique_ptr<CNVMSG> copy(msg.Clone());
            Check(copy != nullptr && copy->IsSameRequest(msg));
            CheckConsistent(*copy);
            break;
        }
        case 6:
            ok = msg.PutInt(op);
            break;
        case 7:
            ok = msg.PutString(std::string(op / 10, 'x'));
            break;
        case 8:
            ok = msg.PutBytes(script, static_cast<int32_t>(scriptSize));
            break;
        default:
            msg.SetSinkNumber(static_cast<int16_t>(op * 257));
            break;
        }
        if (!ok) {
            Check(msg.GetCursor() == before);
        }
        CheckConsistent(msg);
    }
}

void FuzzWrappedPayload(const uint8_t* script, size_t scriptSize, const uint8_t* payload, size_t payloadSize)
{
    if (payloadSize > static_cast<size_t>(CNVMSG::kMaxWrapPayload)) {
        return;
    }
    const size_t total = CNVMSG::kHeaderSize + payloadSize;
    const std::unique_ptr<uint8_t[]> image(new uint8_t[total]);
    const uint8_t header[8] = {scriptSize > 0 ? script[0] : uint8_t{0}, 0, 0x0F, 0,
                               static_cast<uint8_t>(payloadSize & 0xFF),
                               static_cast<uint8_t>((payloadSize >> 8) & 0xFF),
                               static_cast<uint8_t>((payloadSize >> 16) & 0xFF), 0};
    std::memcpy(image.get(), header, sizeof header);
    if (payloadSize > 0) {
        std::memcpy(image.get() + CNVMSG::kHeaderSize, payload, payloadSize);
    }
    CNVMSG msg(image.get());
    Check(msg.GetPayloadLength() == static_cast<int32_t>(payloadSize));
    RunScript(msg, script, scriptSize);
}

// The raw input as a received image, provided its length field is one the
// socket layer could have framed; out-of-range lengths must give the empty
// record without touching anything past the header.
void FuzzRawImage(const uint8_t* data, size_t size, const uint8_t* script, size_t scriptSize)
{
    if (size < static_cast<size_t>(CNVMSG::kHeaderSize)) {
        return;
    }
    int32_t length = 0;
    std::memcpy(&length, data + 4, 4);
    const bool inRange = length >= 0 && length <= CNVMSG::kMaxWrapPayload;
    if (inRange && static_cast<size_t>(length) > size - CNVMSG::kHeaderSize) {
        return;
    }
    const size_t total = CNVMSG::kHeaderSize + (inRange ? static_cast<size_t>(length) : 0);
    const std::unique_ptr<uint8_t[]> image(new uint8_t[total]);
    std::memcpy(image.get(), data, total);
    CNVMSG msg(image.get());
    if (!inRange) {
        Check(msg.GetSinkNumber() == -1 && msg.GetCode() == -1 && msg.GetPayloadLength() == 0);
    }
    RunScript(msg, script, scriptSize);
}

void FuzzWriteRead(const std::string& text)
{
    CNVMSG msg(1, 27);
    Check(msg.PutString(text) && msg.PutInt(348) &&
          msg.PutBytes(text.data(), static_cast<int32_t>(text.size())));
    Check(msg.GetPayloadLength() % 4 == 0);
    msg.Rewind();
    std::string back;
    int32_t value = 0;
    Check(msg.GetString(&back) && back == FromCodePage(ToCodePage(text)));
    Check(msg.GetInt(&value) && value == 348);
}

void FuzzParsers(const std::string& text)
{
    uint8_t octets[4];
    int port = 0;
    const std::string key = text.substr(0, text.size() % 5);
    ParseDottedAddress(text, "", octets, nullptr);
    ParseDottedAddress(text, "", octets, &port);
    ParseDottedAddress(text, key, octets, nullptr);
    ParseDottedAddress(text, key, octets, &port);
    LooksLikeAddressWithPort(text);
    VersionToNumber(text);
    LeadingNumber(text);
    const std::string wire = ToCodePage(text);
    Check(ToCodePage(FromCodePage(wire)) == wire);
    Utf16LeToCodePageText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    DiscoveryReply reply;
    if (ParseDiscoveryReply(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), &reply)) {
        uint8_t rebuilt[kDiscoveryReplySize];
        BuildDiscoveryReply(reply, rebuilt);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t scriptSize = size < kScriptSize ? size : kScriptSize;
    const uint8_t* payload = data + scriptSize;
    const size_t payloadSize = size - scriptSize;
    FuzzWrappedPayload(data, scriptSize, payload, payloadSize);
    FuzzRawImage(data, size, data, scriptSize);
    const std::string text(reinterpret_cast<const char*>(payload), payloadSize);
    FuzzWriteRead(text);
    FuzzParsers(text);
    return 0;
}
