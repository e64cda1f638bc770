// The control channel: a UNIX seqpacket socket at a file-system path. A
// client connects, sends one command line (see SimControl.h) and reads one
// reply, "ok" or "error: <why>". UNIX sockets are file-system objects, so a
// test in the host namespace reaches a simulator that runs inside the lab.
#pragma once

#include <string>
#include <vector>

class CControlChannel {
public:
    CControlChannel() = default;
    ~CControlChannel();
    CControlChannel(const CControlChannel&) = delete;
    CControlChannel& operator=(const CControlChannel&) = delete;

    bool Open(const std::string& path, std::string* error);
    int ListenSocket() const { return m_listen; }
    const std::vector<int>& Clients() const { return m_clients; }
    void HandleAccept();
    // Reads one command from client fd; false when the client is gone. The
    // caller answers with Reply and the client is closed.
    bool ReadCommand(int fd, std::string* line);
    void ReplyAndClose(int fd, const std::string& reply);

private:
    void CloseClient(int fd);
    std::string m_path;
    int m_listen = -1;
    std::vector<int> m_clients;
};

// The client side: sends line to the simulator at path and waits at most
// timeoutMs for its reply. False when it cannot be reached.
bool SendControlLine(const std::string& path, const std::string& line, int timeoutMs, std::string* reply);

// How long callers wait for a reply. A simulator serves its control socket
// in the same loop as its peers; built with sanitizers on a busy machine it
// was seen to take more than 5 s while it took in a multi-megabyte upload.
// The limit only keeps a dead simulator from holding a caller for ever.
constexpr int kControlReplyLimitMs = 30000;
