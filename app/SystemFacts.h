// What app/ asks of the system beyond the platform layer's services, written
// once per system: posix/ for Linux, win32/ for Windows (the build picks the
// folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The name this process was started under, made a full path, when that name
// leads to programFile itself (a link named talvero.exe, found through PATH
// or the current folder). False when there is none to add to programFile:
// always on Windows, whose program path already is the path it was started
// through.
bool StartedPathOfProgram(const std::string& programFile, std::string* started);

// Whether standard output is a terminal (a console on Windows), where the
// command line shows its progress on one updating line.
bool StdoutIsTerminal();

// Whether standard input is a terminal (a console on Windows), where the
// password is asked for rather than read.
bool StdinIsTerminal();

// Asks for a password on the terminal: prompt on standard error, the typing
// not echoed, one line (at most maxBytes of it) ended by Enter, given
// without its line end. False when the terminal cannot be read, the input
// ended, or a stop was requested (StopSignals.h) while it waited.
bool AskPasswordOnTerminal(const char* prompt, size_t maxBytes, std::string* line);

// While one lives, the console the program writes to shows its output,
// which is UTF-8, as UTF-8: Windows' console would read it in its OEM code
// page and garble every name and path beyond ASCII. The console's own code
// page comes back when it goes, and also when the console ends the program
// (Ctrl+C, its window closed). Nothing to do on Linux, nor without a console
// (output sent to a file or pipe keeps its bytes as they are).
class CUtf8Console {
public:
    CUtf8Console();
    ~CUtf8Console();
    CUtf8Console(const CUtf8Console&) = delete;
    CUtf8Console& operator=(const CUtf8Console&) = delete;

private:
    // This one changed the code page and gives it back (Windows only).
    [[maybe_unused]] bool m_changed = false;
};

// How many descriptors this process has open. On Windows sockets are no
// descriptors and nothing limits them, so 0.
uint32_t OpenDescriptorCount();

// What a build with the network guard says when it refuses this computer's
// own network, naming the settings file that allows it: one line for
// standard error, and lines that fit a message box. Linux points to the lab
// that runs it; Windows has no lab, only the setting.
std::string HostNetworkRefusalLine(const std::string& settingsFile);
std::string HostNetworkRefusalBox(const std::string& settingsFile);
