// Replies of the address server. Every input is judged by ReadAddressReply as
// received bytes, and, when asked, also goes through QueryAddressServer's
// receive loop over a local packet socket pair on a fake clock.
//
// Input layout: one control byte, one byte whose low 4 bits are the length
// of the system name, the name, then the reply. Control byte: bit 0 asks for
// the second address pair, bit 1 runs the receive loop, bit 2 lets the server
// end its side after the reply; bits 3-7 (v) cut the reply into packets: v 0
// sends one packet, otherwise packets of 2^((v-1) % 12) bytes.
//
// What must hold: a success only hands out text that was in the reply (no
// field holds "|" or CR LF, none comes from beyond the received bytes), a
// failure says why in one of its own lines, and the loop ends within its
// 30 s on the fake clock.
// NV_FUZZ_DEPS: nv_remote
#include "platform/Clock.h"
#include "protocol/StatusSink.h"
#include "remote/AddressServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kMaxInput = 6000;
const std::string kWaitingLine = "Waiting from response from Address Server...";

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class CRecordingSink : public CStatusSink {
public:
    void ShowStatus(std::string line) override { m_lines.push_back(std::move(line)); }
    std::vector<std::string> m_lines;
};

struct CReplyOutcome {
    bool ok = false;
    CAddressAnswer answer;
    std::vector<std::string> lines;
};

bool Holds(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Text handed out on success is a piece of one field of the reply.
void CheckField(std::string_view reply, const std::string& field)
{
    Check(Holds(reply, field));
    Check(field.find('|') == std::string::npos);
    Check(!Holds(field, "\r\n"));
}

// A failure is one of the reader's own lines; only a reply without "200 OK"
// is shown, and only its head, as text.
void CheckFailureLines(std::string_view held, const std::vector<std::string>& lines)
{
    Check(lines.size() == 1 || lines.size() == 2);
    if (lines.size() == 2) {
        Check(lines[0] == "Error, Returned:");
        Check(lines[1].size() <= 40 && held.substr(0, lines[1].size()) == lines[1]);
        Check(lines[1].find('\0') == std::string::npos);
        return;
    }
    Check(lines[0] == "Error: Cant find data" || lines[0] == "Public Port Closed");
}

void CheckSuccess(std::string_view reply, const std::string& name, const CReplyOutcome& outcome)
{
    Check(outcome.lines.empty());
    Check(Holds(reply, "200 OK"));
    Check(Holds(reply, name));
    CheckField(reply, outcome.answer.address);
    CheckField(reply, outcome.answer.port);
    CheckField(reply, outcome.answer.challenge);
}

void CheckOutcome(std::string_view reply, const std::string& name, const CReplyOutcome& outcome)
{
    if (outcome.ok) {
        CheckSuccess(reply, name, outcome);
        return;
    }
    CheckFailureLines(reply, outcome.lines);
    if (outcome.lines.size() == 2)
        Check(!Holds(reply, "200 OK"));
}

CReplyOutcome Judge(std::string_view reply, const std::string& name, NvAddressPair pair)
{
    CReplyOutcome outcome;
    CRecordingSink sink;
    outcome.answer.address = outcome.answer.port = outcome.answer.challenge = "unset";
    outcome.ok = ReadAddressReply(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(reply.size()), name,
                                  pair, &outcome.answer, &sink);
    outcome.lines = sink.m_lines;
    return outcome;
}

bool SameOutcome(const CReplyOutcome& a, const CReplyOutcome& b)
{
    if (a.ok != b.ok || a.lines != b.lines)
        return false;
    return !a.ok || (a.answer.address == b.answer.address && a.answer.port == b.answer.port &&
                     a.answer.challenge == b.answer.challenge);
}

// The judgement may look only at the counted bytes: the same reply followed
// by more text in the same buffer must be judged alike.
void CheckCountedBytesOnly(std::string_view reply, const std::string& name, NvAddressPair pair,
                           const CReplyOutcome& alone)
{
    std::string padded(reply);
    padded += "\r\n|" + name + "|200 OK\r\n\r\n";
    CReplyOutcome outcome;
    CRecordingSink sink;
    outcome.ok = ReadAddressReply(reinterpret_cast<const uint8_t*>(padded.data()), static_cast<int>(reply.size()),
                                  name, pair, &outcome.answer, &sink);
    outcome.lines = sink.m_lines;
    Check(SameOutcome(outcome, alone));
}

// What the loop must make of a reply sent as one packet: the loop reads at
// most 2000 bytes of it, then a blank line ends the wait, an ended
// connection is an error, and silence is the time-out line.
CReplyOutcome ExpectedForOnePacket(std::string_view reply, bool serverEnds, const std::string& name,
                                   NvAddressPair pair)
{
    const std::string_view held = reply.substr(0, std::min<size_t>(reply.size(), kAddressReplyBufferSize));
    if (Holds(held, "\r\n\r\n"))
        return Judge(held, name, pair);
    if (serverEnds) {
        CReplyOutcome failed;
        failed.lines = {held.size() >= static_cast<size_t>(kAddressReplyBufferSize) ? "Error: Overflow"
                                                                                       : "Error: while recv()"};
        return failed;
    }
    CReplyOutcome late = Judge(held, name, pair);
    late.lines.insert(late.lines.begin(), "TimeOut Got " + std::to_string(held.size()) + " Bytes");
    return late;
}

// Sends the reply in packets of `packet` bytes (0: one packet) until the
// socket is full, so what the product can read is a prefix of the reply.
void SendReply(int fd, std::string_view reply, size_t packet)
{
    if (packet == 0)
        packet = reply.size();
    for (size_t at = 0; at < reply.size(); at += packet) {
        const size_t length = std::min(packet, reply.size() - at);
        if (::send(fd, reply.data() + at, length, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(length))
            return;
    }
}

void RunLoop(std::string_view reply, const std::string& name, NvAddressPair pair, bool serverEnds, size_t packet)
{
    int fd[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fd) != 0)
        return;
    SendReply(fd[1], reply, packet);
    if (serverEnds)
        ::shutdown(fd[1], SHUT_WR);

    const uint32_t begin = 0xFFFFC000u;  // the 30 s limit across the counter's wrap
    CFakeClock clock(begin);
    clock.SetRealSliceMs(0);
    CScopedClock scoped(&clock);
    CRecordingSink sink;
    CReplyOutcome outcome;
    outcome.ok = QueryAddressServer(fd[0], name, pair, &outcome.answer.address, &outcome.answer.port,
                                    &outcome.answer.challenge, &sink);
    const uint32_t spent = clock.TickCount() - begin;
    ::close(fd[0]);
    ::close(fd[1]);

    // One more pass may start just before the limit.
    Check(spent <= kAddressReplyLimitMs + 100);
    Check(!sink.m_lines.empty() && sink.m_lines[0] == kWaitingLine);
    outcome.lines.assign(sink.m_lines.begin() + 1, sink.m_lines.end());
    if (packet == 0 || packet >= reply.size())
        Check(SameOutcome(outcome, ExpectedForOnePacket(reply, serverEnds, name, pair)));

    // Whatever the packets, what was held is a prefix of the reply.
    if (!outcome.lines.empty() && outcome.lines[0].rfind("TimeOut Got ", 0) == 0) {
        Check(std::strtoul(outcome.lines[0].c_str() + 12, nullptr, 10) <= kAddressReplyBufferSize);
        outcome.lines.erase(outcome.lines.begin());
    }
    if (outcome.ok)
        CheckSuccess(reply, name, outcome);
    else if (outcome.lines != std::vector<std::string>{"Error: Overflow"} &&
             outcome.lines != std::vector<std::string>{"Error: while recv()"})
        CheckFailureLines(reply, outcome.lines);
}

void Run(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kMaxInput)
        return;
    const uint8_t control = data[0];
    const size_t nameLength = std::min<size_t>(data[1] & 0x0F, size - 2);
    const std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
    const std::string_view reply(reinterpret_cast<const char*>(data + 2 + nameLength), size - 2 - nameLength);
    const NvAddressPair pair = (control & 1) ? NV_SECOND_PAIR : NV_FIRST_PAIR;

    const CReplyOutcome outcome = Judge(reply, name, pair);
    CheckOutcome(reply, name, outcome);
    CheckCountedBytesOnly(reply, name, pair, outcome);

    if (control & 2) {
        const unsigned v = control >> 3;
        const size_t packet = v == 0 ? 0 : size_t{1} << ((v - 1) % 12);
        RunLoop(reply, name, pair, (control & 4) != 0, packet);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The request's host line reads the settings: keep any user's file out.
    static const bool s_settings = ::setenv("NVUPDATE_CONFIG", "/dev/null", 1) == 0;
    (void)s_settings;
    Run(data, size);
    return 0;
}
