// Replies of the relay server: the whole input is what the relay sends before
// it ends its side, read by AwaitRelayReply over a local socket pair on a
// fake clock, so a reply that never gets to 32 bytes ends the 10 s wait at
// once.
//
// What must hold: 32 bytes or more give the challenge, the text before the
// first zero byte within the first 31, and leave every later byte in the
// socket for the gateway protocol; fewer give no challenge, after the whole
// wait, or after one pass when the user asked to stop.
// NV_FUZZ_DEPS: nv_remote
#include "platform/Clock.h"
#include "protocol/StatusSink.h"
#include "remote/RelayServer.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr size_t kMaxInput = 4096;  // well inside a socket pair's buffer

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class CStoppingSink : public CStatusSink {
public:
    bool CanContinue() override { return false; }
};

void Await(const uint8_t* data, size_t size, bool stop)
{
    int fd[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0)
        return;
    const ssize_t sent = size == 0 ? 0 : ::send(fd[1], data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    Check(sent == static_cast<ssize_t>(size));
    ::shutdown(fd[1], SHUT_WR);

    const uint32_t begin = 0xFFFFE000u;  // the 10 s limit across the counter's wrap
    CFakeClock clock(begin);
    CScopedClock scoped(&clock);
    CStatusSink goOn;
    CStoppingSink stopping;
    std::string challenge = "unset";
    const bool ok = AwaitRelayReply(fd[0], stop ? static_cast<CStatusSink*>(&stopping) : &goOn, &challenge);
    const uint32_t spent = clock.TickCount() - begin;
    int left = -1;
    Check(::ioctl(fd[0], FIONREAD, &left) == 0);
    ::close(fd[0]);
    ::close(fd[1]);

    if (size < static_cast<size_t>(kRelayReplySize)) {
        Check(!ok && challenge == "unset");
        Check(stop ? spent <= 100 : (spent >= kRelayReplyLimitMs && spent <= kRelayReplyLimitMs + 100));
        return;
    }
    // A reply that is there is taken even when the user asked to stop.
    Check(ok);
    Check(spent <= 100);
    Check(left == static_cast<int>(size) - kRelayReplySize);
    size_t text = 0;
    while (text < static_cast<size_t>(kRelayReplySize - 1) && data[text] != 0)
        ++text;
    Check(challenge.size() == text && challenge.compare(0, text, reinterpret_cast<const char*>(data), text) == 0);
    Check(challenge.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    Await(data, size, false);
    Await(data, size, true);
    return 0;
}
