/*
 * Serves the TCP discovery service. Collect lists the listening socket first and then one pollfd
 * per stream, in m_streams order. Handle relies on that same order to match revents back to
 * streams, so m_streams must not change between the two calls. Handle appends a newly accepted
 * stream only after its matching loop, and only Tick removes streams. Bytes read from a stream go
 * to ServeDiscoveryRecords, which cuts whole records off the front of the stream's input and
 * answers each one through AnswerLookup or an error record. Handle then queues those answers and
 * flushes them.
 */
#include "sim/DiscoveryServiceRole.h"

#include "common/CodePage.h"
#include "protocol/NVMSG.h"

#include <algorithm>

namespace {

constexpr int16_t kLookup = 18003;
constexpr int16_t kAnswer = 18004;
constexpr int16_t kError = 18000;
constexpr size_t kMaxStreams = 64;
// At most one whole record is held; the rest waits in the socket.
constexpr size_t kHeldMax = CNVMSG::kHeaderSize + kDiscoveryMaxPayload;
constexpr size_t kPendingMax = 65536;

void PutLe16(std::vector<uint8_t>* out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t>* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A string field: length, the 8-bit bytes, zero padding to a multiple of four
// counted from the field's text.
void PutText(std::vector<uint8_t>* out, const std::string& text)
{
    const std::string bytes = ToCodePage(text);
    PutLe32(out, static_cast<uint32_t>(bytes.size()));
    out->insert(out->end(), bytes.begin(), bytes.end());
    // The padding depends only on the text's length. Example: a 5-byte text gets (4 - 1) % 4 = 3
    // zero bytes, while an 8-byte text gets (4 - 0) % 4 = 0, so an exact multiple of four gets no
    // extra word.
    out->insert(out->end(), (4 - bytes.size() % 4) % 4, 0);
}

// The payload holds bytes and a 16-bit field that CNVMSG cannot write
// unpadded, so the record is put together here.
void PutRecord(std::vector<uint8_t>* out, int16_t sink, int16_t code, const std::vector<uint8_t>& payload)
{
    // Layout: 16-bit sink, 16-bit code, 32-bit payload length, all little-endian, then the payload
    // itself with nothing after it.
    PutLe16(out, static_cast<uint16_t>(sink));
    PutLe16(out, static_cast<uint16_t>(code));
    PutLe32(out, static_cast<uint32_t>(payload.size()));
    out->insert(out->end(), payload.begin(), payload.end());
}

void PutErrorRecord(std::vector<uint8_t>* out, int16_t sink, const std::string& text)
{
    std::vector<uint8_t> payload;
    PutText(&payload, text);
    PutRecord(out, sink, kError, payload);
}

void AnswerLookup(const CServicesSettings& settings, CNVMSG& record, std::vector<uint8_t>* out, CServiceLog* log)
{
    // The sink is taken before the strings are read, so every answer, the malformed one included,
    // goes back to the request's sink.
    const int16_t sink = record.GetSinkNumber();
    std::string name;
    std::string service;
    if (!record.GetString(&name) || !record.GetString(&service)) {
        log->Write("discovery malformed");
        PutErrorRecord(out, sink, "Malformed request");
        return;
    }
    log->Write("discovery " + name);
    // The error switch applies only to lookups whose strings could be read, and only after the
    // name is logged. Unreadable ones still get "Malformed request".
    if (!settings.discoveryError.empty()) {
        PutErrorRecord(out, sink, settings.discoveryError);
        return;
    }
    std::vector<uint8_t> payload;
    // The record's reader gave the name as text; it is compared as it came.
    const CServiceSystem* system = settings.FindByWireName(ToCodePage(name));
    if (system == nullptr) {
        // Not found: only the found byte 0 and the zero byte after it, with no address, port or
        // flags.
        payload = {0, 0};
    } else {
        payload = {1, 0};
        PutText(&payload, DottedText(system->publicAddress));
        PutLe16(&payload, system->publicPort);
        payload.push_back(system->publicOpen ? 1 : 0);
        payload.push_back(system->relayMode ? 1 : 0);
    }
    PutRecord(out, sink, kAnswer, payload);
}

} // namespace

bool ServeDiscoveryRecords(const CServicesSettings& settings, std::vector<uint8_t>* in, std::vector<uint8_t>* out,
                           CServiceLog* log)
{
    size_t used = 0;
    // The 32-bit little-endian payload length is read straight from header offset 4, so a bad
    // length is refused before CNVMSG ever sees the record.
    while (in->size() - used >= static_cast<size_t>(CNVMSG::kHeaderSize)) {
        const uint8_t* image = in->data() + used;
        const auto length = static_cast<int32_t>(static_cast<uint32_t>(image[4]) | (static_cast<uint32_t>(image[5]) << 8) |
                                                 (static_cast<uint32_t>(image[6]) << 16) |
                                                 (static_cast<uint32_t>(image[7]) << 24));
        // Example: a length field of FF FF FF FF reads as -1 and closes the connection, and so
        // does 4097. A length of 4096 waits until 4096 payload bytes plus the header are buffered.
        if (length < 0 || length > kDiscoveryMaxPayload)
            return false;
        const size_t total = static_cast<size_t>(length) + CNVMSG::kHeaderSize;
        // An incomplete record stays in *in together with everything after it. Only records
        // already answered are erased below, so the next call resumes at that record's header.
        if (in->size() - used < total)
            break;
        CNVMSG record(image);
        if (record.GetCode() == kLookup)
            AnswerLookup(settings, record, out, log);
        else
            PutErrorRecord(out, record.GetSinkNumber(),
                           "Unsupported request (" + std::to_string(record.GetCode()) + ")");
        used += total;
    }
    // On a false return *in is left untouched, while *out may already hold answers to earlier
    // records. Handle drops those answers when it closes the stream.
    in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

CDiscoveryServiceRole::~CDiscoveryServiceRole()
{
    // Every stream goes before the base closes the listening socket.
    m_streams.clear();
}

void CDiscoveryServiceRole::Collect(std::vector<pollfd>* fds)
{
    fds->push_back(pollfd{m_listen, POLLIN, 0});
    for (const auto& stream : m_streams)
    {
        // A peer that sends requests but reads no answers is not read from
        // until it does.
        const short events = static_cast<short>((stream->PendingOutput() < kPendingMax ? POLLIN : 0) |
                                                (stream->HasOutput() ? POLLOUT : 0));
        fds->push_back(pollfd{stream->Fd(), events, 0});
    }
}

void CDiscoveryServiceRole::Handle(const pollfd* fds, size_t count, uint32_t now)
{
    // fds[0] is the listening socket, so the entries from fds[1] on belong to the streams, in the
    // order Collect listed them.
    const size_t streams = std::min(count - 1, m_streams.size());
    for (size_t i = 0; i < streams; ++i) {
        CServiceStream& stream = *m_streams[i];
        const short revents = fds[1 + i].revents;
        // Pending output is flushed first. A POLLERR or a failed write closes the stream, and the
        // IsOpen test below then skips reading it.
        if (revents & (POLLOUT | POLLERR) && !stream.Flush(now))
            stream.Close();
        if (!stream.IsOpen() || !(revents & (POLLIN | POLLHUP)))
            continue;
        std::vector<uint8_t> out;
        // A read error or a record that ServeDiscoveryRecords refuses closes the stream. Answers
        // already built for earlier records in the same read are dropped with it.
        if (stream.Read(kHeldMax, now) < 0 || !ServeDiscoveryRecords(*m_settings, &stream.In(), &out, m_log)) {
            stream.Close();
            continue;
        }
        // Answers go out in the same pass. Whatever Flush cannot send stays queued, so Collect
        // asks for POLLOUT next time.
        stream.Queue(out.data(), out.size());
        if (!stream.Flush(now))
            stream.Close();
    }
    if (count > 0 && (fds[0].revents & POLLIN)) {
        const NvSocket s = AcceptService(m_listen);
        // Once 64 streams are held, a new connection is still accepted but closed at once, rather
        // than left waiting in the backlog.
        if (s != kNoSocket && m_streams.size() >= kMaxStreams)
            NvCloseSocket(s);
        else if (s != kNoSocket)
            m_streams.push_back(std::make_unique<CServiceStream>(s, now));
    }
}

void CDiscoveryServiceRole::Tick(uint32_t now)
{
    for (auto& stream : m_streams) {
        // The unsigned subtraction keeps the idle test right across a wrap of the millisecond
        // clock. Example: LastActive 0xFFFFFF00 and now 0x100 give 512 ms.
        if (stream->IsOpen() && now - stream->LastActive() >= kDiscoveryIdleMs)
            stream->Close();
    }
    // Streams closed here or in Handle are removed only at this point, which keeps Handle's index
    // matching valid between Collect and Handle.
    m_streams.erase(std::remove_if(m_streams.begin(), m_streams.end(),
                                   [](const std::unique_ptr<CServiceStream>& s) { return !s->IsOpen(); }),
                    m_streams.end());
}
