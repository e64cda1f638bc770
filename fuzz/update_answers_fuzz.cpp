// Fuzzes what the update steps read from the gateway: the size-and-sum
// answers of the file and image checks (14031, 14043), the begin-transfer and
// folder answers, and the history progress notices (8003) of the board step.
//
// Input layout: the first byte picks the step, the rest is the gateway's byte
// stream, written to the far end of a local stream pair before the step runs;
// then the far end closes, so every step ends by losing the session at the
// latest. On the fake clock nothing waits for real. Sink numbers in a fresh
// session: the step is 2, the queries it makes take 3, 4, ...
//
//   0: a file copy to a gateway PC (check, begin, chunks) of a 3000-byte file
//   1: the same to a board (no check, 1000-byte chunks)
//   2: the OS image step (image check, folder check, begin, chunks, move)
//   3: the history-file step, fed progress notices
//
// NV_FUZZ_DEPS: nv_update nv_ui nv_res
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/UpdateHost.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class CQuietHost : public CUpdateHost {
public:
    explicit CQuietHost(uint8_t type) : m_entry("FUZZ", 0x0100007F, 1, type, 12) {}
    void AddLine(const std::string& text) override { m_lines += text.size() + 1; }
    void AppendToLastLine(const std::string& text) override { m_lines += text.size(); }
    void UpdateTotalProgress() override {}
    void SetItemProgress(uint32_t done, uint32_t total) override
    {
        const int percent = ItemProgressPercent(done, total);
        Check(percent >= 0 && percent <= 100);
    }
    const CSystemEntry& GetSystemEntry() const override { return m_entry; }
    bool ShutdownWhenDone() const override { return false; }

private:
    CSystemEntry m_entry;
    size_t m_lines = 0;
};

// A release tree with one 3000-byte file and an OS image, made once.
const std::string& ReleaseRoot()
{
    static const std::string root = [] {
        char pattern[] = "/tmp/nvfuzz-release.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        const std::string path = made ? made : "/tmp";
        std::string data(3000, '\0');
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7);
        std::ofstream(path + "/DATA.BIN", std::ios::binary) << data;
        ::mkdir((path + "/OS").c_str(), 0755);
        ::mkdir((path + "/OS/X86C").c_str(), 0755);
        std::ofstream(path + "/OS/X86C/NK.BIN", std::ios::binary) << data;
        // The path outlives every static string: it is removed at exit.
        static char removeAtExit[64];
        path.copy(removeAtExit, sizeof removeAtExit - 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return path;
    }();
    return root;
}

void RunStep(uint8_t choice)
{
    switch (choice % 4) {
    case 0:
    case 1: {
        CQuietHost host(choice % 4 == 0 ? kTypeWinCeX86 : kTypePassthrough);
        CCopyFile step(ReleaseRoot(), "", "DATA.BIN", "DATA.BIN");
        step.TransferOnce(host);
        Check(step.GetDoneSize() <= step.GetTotalSize());
        break;
    }
    case 2: {
        CQuietHost host(kTypeWinCeX86);
        CCopyNKProc step(ReleaseRoot(), 12);
        step.TransferOnce(host);
        Check(step.GetDoneSize() <= step.GetTotalSize());
        break;
    }
    default: {
        CQuietHost host(kTypePassthrough);
        CInitBrickFiles step;
        step.Execute(host);
        Check(step.IsFinished());
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 60000)
        return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    // Room for the whole stream one way and the 3000-byte file the other.
    const int room = 256 * 1024;
    ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    CFakeClock clock(100000);
    clock.SetRealSliceMs(0);
    CScopedClock scoped(&clock);
    {
        CNVServer server;
        g_pServer = &server;
        server.GetSocket()->AttachSocket(pair[0]);
        if (size > 1)
            Check(::send(pair[1], data + 1, size - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(size - 1));
        ::shutdown(pair[1], SHUT_WR);
        RunStep(data[0]);
        ::close(pair[1]);
    }
    Check(g_pServer == nullptr);
    return 0;
}
