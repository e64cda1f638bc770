// The program's arguments. Without any of the command-line actions the
// windowed program starts (--release may still name its release folder);
// with --list or --update it runs without a window (CommandLineRun.h), and
// -h, --help and --version print and end. Anything the program does not
// know is refused with the usage, before a window could open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CCommandLineArgs {
    bool help = false;
    bool version = false;
    bool list = false;
    uint32_t seconds = 5;           // how long --list (and the search for a target) listens
    std::vector<std::string> targets;   // one per --update, in order
    std::vector<std::string> plans;     // one per --plan, in order
    std::string passwordFile;       // "-": standard input
    std::string releaseFolder;      // empty: the setting, else the current folder
    bool yes = false;
    bool internet = false;
    uint32_t jobs = 1;              // --update targets run at once, each in its own process
};

enum : int {
    kArgsWindow = 0,        // start the windowed program
    kArgsCommandLine = 1,   // run the command line
    kArgsBad = -1,          // *error says what is wrong
};

constexpr uint32_t kMaxListSeconds = 3600;
constexpr uint32_t kMaxJobs = 64;

// Reads argv[1..argc-1]; never reads past argc.
int ParseCommandLine(int argc, const char* const* argv, CCommandLineArgs* args, std::string* error);

// How to call the program, several lines: printed with every refusal.
const char* CommandLineUsage();
// The usage, what the program does, its options and its exit codes: --help.
std::string CommandLineHelp();
// One line: the program and the release it carries.
std::string CommandLineVersion();
