#include "app/CommandLineArgs.h"

#include <cstring>

namespace {

// Options that only the command line knows: any of them means no window.
bool IsCommandLineOption(const std::string& arg)
{
    return arg == "--list" || arg == "--update" || arg == "--password-file" || arg == "--seconds" ||
           arg == "--yes" || arg == "--internet" || arg == "--help" || arg == "--password";
}

bool ParseSeconds(const std::string& text, uint32_t* seconds)
{
    if (text.empty() || text.size() > 4)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > kMaxListSeconds)
        return false;
    *seconds = value;
    return true;
}

}  // namespace

const char* CommandLineUsage()
{
    return "usage: nvupdate [--release DIR]\n"
           "       nvupdate --list [--seconds N] [--release DIR]\n"
           "       nvupdate --update TARGET [--update TARGET...] --password-file FILE|- [--release DIR]\n"
           "                [--yes] [--internet] [--seconds N]\n"
           "TARGET: a listed name, an address (a.b.c.d or a.b.c.d:port), this-computer, or with\n"
           "--internet a system name. The password is read from FILE (- for standard input).\n";
}

int ParseCommandLine(int argc, const char* const* argv, CCommandLineArgs* args, std::string* error)
{
    *args = CCommandLineArgs();
    bool commandLine = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && IsCommandLineOption(argv[i]))
            commandLine = true;
    }

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        const bool takesValue = arg == "--release" || arg == "--update" || arg == "--password-file" ||
                                arg == "--seconds";
        std::string value;
        if (takesValue) {
            if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
                *error = arg + " needs a value";
                return kArgsBad;
            }
            value = argv[++i];
        }
        if (arg == "--release") {
            args->releaseFolder = value;
        } else if (arg == "--update") {
            args->targets.push_back(value);
        } else if (arg == "--password-file") {
            args->passwordFile = value;
        } else if (arg == "--seconds") {
            if (!ParseSeconds(value, &args->seconds)) {
                *error = "--seconds takes a whole number from 1 to " + std::to_string(kMaxListSeconds);
                return kArgsBad;
            }
        } else if (arg == "--list") {
            args->list = true;
        } else if (arg == "--yes") {
            args->yes = true;
        } else if (arg == "--internet") {
            args->internet = true;
        } else if (arg == "--help") {
            args->help = true;
        } else if (arg == "--password") {
            // On the command line it would show in the process list.
            *error = "a password is never given as an argument: use --password-file FILE, or - for standard input";
            return kArgsBad;
        } else if (commandLine) {
            *error = "unknown argument \"" + arg + "\"";
            return kArgsBad;
        }
        // The window's toolkit may take arguments of its own: they are left to it.
    }

    if (!commandLine)
        return kArgsWindow;
    if (args->help)
        return kArgsCommandLine;
    if (args->list == !args->targets.empty()) {
        *error = "give either --list or --update TARGET";
        return kArgsBad;
    }
    if (args->list && (args->yes || args->internet || !args->passwordFile.empty())) {
        *error = "--yes, --internet and --password-file belong to --update";
        return kArgsBad;
    }
    if (!args->targets.empty() && args->passwordFile.empty()) {
        *error = "--update needs --password-file FILE (or - for standard input)";
        return kArgsBad;
    }
    return kArgsCommandLine;
}
