#include "app/SystemFacts.h"

#include "app/StopSignals.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kStopLookMs = 100;

}  // namespace

bool StdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool StdinIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool AskPasswordOnTerminal(const char* prompt, size_t maxBytes, std::string* line)
{
    termios shown{};
    if (::tcgetattr(STDIN_FILENO, &shown) != 0)
        return false;
    termios hidden = shown;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Echo goes off before the prompt shows, and nothing typed is thrown
    // away (no TCSAFLUSH): whoever answers the prompt at once, a person
    // typing ahead or a script, must not lose the line.
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &hidden) != 0)
        return false;
    std::fputs(prompt, stderr);
    std::fflush(stderr);

    // The terminal hands over whole lines; a stop request is looked at while
    // nothing has been typed, so Ctrl-C does not wait for Enter.
    line->clear();
    bool ended = false;
    bool stopped = false;
    while (!ended && !stopped) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, kStopLookMs);
        if (StopRequested()) {
            stopped = true;
            break;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            ended = ready < 0;
            continue;
        }
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        for (ssize_t i = 0; i < got && !ended; ++i) {
            if (chunk[i] == '\n')
                ended = true;
            else if (line->size() < maxBytes)
                *line += chunk[i];
        }
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &shown);
    // The Enter that was not echoed.
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (stopped)
        line->clear();
    return !stopped;
}

// Linux terminals take the program's UTF-8 as it is: nothing changes.
CUtf8Console::CUtf8Console() = default;
CUtf8Console::~CUtf8Console() = default;
