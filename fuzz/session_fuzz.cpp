// Fuzzes the receiving side of the gateway session: arbitrary bytes from the
// gateway, cut into arbitrary segments, go through the socket's framing, the
// session's dispatch (general polls) and a query's wait and answer reading.
//
// Input layout: a sequence of steps, each one control byte and then a
// segment. Control byte: low 6 bits + 1 = segment length (taken from what
// follows, fewer at the end); bits 6-7 pick what the program does after the
// segment is written: 0 and 1 general polls, 2 a query (sink number 3), 3 a
// poll for the step sink's number only (sink number 2). The far end is one
// side of a local stream pair; the fake clock never waits for real, so every
// run is bounded and fast. The harness never reconnects: no address is
// stored.
//
// A record for the step sink with code 8003 makes the step ask a question of
// its own (sink number 4) from inside its delivery, and code 8005 makes it
// run general polls there, while the record that brought it there still sits
// in place in the socket's buffer: the nested receiving, holding back and
// removing must leave that record's bytes alone.
#include "platform/Clock.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads every field it can, as the update steps and the main dialog do.
void ReadAllFields(CNVMSG& record)
{
    record.Rewind();
    std::string text;
    int32_t value = 0;
    for (int i = 0; i < 64; ++i) {
        const bool gotString = record.GetString(&text);
        const bool gotInt = record.GetInt(&value);
        if (!gotString && !gotInt)
            break;
    }
    Check(record.GetCursor() >= 0 && record.GetCursor() <= record.GetPayloadLength());
}

constexpr int16_t kAskInsideCode = 8003;
constexpr int16_t kPumpInsideCode = 8005;

void AskFileCheck(CNVQuery& query)
{
    CNVMSG request(0, 14030);
    request.PutString("\\FILE.DAT");
    CNVMSG* answer = nullptr;
    if (query.Ask(&answer, request)) {
        Check(answer != nullptr && answer->GetCode() == 14031);
        ReadAllFields(*answer);
    }
}

class CReadingSink : public CSocketSink {
public:
    CNVQuery* nestedQuery = nullptr;

    void OnMessage(CNVMSG& record) override
    {
        ReadAllFields(record);
        const int16_t code = record.GetCode();
        if (m_depth > 0 || !g_pServer || (code != kAskInsideCode && code != kPumpInsideCode))
            return;
        const uint8_t* image = record.GetWireImage();
        const std::vector<uint8_t> before(image, image + record.GetWireSize());
        const uint32_t serial = g_pServer->GetSocket()->GetConnectionSerial();
        ++m_depth;
        if (code == kAskInsideCode && nestedQuery) {
            AskFileCheck(*nestedQuery);
        } else {
            for (int i = 0; i < 4 && g_pServer->PumpMessages(0) == NV_POLL_HANDLED; ++i) {
            }
        }
        --m_depth;
        // Without a lost connection nothing may have moved or overwritten the
        // record that is still being delivered.
        if (g_pServer->GetSocket()->GetConnectionSerial() == serial) {
            image = record.GetWireImage();
            Check(std::equal(before.begin(), before.end(), image));
        }
        ReadAllFields(record);
    }

private:
    int m_depth = 0;
};

void DrainPeer(int fd)
{
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

void Run(const uint8_t* data, size_t size)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    CFakeClock clock(100000);
    clock.SetRealSliceMs(0);
    CScopedClock scoped(&clock);
    {
        CNVServer server;
        g_pServer = &server;
        server.GetSocket()->AttachSocket(pair[0]);
        CReadingSink step;  // sink number 2
        server.RegisterSink(&step);
        CNVQuery query;  // sink number 3
        query.SetTimeout(200);
        CNVQuery nested;  // sink number 4
        nested.SetTimeout(200);
        step.nestedQuery = &nested;

        size_t at = 0;
        while (at < size) {
            const uint8_t control = data[at++];
            size_t length = (control & 0x3F) + 1u;
            if (length > size - at)
                length = size - at;
            if (length > 0 && server.IsConnected())
                ::send(pair[1], data + at, length, MSG_DONTWAIT | MSG_NOSIGNAL);
            at += length;

            switch (control >> 6) {
            case 2:
                AskFileCheck(query);
                break;
            case 3:
                for (int i = 0; i < 8 && server.Poll(nullptr, step.GetSinkNumber(), 0) == NV_POLL_HANDLED; ++i) {
                }
                break;
            default:
                for (int i = 0; i < 8 && server.PumpMessages(0) == NV_POLL_HANDLED; ++i) {
                }
                break;
            }
            DrainPeer(pair[1]);
        }
        // The gateway goes away: the session must notice, bounded.
        ::close(pair[1]);
        pair[1] = -1;
        // Each general poll hands out one held-back or buffered record, and
        // there cannot be more records than input bytes.
        int r = NV_POLL_HANDLED;
        for (size_t i = 0; i < 2 * size + 64 && r == NV_POLL_HANDLED; ++i)
            r = server.PumpMessages(0);
        Check(r != NV_POLL_HANDLED);
        Check(!server.IsConnected());
    }
    Check(g_pServer == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run(data, size);
    return 0;
}
