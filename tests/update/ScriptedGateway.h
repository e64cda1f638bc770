// A gateway peer for the step tests: it listens on 127.0.0.1, runs on its own
// thread (a step runs synchronously on the test's thread and waits for
// answers), writes down every record it receives and asks the test's handler
// what to do about each: send records back, send them once the fake clock has
// passed a point, or close the connection. Whatever the handler leaves alone
// gets the default answer of a gateway (DefaultActions). Like a gateway, it
// keeps the files it was sent (name -> bytes) and reports their size and byte
// sum when asked.
//
// CGatewayClock is the fake clock to run the steps on. Before every socket
// wait of the product it lets the gateway finish what it was sent (answer,
// accept, close) and hands out the timed records that are due, so an answer
// is always there before the product looks for it. With that, the clock need
// not look at a socket for any real time: a 60 s wait takes milliseconds, and
// a busy machine cannot turn a prompt answer into a time-out.
//
// Every wait of the gateway is bounded in real time.
#pragma once

#include "session/SessionPeer.h"

#include "platform/Clock.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace updatetest {

using sessiontest::Bytes;

// One record as the gateway received it.
struct CReceivedRecord {
    int connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
    int16_t sink = 0;
    int16_t code = 0;
    Bytes payload;
    uint32_t fakeMs = 0;  // the fake time of the product's latest socket wait
};

// Reads a received payload field by field, with the product's own reader.
class CFields {
public:
    explicit CFields(const CReceivedRecord& record)
        : m_image(sessiontest::Image(record.sink, record.code, record.payload)), m_record(m_image.data())
    {
    }
    int32_t Int()
    {
        int32_t value = 0;
        m_ok = m_record.GetInt(&value) && m_ok;
        return value;
    }
    std::string String()
    {
        std::string text;
        m_ok = m_record.GetString(&text) && m_ok;
        return text;
    }
    // Every read so far succeeded and nothing is left over.
    bool WholeAndRead() const { return m_ok && m_record.GetCursor() == m_record.GetPayloadLength(); }

private:
    Bytes m_image;
    CNVMSG m_record;
    bool m_ok = true;
};

// What the gateway does about one received record. A gateway that stops
// reading leaves what it was sent in the connection (its receive buffer and
// the product's send buffer) until it reads again or the connection ends.
struct CGatewayAction {
    enum Kind { kSend, kClose, kStopReading, kReadAgain };
    Kind kind = kSend;
    Bytes bytes;          // kSend: a whole record image
    bool timed = false;   // held until the fake clock reaches atFakeMs
    uint32_t atFakeMs = 0;
};
using GatewayActions = std::vector<CGatewayAction>;

inline CGatewayAction SendNow(Bytes record)
{
    return {CGatewayAction::kSend, std::move(record), false, 0};
}
inline CGatewayAction SendAt(uint32_t fakeMs, Bytes record)
{
    return {CGatewayAction::kSend, std::move(record), true, fakeMs};
}
inline CGatewayAction CloseNow()
{
    return {CGatewayAction::kClose, {}, false, 0};
}
inline CGatewayAction CloseAt(uint32_t fakeMs)
{
    return {CGatewayAction::kClose, {}, true, fakeMs};
}
inline CGatewayAction StopReading()
{
    return {CGatewayAction::kStopReading, {}, false, 0};
}
inline CGatewayAction ReadAgainAt(uint32_t fakeMs)
{
    return {CGatewayAction::kReadAgain, {}, true, fakeMs};
}

// A record image; fill appends the payload fields.
inline Bytes BuildRecord(int16_t sink, int16_t code, const std::function<void(CNVMSG&)>& fill = {})
{
    CNVMSG record(sink, code);
    if (fill)
        fill(record);
    return sessiontest::Image(record);
}

// The answer to a request: code + 1 and the request's sink number.
inline Bytes AnswerTo(const CReceivedRecord& request, const std::function<void(CNVMSG&)>& fill = {})
{
    return BuildRecord(request.sink, static_cast<int16_t>(request.code + 1), fill);
}

class CScriptedGateway {
public:
    // What to do about a record; std::nullopt for the default.
    using Reply = std::optional<GatewayActions>;
    using Handler = std::function<Reply(const CReceivedRecord&)>;

    static constexpr int kRealBoundMs = 3000;  // watchdog of every real wait
    static constexpr int32_t kLargestPayload = 500000 - 8;

    CScriptedGateway()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof m_address;
        m_ok = m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) == 0 &&
               ::listen(m_listen, 8) == 0 &&
               ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&m_address), &size) == 0 &&
               ::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) == 0;
        if (m_ok)
            m_thread = std::thread([this] { Run(); });
    }
    ~CScriptedGateway() { Stop(); }
    CScriptedGateway(const CScriptedGateway&) = delete;
    CScriptedGateway& operator=(const CScriptedGateway&) = delete;

    bool Ok() const { return m_ok; }
    const sockaddr_in& Address() const { return m_address; }
    uint32_t AddressNetworkOrder() const { return m_address.sin_addr.s_addr; }
    uint16_t Port() const { return ntohs(m_address.sin_port); }

    // The default: request n gets n + 1 with an empty payload, except that 14
    // gets a challenge text and the file checks (14030, 14042) the size and
    // byte sum of the file kept under that name (size -1 for none);
    // keep-alives and data chunks get nothing; the reboot requests close the
    // connection, as a rebooting system does.
    GatewayActions DefaultActions(const CReceivedRecord& record) const
    {
        switch (record.code) {
        case NV_MSG_CHECK_FILE:
        case NV_MSG_CHECK_IMAGE: {
            CFields fields(record);
            const std::optional<Bytes> file = File(fields.String());
            uint32_t sum = 0;
            for (uint8_t b : file.value_or(Bytes{}))
                sum += b;
            return {SendNow(AnswerTo(record, [&](CNVMSG& m) {
                m.PutInt(file ? static_cast<int32_t>(file->size()) : -1);
                m.PutInt(static_cast<int32_t>(sum));
            }))};
        }
        case NV_MSG_KEEP_ALIVE:
        case NV_MSG_FILE_CHUNK:
            return {};
        case NV_MSG_REBOOT_BOARD:
        case NV_MSG_REBOOT_SYSTEM:
            return {CloseNow()};
        case NV_MSG_GET_CHALLENGE:
            return {SendNow(AnswerTo(record, [](CNVMSG& m) { m.PutString("K7Q2M9X4A1B8C3D6"); }))};
        default:
            return {SendNow(AnswerTo(record))};
        }
    }

    void SetHandler(Handler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }

    std::vector<CReceivedRecord> Records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::vector<CReceivedRecord> Records(int16_t code) const
    {
        std::vector<CReceivedRecord> out;
        for (CReceivedRecord& r : Records())
            if (r.code == code)
                out.push_back(std::move(r));
        return out;
    }
    std::vector<int16_t> Codes() const
    {
        std::vector<int16_t> out;
        for (const CReceivedRecord& r : Records())
            out.push_back(r.code);
        return out;
    }
    // Forgets what was received, every record still held for later and the
    // files.
    void Forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
        m_held.clear();
        m_files.clear();
    }

    // The file kept under that name, if any.
    std::optional<Bytes> File(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_files.find(name);
        if (it == m_files.end())
            return std::nullopt;
        return it->second;
    }
    void SetFile(const std::string& name, Bytes content)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[name] = std::move(content);
    }

    // The receive buffer of the connections accepted from now on (SO_RCVBUF),
    // so that a gateway that stops reading soon holds the sender up.
    void SetReceiveBuffer(int bytes)
    {
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

    int Connections() const { return m_connections.load(); }
    // Connections that did not begin with the preamble, and broken frames.
    int ProtocolErrors() const { return m_protocolErrors.load(); }
    // Socket waits of the product that found the gateway still busy after
    // the watchdog: a test that sees any did not run as scripted.
    int SettleTimeouts() const { return m_settleTimeouts.load(); }
    uint32_t FakeNow() const { return m_fakeNow.load(); }

    // Called on the product's thread before each of its socket waits on
    // productFd: hands out the timed records that are due and waits
    // (bounded) until the gateway has dealt with everything sent to it.
    void Settle(uint32_t fakeNow, int productFd)
    {
        m_fakeNow.store(fakeNow);
        ReleaseDue(fakeNow);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealBoundMs);
        while (!IsIdle() || (m_reading.load() && UnsentBytes(productFd) > 0)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ++m_settleTimeouts;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Waits (really) until the gateway has nothing left to do.
    bool WaitIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealBoundMs);
        while (!IsIdle()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    void Stop()
    {
        if (m_thread.joinable()) {
            m_stop.store(true);
            Wake();
            // Every wait of the thread is bounded, so this join is too.
            m_thread.join();
        }
        for (int fd : m_closed)
            ::close(fd);
        m_closed.clear();
        if (m_connection.fd >= 0)
            ::close(m_connection.fd);
        m_connection.fd = -1;
        m_current.store(-1);
        sessiontest::CloseFd(m_listen);
        sessiontest::CloseFd(m_wake[0]);
        sessiontest::CloseFd(m_wake[1]);
    }

private:
    struct CConnection {
        int fd = -1;
        int index = 0;
        bool preambleSeen = false;
        Bytes input;
    };

    // Bytes the product's socket still holds back: a small record sent while
    // the one before is not yet acknowledged waits there (Nagle).
    static int UnsentBytes(int fd)
    {
        int unsent = 0;
        return fd >= 0 && ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 ? unsent : 0;
    }

    static bool ReadableNow(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return fd >= 0 && ::poll(&p, 1, 0) == 1;
    }

    // Idle: not between waking and going back to sleep, nothing waiting to
    // be accepted, read or sent; the state counter did not move meanwhile.
    bool IsIdle() const
    {
        const uint32_t before = m_state.load();
        if ((before & 1u) != 0 || m_outstanding.load() != 0)
            return false;
        if (ReadableNow(m_listen) || (m_reading.load() && ReadableNow(m_current.load())))
            return false;
        return m_state.load() == before;
    }

    void Wake()
    {
        const uint8_t byte = 1;
        if (::write(m_wake[1], &byte, 1) < 0) {
            // The pipe is full: the thread is woken already.
        }
    }

    void ReleaseDue(uint32_t fakeNow)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool any = false;
        for (auto it = m_held.begin(); it != m_held.end();) {
            // Fake time may stand just before the 32-bit wrap.
            if (static_cast<int32_t>(fakeNow - it->atFakeMs) >= 0) {
                m_released.push_back(std::move(*it));
                it = m_held.erase(it);
                ++m_outstanding;
                any = true;
            } else {
                ++it;
            }
        }
        if (any)
            Wake();
    }

    void Run()
    {
        while (!m_stop.load()) {
            ++m_state;  // even: asleep in poll
            pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}, {m_connection.fd, POLLIN, 0}};
            const bool reading = m_connection.fd >= 0 && m_reading.load();
            const int ready = ::poll(fds, reading ? 3 : 2, 100);
            ++m_state;  // odd: busy
            if (ready <= 0)
                continue;
            if (fds[0].revents != 0)
                SendReleased();
            // The old connection's end is taken in before a new one is
            // accepted: a reconnecting client closes first.
            if (reading && m_connection.fd >= 0 && fds[2].revents != 0)
                ReadConnection();
            if (fds[1].revents != 0)
                AcceptConnection();
        }
    }

    void SendReleased()
    {
        uint8_t drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {
        }
        std::vector<CGatewayAction> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            due.swap(m_released);
        }
        for (const CGatewayAction& action : due) {
            Perform(action);
            --m_outstanding;
        }
    }

    void AcceptConnection()
    {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // A new connection replaces the current one, as on a real gateway.
        CloseConnection();
        // Several small records in a row go out at once, not one per
        // acknowledgement.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_connection = CConnection{fd, m_connections.load() + 1, false, {}};
        m_upload = {};
        m_folder.clear();
        m_reading.store(true);
        m_current.store(fd);
        ++m_connections;
    }

    // Shuts the connection down; the descriptor stays open until Stop, so
    // the clock never looks at a number that was handed out again.
    void CloseConnection()
    {
        if (m_connection.fd < 0)
            return;
        ::shutdown(m_connection.fd, SHUT_RDWR);
        m_closed.push_back(m_connection.fd);
        m_connection.fd = -1;
        m_current.store(-1);
    }

    void ReadConnection()
    {
        uint8_t chunk[65536];
        // A record may tell the gateway to stop reading: what follows it
        // stays in the connection.
        while (m_connection.fd >= 0 && m_reading.load()) {
            const ssize_t n = ::recv(m_connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                m_connection.input.insert(m_connection.input.end(), chunk, chunk + n);
                // Acknowledged at once, so the product's socket does not
                // hold its next small record back for a delayed ACK.
                const int on = 1;
                ::setsockopt(m_connection.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
                TakeRecords();
                continue;
            }
            const bool ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            TakeRecords();
            if (ended)
                CloseConnection();
            return;
        }
    }

    void TakeRecords()
    {
        Bytes& in = m_connection.input;
        if (!m_connection.preambleSeen) {
            static const std::string kPreamble = "CONNECTSERVERHOST\r\n\r\n";
            if (in.size() < kPreamble.size())
                return;
            if (std::string(in.begin(), in.begin() + static_cast<long>(kPreamble.size())) != kPreamble) {
                ++m_protocolErrors;
                CloseConnection();
                return;
            }
            in.erase(in.begin(), in.begin() + static_cast<long>(kPreamble.size()));
            m_connection.preambleSeen = true;
        }
        size_t used = 0;
        while (m_connection.fd >= 0 && m_reading.load() && in.size() - used >= 8) {
            const uint8_t* h = in.data() + used;
            int32_t length = 0;
            std::memcpy(&length, h + 4, 4);
            if (length < 0 || length > kLargestPayload) {
                ++m_protocolErrors;
                CloseConnection();
                return;
            }
            if (in.size() - used < 8 + static_cast<size_t>(length))
                break;
            CReceivedRecord record;
            record.connection = m_connection.index;
            record.sink = static_cast<int16_t>(h[0] | (h[1] << 8));
            record.code = static_cast<int16_t>(h[2] | (h[3] << 8));
            record.payload.assign(h + 8, h + 8 + length);
            record.fakeMs = m_fakeNow.load();
            used += 8 + static_cast<size_t>(length);
            Handle(record);
        }
        if (m_connection.fd >= 0)
            in.erase(in.begin(), in.begin() + static_cast<long>(used));
    }

    // What a gateway does with the files it is sent, answered or not: a
    // begin request opens an upload (a bare name goes into the folder the
    // last 14012 named), chunks fill it up to the announced length, and a
    // move puts the uploaded image in place.
    void KeepFiles(const CReceivedRecord& record)
    {
        CFields fields(record);
        switch (record.code) {
        case NV_MSG_CHECK_TARGET_FOLDER:
            m_folder = fields.String();
            break;
        case NV_MSG_BEGIN_FILE:
        case NV_MSG_BEGIN_IMAGE: {
            std::string name = fields.String();
            if (record.code == NV_MSG_BEGIN_IMAGE && !m_folder.empty() && name.find('\\') == std::string::npos)
                name = m_folder + "\\" + name;
            const int32_t length = fields.Int();
            m_upload = {name, static_cast<size_t>(std::max(length, 0)), {}, true};
            break;
        }
        case NV_MSG_FILE_CHUNK: {
            const int32_t n = fields.Int();
            if (!m_upload.active || n < 0 || static_cast<size_t>(n) > record.payload.size() - 4)
                return;
            const size_t take = std::min(static_cast<size_t>(n), m_upload.length - m_upload.data.size());
            m_upload.data.insert(m_upload.data.end(), record.payload.begin() + 4, record.payload.begin() + 4 + take);
            break;
        }
        case NV_MSG_MOVE_IMAGE: {
            const std::string image = fields.String();
            const std::string temporary = fields.String();
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_files.find(temporary);
            if (it != m_files.end()) {
                m_files[image] = std::move(it->second);
                m_files.erase(temporary);
            }
            return;
        }
        default:
            return;
        }
        if (m_upload.active && m_upload.data.size() == m_upload.length) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_files[m_upload.name] = std::move(m_upload.data);
            m_upload = {};
        }
    }

    void Handle(const CReceivedRecord& record)
    {
        KeepFiles(record);
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_records.push_back(record);
            handler = m_handler;
        }
        std::optional<GatewayActions> scripted;
        if (handler)
            scripted = handler(record);
        const GatewayActions actions = scripted ? *scripted : DefaultActions(record);
        for (const CGatewayAction& action : actions) {
            if (action.timed) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_held.push_back(action);
            } else {
                Perform(action);
            }
        }
    }

    void Perform(const CGatewayAction& action)
    {
        if (m_connection.fd < 0)
            return;
        if (action.kind == CGatewayAction::kClose) {
            CloseConnection();
            return;
        }
        if (action.kind == CGatewayAction::kStopReading || action.kind == CGatewayAction::kReadAgain) {
            m_reading.store(action.kind == CGatewayAction::kReadAgain);
            // Records read before the stop come first.
            if (m_reading.load())
                TakeRecords();
            return;
        }
        size_t done = 0;
        while (done < action.bytes.size()) {
            pollfd p{m_connection.fd, POLLOUT, 0};
            if (::poll(&p, 1, kRealBoundMs) != 1)
                break;
            const ssize_t n =
                ::send(m_connection.fd, action.bytes.data() + done, action.bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }

    bool m_ok = false;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    sockaddr_in m_address{};
    std::thread m_thread;

    // Only the gateway's thread touches these.
    CConnection m_connection;
    std::vector<int> m_closed;
    struct CUpload {
        std::string name;
        size_t length = 0;
        Bytes data;
        bool active = false;
    };
    CUpload m_upload;
    std::string m_folder;

    // Shared with the product's thread.
    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<CReceivedRecord> m_records;
    std::vector<CGatewayAction> m_held;      // timed, not yet due
    std::vector<CGatewayAction> m_released;  // due, not yet sent
    std::map<std::string, Bytes> m_files;
    std::atomic<int> m_outstanding{0};
    std::atomic<uint32_t> m_state{1};
    std::atomic<int> m_current{-1};
    std::atomic<bool> m_reading{true};  // the current connection is read
    std::atomic<int> m_connections{0};
    std::atomic<int> m_protocolErrors{0};
    std::atomic<int> m_settleTimeouts{0};
    std::atomic<uint32_t> m_fakeNow{0};
    std::atomic<bool> m_stop{false};
};

// The fake clock for tests against the scripted gateway (see the top).
class CGatewayClock : public CFakeClock {
public:
    CGatewayClock(CScriptedGateway& gateway, uint32_t start) : CFakeClock(start), m_gateway(gateway)
    {
        SetRealSliceMs(0);
    }
    int WaitFd(NvSocket fd, bool wantWrite, uint32_t ms) override
    {
        m_gateway.Settle(TickCount(), fd);
        return CFakeClock::WaitFd(fd, wantWrite, ms);
    }

private:
    CScriptedGateway& m_gateway;
};

}  // namespace updatetest
