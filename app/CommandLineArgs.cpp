/*
 * Turns the program's arguments into a CCommandLineArgs and says whether the window, the command
 * line or a refusal follows. Each argument is matched against a fixed table of spellings. An
 * option that takes a value consumes the next argument, which must be non-empty and must not look
 * like an option. The four single-valued options are refused when repeated. After the loop the mix
 * of options is checked as a whole: --release alone means the window, help or version skip every
 * other check, and otherwise exactly one action must be given, with its companions. The usage,
 * help and version texts are built here for printing.
 */
#include "app/CommandLineArgs.h"

#include "common/EscapeControls.h"
#include "protocol/ReleaseName.h"

namespace {

// Unknown is what OptionOf returns for any spelling not in kOptions. Password is known only so
// that it can be refused with its own message.
enum class EOption {
    Unknown,
    Release,
    List,
    Update,
    Plan,
    Jobs,
    PasswordFile,
    Seconds,
    Yes,
    Internet,
    Help,
    Version,
    Password,
};

struct COptionName {
    const char* name;
    EOption option;
};

// Exact, case-sensitive spellings. "-h" and "--help" both map to Help. There is no "--opt=value"
// form, so such an argument is Unknown and refused.
constexpr COptionName kOptions[] = {
    {"--release", EOption::Release},
    {"--list", EOption::List},
    {"--update", EOption::Update},
    {"--plan", EOption::Plan},
    {"--jobs", EOption::Jobs},
    {"--password-file", EOption::PasswordFile},
    {"--seconds", EOption::Seconds},
    {"--yes", EOption::Yes},
    {"--internet", EOption::Internet},
    {"-h", EOption::Help},
    {"--help", EOption::Help},
    {"--version", EOption::Version},
    {"--password", EOption::Password},
};

// A linear scan that returns the first match. Each spelling appears once, so the order of kOptions
// does not matter; "--Release" gives Unknown.
EOption OptionOf(const std::string& arg)
{
    for (const COptionName& known : kOptions) {
        if (arg == known.name)
            return known.option;
    }
    return EOption::Unknown;
}

// The six options listed here consume the next argument; the rest are flags. Password is absent
// because ParseCommandLine refuses it before this is asked.
bool TakesValue(EOption option)
{
    return option == EOption::Release || option == EOption::Update || option == EOption::Plan ||
           option == EOption::Jobs || option == EOption::PasswordFile || option == EOption::Seconds;
}

// "-" alone is standard input; anything else that begins with "-" is an
// option, never a value (a file of that name is given as ./-name).
bool LooksLikeOption(const std::string& arg)
{
    // For "-" the size is 1, so "--password-file -" is accepted; "-x" or "--yes" counts as an
    // option.
    return arg.size() > 1 && arg[0] == '-';
}

// A whole number from 1 to max.
bool ParseCount(const std::string& text, uint32_t max, uint32_t* count)
{
    // At most four digits keeps the value at or below 9999, so the uint32_t cannot overflow, and
    // both maxima (64 and 3600) lie below that. For example, "0064" gives 64, while "+5" or " 5"
    // fails the digit test.
    if (text.empty() || text.size() > 4)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // Zero is refused even though it is all digits; for --jobs, "65" is refused as above 64.
    // *count is written only on success.
    if (value < 1 || value > max)
        return false;
    *count = value;
    return true;
}

// An argument as the error line shows it: it may hold anything.
std::string Quoted(const std::string& arg)
{
    // Control characters are escaped, so an argument holding a newline cannot split the error
    // line.
    return "\"" + EscapeControls(arg) + "\"";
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
           "       nvupdate -h|--help|--version\n";
}

std::string CommandLineHelp()
{
    // Built on CommandLineUsage, so the usage in the help and the usage printed with a refusal
    // cannot differ.
    return std::string(CommandLineUsage()) +
           "\n"
           "Updates Norvane home-automation controller systems: finds them on the local\n"
           "network by discovery (or reaches one over the Internet), logs into the\n"
           "system's gateway with its password, checks the installed version and runs\n"
           "the update with the release. Without --list or --update the window opens.\n"
           "talvero.exe, a copy of this program under that name, runs the OEM edition\n"
           "(local network only, no warning).\n"
           "\n"
           "  --release DIR         read the release from DIR (default: the setting\n"
           "                        Paths/ReleaseFolder, else the current folder)\n"
           "  --list                print each system discovery finds: its list text, a\n"
           "                        tab, its type name\n"
           "  --seconds N           how long to listen for systems, 1 to 3600 (default 5);\n"
           "                        a TARGET given by name is decided after all of it\n"
           "  --update TARGET       update TARGET: a list text \"NAME (a.b.c.d:port)\", an\n"
           "                        address a.b.c.d or a.b.c.d:port, a system name, or\n"
           "                        this-computer; with --internet a system name reached\n"
           "                        over the Internet. May be given several times\n"
           "  --jobs N              update up to N targets at once, each in a process of\n"
           "                        its own (1 to 64, default 1; bricks one at a time)\n"
           "  --plan TARGET         log in and ask only the sizes and sums of the system's\n"
           "                        files, then print what --update would do; changes\n"
           "                        nothing. May be given several times\n"
           "  --password-file FILE  the password is the first line of FILE; - reads\n"
           "                        standard input (a terminal asks for it)\n"
           "  --yes                 answer the warning before an update with Yes;\n"
           "                        without it nothing is sent to the system\n"
           "  --internet            reach the targets over the Internet\n"
           "  -h, --help            print this help\n"
           "  --version             print the program's version\n"
           "\n"
           "Paths are taken from the folder the program was started in. Ctrl-C (or\n"
           "SIGTERM, SIGHUP) cancels an update as the window's Cancel does: the running\n"
           "step ends, the report is written; a second one ends the program at once.\n"
           "\n"
           "Exit status:\n"
           "  0  every update succeeded; --list, --help and --version done\n"
           "  1  an update failed, was cancelled or did not start, or the output of\n"
           "     --list, --help or --version could not be written\n"
           "  2  bad arguments or settings: an unknown option, a missing or repeated\n"
           "     value, an empty password, a release folder that cannot be entered or\n"
           "     holds no release for the system, the host's own network refused\n"
           "  3  not confirmed: --yes was not given, nothing was sent\n"
           "  4  the target was not found, or more than one system fits it\n"
           "  5  the connection or the login was refused: the system could not be\n"
           "     reached, or the password is wrong (the system does not tell the two\n"
           "     apart); over the Internet, no way reached the system\n"
           "  6  the system's version is outside the range this release updates\n"
           "  10 --plan: the update would change the system (0: it is up to date)\n";
}

std::string CommandLineVersion()
{
    // The release name is the same constant the protocol code uses.
    return std::string("nvupdate ") + kReleaseName + "\n";
}

// Resets *args first, then reads the arguments left to right and stops at the first error. The
// result is kArgsWindow, kArgsCommandLine or kArgsBad with *error set. After a refusal, *args
// holds whatever was parsed before the error.
int ParseCommandLine(int argc, const char* const* argv, CCommandLineArgs* args, std::string* error)
{
    *args = CCommandLineArgs();
    // Set by any option except --release, so "nvupdate --release DIR" alone still opens the
    // window, with releaseFolder filled in.
    bool commandLine = false;
    bool seenRelease = false;
    bool seenPasswordFile = false;
    bool seenSeconds = false;
    bool seenJobs = false;

    for (int i = 1; i < argc; ++i) {
        // A null entry becomes the empty string, which is Unknown and is refused as "unknown
        // argument \"\"".
        const std::string arg = argv[i] ? argv[i] : "";
        const EOption option = OptionOf(arg);
        if (option == EOption::Unknown) {
            // Nothing is left to the window's toolkit: an unknown word never
            // opens a window that was not asked for.
            *error = "unknown argument " + Quoted(arg);
            return kArgsBad;
        }
        if (option == EOption::Password) {
            // On the command line it would show in the process list.
            *error = "a password is never given as an argument: use --password-file FILE, or - for standard input";
            return kArgsBad;
        }
        if (option != EOption::Release)
            commandLine = true;

        std::string value;
        if (TakesValue(option)) {
            // The value is missing when the option is last, or when the next entry is null or
            // empty. For example, "--jobs" at the end gives "--jobs needs a value".
            if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) {
                *error = arg + " needs a value";
                return kArgsBad;
            }
            value = argv[i + 1];
            // "--update --yes" is refused here instead of updating a target named "--yes".
            if (LooksLikeOption(value)) {
                *error = arg + " needs a value, not the option " + Quoted(value);
                return kArgsBad;
            }
            // Skips the consumed value so the next round does not read it as an option.
            ++i;
        }
        // Only the single-valued options are tracked. --update and --plan may repeat and append in
        // order, and repeated flags change nothing.
        bool* seen = option == EOption::Release        ? &seenRelease
                     : option == EOption::PasswordFile ? &seenPasswordFile
                     : option == EOption::Seconds      ? &seenSeconds
                     : option == EOption::Jobs         ? &seenJobs
                                                       : nullptr;
        if (seen) {
            // A second value would silently replace the first.
            if (*seen) {
                *error = arg + " is given more than once";
                return kArgsBad;
            }
            *seen = true;
        }

        switch (option) {
        case EOption::Release:
            args->releaseFolder = value;
            break;
        case EOption::Update:
            // Targets keep the order given; the same target given twice is not refused.
            args->targets.push_back(value);
            break;
        case EOption::Plan:
            args->plans.push_back(value);
            break;
        case EOption::Jobs:
            // On failure ParseCount leaves jobs at 1, but the refusal returns at once anyway.
            if (!ParseCount(value, kMaxJobs, &args->jobs)) {
                *error = "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs);
                return kArgsBad;
            }
            break;
        case EOption::PasswordFile:
            args->passwordFile = value;
            break;
        case EOption::Seconds:
            if (!ParseCount(value, kMaxListSeconds, &args->seconds)) {
                *error = "--seconds takes a whole number from 1 to " + std::to_string(kMaxListSeconds);
                return kArgsBad;
            }
            break;
        case EOption::List:
            args->list = true;
            break;
        case EOption::Yes:
            args->yes = true;
            break;
        case EOption::Internet:
            args->internet = true;
            break;
        case EOption::Help:
            args->help = true;
            break;
        case EOption::Version:
            args->version = true;
            break;
        // Unreachable, since both were refused above; listed so the switch names every enumerator.
        case EOption::Unknown:
        case EOption::Password:
            break;
        }
    }

    // Only --release, or nothing at all, was given.
    if (!commandLine)
        return kArgsWindow;
    // Help and version win over every other combination: "--help --update A" prints the help
    // without asking for a password file.
    if (args->help || args->version)
        return kArgsCommandLine;
    // Counts the actions given. "--list --update A" sums to 2 and "--seconds 10" alone sums to 0;
    // both are refused.
    if ((args->list ? 1 : 0) + (args->targets.empty() ? 0 : 1) + (args->plans.empty() ? 0 : 1) != 1) {
        *error = "give one of --list, --update TARGET or --plan TARGET";
        return kArgsBad;
    }
    // --jobs with --list is not caught here but by the --jobs check below, since targets is empty.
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
    // Compared with the default, so an explicit "--jobs 1" is accepted with --list or --plan,
    // because it cannot be told apart from no --jobs.
    if (args->jobs != 1 && args->targets.empty()) {
        *error = "--jobs belongs to --update";
        return kArgsBad;
    }
    // --internet stays allowed with --plan; only --yes is refused.
    if (!args->plans.empty() && args->yes) {
        *error = "--yes belongs to --update: --plan changes nothing";
        return kArgsBad;
    }
    return kArgsCommandLine;
}
