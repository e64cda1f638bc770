// The gateway connection manager against a scripted gateway (and relay) on
// 127.0.0.1. The scripts run on a thread of their own with real-time
// watchdogs; the manager runs on the fake clock, whose socket waits look for
// a few real milliseconds before the fake time jumps.
#include "RemotePeers.h"

#include "platform/Clock.h"
#include "platform/Settings.h"
#include "protocol/LoginResponse.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/NVSocket.h"
#include "remote/ConnectionGatewayMgr.h"
#include "remote/RelayServer.h"
#include "session/SessionPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using remotetest::CConfigFolder;
using sessiontest::Bytes;
using sessiontest::CLineSink;
using sessiontest::CListeningPeer;
using sessiontest::Image;
using sessiontest::StringAnswer;

// 21 bytes the client sends before any record; PlayGateway checks them, and scripts that don't
// care just read that many bytes.
const std::string kGreeting = "CONNECTSERVERHOST\r\n\r\n";

// A peer that runs its script on a thread once it is started.
class CScriptedPeer {
public:
    // Joining in the destructor body runs before the members are destroyed, so the script thread
    // never outlives the listening peer it works on.
    ~CScriptedPeer() { Join(); }
    uint16_t Port() const { return m_peer.Port(); }
    CListeningPeer& Peer() { return m_peer; }
    // Join must come between two Runs: assigning to a std::thread that is still joinable calls
    // std::terminate.
    void Run(std::function<void(CListeningPeer&)> script)
    {
        m_thread = std::thread([this, script] { script(m_peer); });
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    CListeningPeer m_peer;
    std::thread m_thread;
};

// Reads one record and checks its code; the record's image goes to *image.
bool Expect(CListeningPeer& p, int16_t code, Bytes* image = nullptr)
{
    // A missing record is a test failure of its own; the return value lets a script stop at the
    // first record that is absent or has the wrong code.
    Bytes got;
    if (!p.ReadRecord(&got)) {
        ADD_FAILURE() << "no record " << code;
        return false;
    }
    CNVMSG record(got.data());
    EXPECT_EQ(record.GetCode(), code);
    if (image)
        *image = got;
    return record.GetCode() == code;
}

Bytes VersionAnswer(int16_t sink, const std::string& text, int32_t number)
{
    CNVMSG r(sink, 8121);
    r.PutString(text);
    r.PutInt(number);
    return Image(r);
}

// What a gateway answers, step by step; loginAnswers go out in order after
// the login record.
struct GatewayScript {
    // Sent in the code-15 answer; the login record's response is computed from it and the
    // password, as the direct-way test rebuilds.
    std::string challenge = "0123456789ABCDEF";
    // One answer with code 28, the accepted login; a list ending in any other code, or an empty
    // one, stops the script after the login.
    std::vector<Bytes> loginAnswers = {Image(0, 28)};
    Bytes versionAnswer = VersionAnswer(0, "5.2.737.0", 77);
    // When set, receives the whole login record image for byte-wise comparison.
    Bytes* loginSeen = nullptr;
};

// Plays the gateway on an accepted connection: the greeting, 14 -> 15,
// 27 -> the scripted answers, 8120 -> the version.
void PlayGateway(CListeningPeer& p, const GatewayScript& s)
{
    const Bytes greeting = p.Read(kGreeting.size());
    EXPECT_EQ(std::string(greeting.begin(), greeting.end()), kGreeting);
    // The 14 -> 15 exchange; the script stops if 14 doesn't come or the challenge can't be
    // written.
    if (!Expect(p, 14) || !p.Write(StringAnswer(0, 15, s.challenge)))
        return;
    Bytes login;
    if (!Expect(p, 27, &login))
        return;
    if (s.loginSeen)
        *s.loginSeen = login;
    // All answers go out before the version query is awaited, so unrelated codes can come ahead of
    // the final 28.
    for (const Bytes& answer : s.loginAnswers)
        p.Write(answer);
    // Only an accepted login is followed by the version query.
    const bool accepted = !s.loginAnswers.empty() && CNVMSG(s.loginAnswers.back().data()).GetCode() == 28;
    if (accepted && Expect(p, 8120))
        p.Write(s.versionAnswer);
}

class GatewayMgrTest : public testing::Test {
protected:
    // Each test starts with the relay pointed at an unresolvable host and no RelayPort; relay
    // tests set their own.
    void SetUp() override
    {
        m_clock.SetRealSliceMs(5);
        ASSERT_FALSE(m_config.Folder().empty());
        SetRelay("nowhere.invalid", 0);
    }
    void TearDown() override
    {
        // Closes any manager a test left, since a second Connect without dispose fails; with no
        // manager this does nothing, as the last test shows.
        DisposeGatewayMgr(true);
    }
    // The relay's host and port (0: the setting left out).
    void SetRelay(const std::string& host, uint16_t port)
    {
        std::string ini = "[Servers]\nServiceHost=" + host + "\n";
        if (port != 0)
            ini += "RelayPort=" + std::to_string(port) + "\n";
        m_config.WriteIni(ini);
    }
    bool Connect(uint16_t port, bool relay = false, const std::string& name = "Villa")
    {
        return ConnectGateway(name, "pw", "127.0.0.1", port, relay, 3, &m_sink);
    }
    std::string Direct(uint16_t port) const { return "Connecting to System at 127.0.0.1:" + std::to_string(port) + "..."; }

    // 65,536 ms before the 32-bit tick count wraps, so elapsed times rely on unsigned subtraction:
    // from 0xFFFF0000 to 0x00000010 is 65,552 ms.
    CFakeClock m_clock{0xFFFF0000u};   // the waits across the counter's wrap
    CScopedClock m_clockScope{&m_clock};
    CLineSink m_sink;
    CConfigFolder m_config{"nvgwmgr"};
};

// The lines shared by every successful way after its own connect line.
const std::vector<std::string> kAfterConnect = {"Connected to System, logging in...", "Connection to System OK.",
                                                "Getting Version Information...",
                                                "Remote System Version is: 5.2.737.0."};

TEST_F(GatewayMgrTest, DirectWayLogsInWithTheTypedNameAndReadsTheVersion)
{
    CScriptedPeer gateway;
    Bytes login;
    GatewayScript script;
    script.loginSeen = &login;
    gateway.Run([&](CListeningPeer& p) {
        if (p.Accept())
            PlayGateway(p, script);
    });
    // The script ends after writing the version answer, so Join returns once the manager has read
    // it.
    ASSERT_TRUE(Connect(gateway.Port()));
    gateway.Join();

    std::vector<std::string> expected = {Direct(gateway.Port())};
    expected.insert(expected.end(), kAfterConnect.begin(), kAfterConnect.end());
    EXPECT_EQ(m_sink.lines, expected);
    ASSERT_NE(GetGatewayMgr(), nullptr);
    EXPECT_EQ(GetGatewayMgr()->GetVersionText(), "5.2.737.0");
    EXPECT_EQ(GetGatewayMgr()->GetVersionNumber(), 77);

    // 348, client type, the typed name, 16, the response, 2.
    uint8_t response[kLoginResponseSize];
    ASSERT_TRUE(MakeLoginResponse("pw", script.challenge, response));
    // Rebuilt field by field in the order the comment above gives and compared byte for byte with
    // what the gateway received.
    CNVMSG want(0, 27);
    want.PutInt(348);
    want.PutInt(3);
    want.PutString("Villa");
    want.PutInt(16);
    want.PutBytes(response, kLoginResponseSize);
    want.PutInt(2);
    EXPECT_EQ(login, Image(want));
}

TEST_F(GatewayMgrTest, DisposeLeavesTheConnectionToTheSessionOrClosesIt)
{
    // Runs once handing the connection to a session and once closing it; each pass uses a fresh
    // gateway.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "hand over");
        CScriptedPeer gateway;
        gateway.Run([](CListeningPeer& p) {
            if (p.Accept())
                PlayGateway(p, GatewayScript{});
        });
        ASSERT_TRUE(Connect(gateway.Port()));
        gateway.Join();
        // The handle is taken before disposal, since afterwards GetGatewayMgr() is null.
        const NvSocket handle = GetGatewayMgr()->GetClient()->GetSocket();

        if (close) {
            DisposeGatewayMgr(true);
            EXPECT_EQ(GetGatewayMgr(), nullptr);
            // An empty one-byte read means the gateway saw the connection end.
            EXPECT_TRUE(gateway.Peer().Read(1).empty()) << "the gateway sees the connection end";
            continue;
        }
        CNVServer session;
        // The session is published before the query and cleared only after the gateway's thread
        // has finished.
        g_pServer = &session;
        session.GetSocket()->AttachSocket(handle);
        DisposeGatewayMgr(false);
        EXPECT_EQ(GetGatewayMgr(), nullptr);
        EXPECT_EQ(GetGatewayMgrError(), "No Instance created");

        // A real query over the handed-over connection.
        gateway.Run([](CListeningPeer& p) {
            Bytes request;
            if (!p.ReadRecord(&request))
                return;
            CNVMSG asked(request.data());
            EXPECT_EQ(asked.GetCode(), 8120);
            // The answer goes to the sink number the request carried, so the query can match it to
            // its request.
            p.Write(VersionAnswer(asked.GetSinkNumber(), "4.1.300.0", 5));
        });
        {
            CNVQuery query;
            CNVMSG request(0, 8120);
            CNVMSG* answer = nullptr;
            ASSERT_TRUE(query.Ask(&answer, request));
            std::string version;
            answer->Rewind();
            EXPECT_TRUE(answer->GetString(&version));
            EXPECT_EQ(version, "4.1.300.0");
        }
        gateway.Join();
        g_pServer = nullptr;
    }
}

TEST_F(GatewayMgrTest, SecondConnectWithoutDisposeFailsAtOnce)
{
    // The first Connect fails yet leaves a manager behind; the second must fail without a single
    // status line and report the undisposed instance.
    CListeningPeer refusing;
    refusing.StopListening();
    EXPECT_FALSE(Connect(refusing.Port()));
    m_sink.lines.clear();
    EXPECT_FALSE(Connect(refusing.Port()));
    EXPECT_TRUE(m_sink.lines.empty());
    EXPECT_EQ(GetGatewayMgrError(), "Previous instance of CConnectionGatewayMgr is not disposed");
    DisposeGatewayMgr(true);
    EXPECT_EQ(GetGatewayMgrError(), "No Instance created");
}

TEST_F(GatewayMgrTest, RefusedDirectConnection)
{
    CListeningPeer refusing;
    const uint16_t port = refusing.Port();
    refusing.StopListening();
    EXPECT_FALSE(Connect(port));
    // The refused connect's text carries error number 10061 and ends with a line feed.
    const std::vector<std::string> expected = {
        Direct(port), "Direct connection failed.",
        "ERROR: Cannot connect. Error #10061 in connect(): Connection refused.\n"};
    EXPECT_EQ(m_sink.lines, expected);
}

TEST_F(GatewayMgrTest, GatewayAnswersThatEndTheLogin)
{
    CNVMSG noString(0, 15);
    noString.PutInt(3);   // too short for a string
    struct Case {
        const char* what;
        std::function<void(CListeningPeer&)> script;
        bool ok;
        std::string last;   // the last status line
    };
    // Builds a script that plays the default gateway but answers the login with the given records,
    // in order.
    const auto withLoginAnswers = [](std::vector<Bytes> answers) {
        return [answers](CListeningPeer& p) {
            GatewayScript s;
            s.loginAnswers = answers;
            PlayGateway(p, s);
        };
    };
    const std::vector<Case> cases = {
        {"rejected", withLoginAnswers({Image(0, 13)}), false, "ERROR: Login rejected by Gateway"},
        {"other codes skipped while waiting for 28",
         withLoginAnswers({Image(0, 16), StringAnswer(5, 8003, "50"), Image(0, 15), Image(0, 28)}), true,
         "Remote System Version is: 5.2.737.0."},
        {"challenge without its string",
         [&](CListeningPeer& p) {
             p.Read(kGreeting.size());
             if (Expect(p, 14))
                 p.Write(Image(noString));
         },
         false, "ERROR: Can't get Challenge String"},
        {"closed before the challenge",
         [](CListeningPeer& p) {
             p.Read(kGreeting.size());
             Expect(p, 14);
             p.CloseConnection();
         },
         false, "ERROR: Communication to Gateway failed"},
        {"closed before the login answer", withLoginAnswers({}), false, "ERROR: Communication to Gateway failed"},
        {"version without its text",
         [](CListeningPeer& p) {
             GatewayScript s;
             // The version record's body is the two bytes {1, 0}, not the text and number a
             // version answer carries.
             s.versionAnswer = Image(0, 8121, {1, 0});
             PlayGateway(p, s);
         },
         false, "ERROR: Can't get Version Info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_sink.lines.clear();
        CScriptedPeer gateway;
        gateway.Run([&](CListeningPeer& p) {
            if (!p.Accept())
                return;
            c.script(p);
            // A peer that has said its last word hangs up.
            p.CloseConnection();
        });
        EXPECT_EQ(Connect(gateway.Port()), c.ok);
        gateway.Join();
        ASSERT_FALSE(m_sink.lines.empty());
        EXPECT_EQ(m_sink.lines.back(), c.last);
        // Needed between cases, since a second Connect without dispose fails at once.
        DisposeGatewayMgr(true);
    }
}

TEST_F(GatewayMgrTest, SilentGatewayIsGivenUpAfterSixtySeconds)
{
    CScriptedPeer gateway;
    // The thread returns after reading the 14, but the peer, and so the connection, lives until
    // the test ends, so the manager hears nothing.
    gateway.Run([](CListeningPeer& p) {
        if (p.Accept()) {
            p.Read(kGreeting.size());
            Expect(p, 14);
        }
        // Keeps the connection open and says nothing.
    });
    const uint32_t start = m_clock.TickCount();
    EXPECT_FALSE(Connect(gateway.Port()));
    const uint32_t waited = m_clock.TickCount() - start;
    gateway.Join();
    EXPECT_EQ(m_sink.lines.back(), "ERROR: Communication to Gateway failed");
    EXPECT_GT(waited, 60000u);
    // The wait must end after 60 s and at most two kPassMs passes later.
    EXPECT_LE(waited, 60000u + 2 * CConnectionGatewayMgr::kPassMs);
}

// The relay reads the fixed-size request, writes "OK" and then plays the gateway over the same
// connection.
TEST_F(GatewayMgrTest, RelayModeTalksToTheGatewayThroughTheRelay)
{
    CScriptedPeer relay;
    SetRelay("127.0.0.1", relay.Port());
    Bytes request;
    relay.Run([&](CListeningPeer& p) {
        if (!p.Accept())
            return;
        request = p.Read(kRelayRequestSize);
        p.Write({'O', 'K'});
        PlayGateway(p, GatewayScript{});
    });
    // Typed in UTF-8, sent in the code page as on every way.
    ASSERT_TRUE(Connect(4321, true, "A-system-name-l\xC3\xB6nger-than-31-bytes"));
    relay.Join();

    std::vector<std::string> expected = {
        "Connecting to Relay Server at 127.0.0.1:" + std::to_string(relay.Port()) + "...",
        "Connected to Relay Server.", "Requesting Gateway connection..."};
    expected.insert(expected.end(), kAfterConnect.begin(), kAfterConnect.end());
    EXPECT_EQ(m_sink.lines, expected);
    Bytes want(kRelayRequestSize, 0);
    const std::string name31 = std::string("A-system-name-l\xF6nger-than-31-bytes").substr(0, 31);
    std::copy(name31.begin(), name31.end(), want.begin());
    // The gateway port 4321 follows in bytes 32 and 33, little-endian.
    want[32] = 4321 & 0xFF;
    want[33] = 4321 >> 8;
    EXPECT_EQ(request, want);
}

// Every way the relay can fail, then the direct attempt to the gateway.
TEST_F(GatewayMgrTest, FailedRelayFallsBackToTheDirectWay)
{
    struct Case {
        const char* what;
        bool resolvable;
        std::function<void(CListeningPeer&)> relay;   // null: nothing listens
        std::string error;                              // ConnectRelay's own error
        uint32_t minWait;
    };
    const std::vector<Case> cases = {
        {"host not resolvable", false, nullptr, "Host not found.", 0},
        {"relay refuses", true, nullptr, "Cannot connect. Error #10061 in connect(): Connection refused.", 0},
        {"relay hangs up", true,
         [](CListeningPeer& p) {
             if (p.Accept())
                 p.Read(kRelayRequestSize);
             p.CloseConnection();
         },
         "Relay Server rejected the request", 0},
        {"relay says nothing", true,
         [](CListeningPeer& p) {
             if (p.Accept())
                 p.Read(kRelayRequestSize);
             p.Read(1);   // keeps the connection until the client gives up
         },
         "Relay Server rejected the request", CConnectionGatewayMgr::kRelayWaitMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CScriptedPeer relay;
        // Nothing listens on the relay's port, so connecting to it is refused.
        if (!c.relay)
            relay.Peer().StopListening();
        SetRelay(c.resolvable ? "127.0.0.1" : "nowhere.invalid", relay.Port());

        // The relay step on its own, for its error text.
        if (c.relay)
            relay.Run(c.relay);
        {
            CListeningPeer unused;
            CConnectionGatewayMgr mgr("Villa", "127.0.0.1", unused.Port(), false, nullptr);
            const uint32_t start = m_clock.TickCount();
            EXPECT_FALSE(mgr.ConnectRelay("Villa", 4000, nullptr));
            EXPECT_EQ(mgr.GetLastError(), c.error);
            // Only the silent relay must hold the caller for kRelayWaitMs; the other failures may
            // return at once.
            EXPECT_GE(m_clock.TickCount() - start, c.minWait);
            mgr.SetCloseOnDispose(true);
        }
        relay.Join();

        // The whole connect: the relay's lines (if any), then the direct way.
        m_sink.lines.clear();
        // Restarted, since the first run's thread was joined after the standalone ConnectRelay.
        if (c.relay)
            relay.Run(c.relay);
        CScriptedPeer gateway;
        gateway.Run([](CListeningPeer& p) {
            if (p.Accept())
                PlayGateway(p, GatewayScript{});
        });
        // With relay on, Connect still succeeds: the failed relay is followed by the direct way to
        // the gateway.
        EXPECT_TRUE(Connect(gateway.Port(), true));
        gateway.Join();
        relay.Join();
        ASSERT_GE(m_sink.lines.size(), 2u);
        const auto relayFailed = std::find(m_sink.lines.begin(), m_sink.lines.end(), "Relay connection failed.");
        ASSERT_NE(relayFailed, m_sink.lines.end());
        // An unresolvable host fails before any relay line, so the failure line comes first.
        if (!c.resolvable) {
            EXPECT_EQ(relayFailed, m_sink.lines.begin()) << "no relay line before the failure";
        }
        ASSERT_NE(relayFailed + 1, m_sink.lines.end());
        // The direct attempt must come right after the relay failure, with no other line between
        // them.
        EXPECT_EQ(*(relayFailed + 1), Direct(gateway.Port()));
        EXPECT_EQ(m_sink.lines.back(), "Remote System Version is: 5.2.737.0.");
        DisposeGatewayMgr(true);
    }
}

TEST(GatewayMgrErrors, NoManagerHasNoError)
{
    // Disposing when no manager exists does nothing, and the error text says no instance exists.
    DisposeGatewayMgr(true);   // nothing to do without a manager
    EXPECT_EQ(GetGatewayMgrError(), "No Instance created");
}

}  // namespace
