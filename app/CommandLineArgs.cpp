#include "app/CommandLineArgs.h"

#include <cstring>

namespace {

// Options that only the command line knows: any of them means no window.
bool IsCommandLineOption(const std::string& arg)
{
    return arg == "--list" || arg == "--update" || arg == "--password-file" || arg == "--seconds" ||
           arg == "--yes" || arg == "--internet" || arg == "--help" || arg == "--password" || arg == "--plan" ||
           arg == "--jobs";
}

// A whole number from 1 to max.
bool ParseCount(const std::string& text, uint32_t max, uint32_t* count)
{
    if (text.empty() || text.size() > 4)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > max)
        return false;
    *count = value;
    return true;
}

}  // namespace

const char* CommandLineUsage()
{
    return "usage: nvupdate [--release DIR]\n"
           "       nvupdate --list [--seconds N] [--release DIR]\n"
           "       nvupdate --update TARGET [--update TARGET...] --password-file FILE|- [--release DIR]\n"
           "                [--yes] [--internet] [--seconds N] [--jobs N]\n"
           "       nvupdate --plan TARGET [--plan TARGET...] --password-file FILE|- [--release DIR]\n"
           "                [--internet] [--seconds N]\n"
           "TARGET: a listed name, an address (a.b.c.d or a.b.c.d:port), this-computer, or with\n"
           "--internet a system name. The password is read from FILE (- for standard input).\n"
           "--plan logs in and asks only the sizes and sums of the system's files, then prints what\n"
           "--update would do; it changes nothing (exit 0: up to date, 10: the update would change it).\n"
           "--jobs N updates up to N targets at once, each in its own process (bricks one at a time).\n";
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
                                arg == "--seconds" || arg == "--plan" || arg == "--jobs";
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
        } else if (arg == "--jobs") {
            if (!ParseCount(value, kMaxJobs, &args->jobs)) {
                *error = "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs);
                return kArgsBad;
            }
        } else if (arg == "--plan") {
            args->plans.push_back(value);
        } else if (arg == "--password-file") {
            args->passwordFile = value;
        } else if (arg == "--seconds") {
            if (!ParseCount(value, kMaxListSeconds, &args->seconds)) {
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
    if ((args->list ? 1 : 0) + (args->targets.empty() ? 0 : 1) + (args->plans.empty() ? 0 : 1) != 1) {
        *error = "give one of --list, --update TARGET or --plan TARGET";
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
    if (!args->plans.empty() && args->passwordFile.empty()) {
        *error = "--plan needs --password-file FILE (or - for standard input)";
        return kArgsBad;
    }
    if (args->jobs != 1 && args->targets.empty()) {
        *error = "--jobs belongs to --update";
        return kArgsBad;
    }
    if (!args->plans.empty() && args->yes) {
        *error = "--yes belongs to --update: --plan changes nothing";
        return kArgsBad;
    }
    return kArgsCommandLine;
}
