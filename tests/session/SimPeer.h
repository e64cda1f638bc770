// A simulated system (nvsim serve) on 127.0.0.1 with its gateway on a free
// port and no discovery, for the login tests. The process ends when the
// object does, and on its own after 60 s should the test die first.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sessiontest {

class CSimPeer {
public:
    CSimPeer(const std::string& password, const std::vector<std::string>& extraFlags = {})
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        std::vector<std::string> args = {NV_NVSIM_PATH, "serve", "--gateway-port", "0", "--discovery-ports", "none",
                                         "--bind", "127.0.0.1", "--exit-after-ms", "60000"};
        args.insert(args.end(), extraFlags.begin(), extraFlags.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The password goes through the environment, not the command line.
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("NVSIM_PASSWORD=", 0) != 0)
                envText.emplace_back(*e);
        envText.push_back("NVSIM_PASSWORD=" + password);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int r = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (r != 0) {
            m_pid = -1;
            ::close(out[0]);
            return;
        }
        m_out = out[0];
        ReadPort();
    }
    ~CSimPeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    CSimPeer(const CSimPeer&) = delete;
    CSimPeer& operator=(const CSimPeer&) = delete;

    // 0 when the simulator did not come up within the watchdog.
    uint16_t Port() const { return m_port; }
    // A KEY=value line the simulator printed before READY ("" when none).
    std::string Value(const std::string& key) const
    {
        const size_t at = m_text.find(key + "=");
        if (at == std::string::npos || (at > 0 && m_text[at - 1] != '\n'))
            return "";
        const size_t start = at + key.size() + 1;
        return m_text.substr(start, m_text.find('\n', start) - start);
    }

private:
    void ReadPort()
    {
        std::string text;
        char chunk[256];
        // Watchdog: a simulator that prints nothing for 10 s has failed.
        while (text.find("READY") == std::string::npos) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return;
            text.append(chunk, static_cast<size_t>(n));
        }
        m_text = text;
        m_port = static_cast<uint16_t>(std::strtoul(Value("GATEWAY_PORT").c_str(), nullptr, 10));
    }

    pid_t m_pid = -1;
    int m_out = -1;
    uint16_t m_port = 0;
    std::string m_text;  // what the simulator printed up to READY
};

}  // namespace sessiontest
