/*
 * Turns the argument vectors of the serve and probe commands into CSimOptions, CSimSettings and
 * CProbeOptions. ParseServeArgs reads NVSIM_PASSWORD first and then walks the flags from left to
 * right. Switch flags from its table are rebuilt as control lines and handed to ApplyControlLine,
 * brick flags go through ParseBrickFlag, and the rest are parsed in place with ParseNumber,
 * ParsePortList and ParseIPv4. The first failure stops parsing with a message in *error, and
 * whatever earlier flags wrote stays written. Brick defaults for type and subtype are filled in
 * only after the last flag, so the order of flags does not matter there.
 */
#include "sim/SimOptions.h"

#include "sim/BrickWire.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

namespace {

// 1 GiB/s; keeps the pace's arithmetic far from overflowing.
constexpr uint32_t kMaxWriteKibPerS = 1048576;

// Accepts only text that from_chars consumes completely: "12" passes, while "", " 12", "12x",
// "+12" and a value too large for T (errc::result_out_of_range) all fail.
template <typename T>
bool ParseNumber(const std::string& text, T* value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

// Keeps only the first line, with a trailing CR removed so that a file saved with CRLF endings
// gives the same password. Returns false only when the file cannot be opened.
bool ReadPasswordFile(const std::string& path, std::string* password)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::getline(in, *password);
    if (!password->empty() && password->back() == '\r')
        password->pop_back();
    return true;
}

// "CODE:VALUE" -> "CODE VALUE" for the control line.
std::string ColonToBlank(std::string text)
{
    // Only the first colon changes: "random:7" becomes "random 7", "a:b:c" becomes "a b:c", and
    // text without a colon passes through unchanged.
    const size_t colon = text.find(':');
    if (colon != std::string::npos)
        text[colon] = ' ';
    return text;
}

// Maps the four exact spellings to EBrickState. Any other text, including a different letter case,
// returns false and leaves *state untouched.
bool ParseBrickState(const std::string& text, EBrickState* state)
{
    if (text == "needs-bootloader")
        *state = EBrickState::kNeedsBootloader;
    else if (text == "bootloader-in-xmem")
        *state = EBrickState::kBootloaderInXmem;
    else if (text == "ram-loader")
        *state = EBrickState::kRamLoader;
    else if (text == "firmware")
        *state = EBrickState::kFirmware;
    else
        return false;
    return true;
}

// The brick's flags that take a value. False when flag is none of them;
// otherwise *ok says whether the value was good.
bool ParseBrickFlag(const std::string& flag, const std::string& value, CSimOptions* options,
                    CBrickSettings* brick, bool* ok)
{
    uint32_t number = 0;
    // Each branch sets *ok and the function returns true, so only a flag that matches no branch
    // returns false, which ParseServeArgs reports as unknown. The two 16-bit fields are parsed
    // through the 32-bit number and bounded at 0xFFFF, the reboot delay is bounded at 3600000 ms
    // (one hour), and both file flags need a non-empty path.
    if (flag == "--brick-mac")
        *ok = ParseMac(value, &brick->mac);
    else if (flag == "--brick-state")
        *ok = ParseBrickState(value, &brick->startState);
    else if (flag == "--brick-id") {
        *ok = !value.empty() && value.size() <= kBrickIdMax;
        brick->id = value;
    } else if (flag == "--brick-mtu" || flag == "--brick-flash-block") {
        *ok = ParseNumber(value, &number) && number <= 0xFFFF;
        (flag == "--brick-mtu" ? brick->mtu : brick->flashBlockSize) = static_cast<uint16_t>(number);
    } else if (flag == "--brick-reboot-ms")
        *ok = ParseNumber(value, &brick->rebootMs) && brick->rebootMs <= 3600000;
    else if (flag == "--brick-port")
        *ok = ParseNumber(value, &options->brickPort);
    else if (flag == "--flash-file")
        *ok = !(options->flashPath = value).empty();
    else if (flag == "--flash-initial")
        *ok = !(options->flashInitialPath = value).empty();
    else
        return false;
    return true;
}

} // namespace

// Splits on commas and requires every item to be a whole number that fits in uint16_t. "444,1444"
// gives {444, 1444}, while "", "444,", ",444" and "70000" fail because an empty item or an
// out-of-range value does not parse. The list is cleared first, so a failure leaves only the ports
// that came before the bad item.
bool ParsePortList(const std::string& text, std::vector<uint16_t>* ports)
{
    ports->clear();
    if (text == "none")
        return true;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint16_t port = 0;
        if (!ParseNumber(item, &port))
            return false;
        ports->push_back(port);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !ports->empty();
}

// inet_pton with AF_INET accepts only dotted-quad text with four decimal parts, so "10.0.0" or a
// host name fails. The result stays in network byte order, as in_addr stores it.
bool ParseIPv4(const std::string& text, uint32_t* addressNetworkOrder)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *addressNetworkOrder = a.s_addr;
    return true;
}

bool ParseServeArgs(const std::vector<std::string>& args, CSimOptions* options, CSimSettings* settings,
                    std::string* error)
{
    // Flags that are control lines: flag name -> command word; true when the
    // flag takes a value.
    static const std::map<std::string, std::pair<std::string, bool>> kFaultFlags = {
        {"--silent", {"silent", false}},
        {"--badlength", {"badlength", true}},
        {"--only-port", {"only-port", true}},
        {"--refuse-login", {"refuse-login", false}},
        {"--quiet", {"quiet", false}},
        {"--delay", {"delay", true}},
        {"--never", {"never", true}},
        {"--malformed", {"malformed", true}},
        {"--close-after-records", {"close-after-records", true}},
        {"--close-after-bytes", {"close-after-bytes", true}},
        {"--cut-transfer", {"cut-transfer", true}},
        {"--refuse-transfer", {"refuse-transfer", false}},
        {"--bad-check", {"bad-check", true}},
        {"--never-return", {"never-return", false}},
        {"--reboot-ms", {"reboot-ms", true}},
        {"--history-pace", {"history-pace", true}},
        {"--history-mode", {"history-mode", true}},
        {"--name", {"name", true}},
        {"--version-text", {"version", true}},
        {"--drop-datagrams", {"drop-datagrams", true}},
        {"--fragment-above", {"fragment-above", true}},
        {"--refuse-blocks", {"refuse-blocks", false}},
        {"--refuse-xmem", {"refuse-xmem", false}},
        {"--silent-until-config", {"silent-until-config", false}},
    };
    // Set even when the value then fails to parse. After the loop they let an explicit --type or
    // --subtype win over kBrickDefaultType and kBrickDefaultSubtype, whatever the order of the
    // flags.
    bool typeGiven = false;
    bool subtypeGiven = false;
    // Read before the flags so that a later --password-file replaces the environment's password.
    if (const char* env = std::getenv("NVSIM_PASSWORD"))
        settings->gateway.password = env;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // The next argument is looked at for every flag but consumed (++i) only by flags that take
        // a value, so after a switch such as --silent it is parsed as a flag of its own.
        const bool hasValue = i + 1 < args.size();
        const std::string value = hasValue ? args[i + 1] : "";
        auto needValue = [&]() {
            if (!hasValue)
                *error = flag + " needs a value";
            return hasValue;
        };
        const auto fault = kFaultFlags.find(flag);
        if (fault != kFaultFlags.end()) {
            // A table flag with a value becomes "word VALUE" with the value's first colon turned
            // into a blank: "--delay 8120:7000" becomes "delay 8120 7000". The message from
            // ApplyControlLine is prefixed with the flag so the user sees which argument failed.
            std::string line = fault->second.first;
            if (fault->second.second) {
                if (!needValue())
                    return false;
                line += " " + ColonToBlank(value);
                ++i;
            }
            if (!ApplyControlLine(line, settings, error)) {
                *error = flag + ": " + *error;
                return false;
            }
            continue;
        }
        if (flag == "--brick") {
            options->brick = true;
            continue;
        }
        uint32_t number = 0;
        if (flag == "--password") {
            *error = "--password is not taken (the process list would show it): use --password-file or NVSIM_PASSWORD";
            return false;
        }
        // From here on every flag takes a value, so a last flag without one fails with "needs a
        // value".
        if (!needValue())
            return false;
        ++i;
        bool ok = true;
        if (flag == "--type" || flag == "--subtype") {
            // The number must fit in a byte: 255 is accepted and 256 fails. A good value lands in
            // both the discovery settings and the gateway settings.
            ok = ParseNumber(value, &number) && number <= 255;
            // Discovery and the version answer announce the same system.
            (flag == "--type" ? typeGiven : subtypeGiven) = true;
            if (ok && flag == "--type") {
                settings->discovery.type = static_cast<uint8_t>(number);
                settings->gateway.type = static_cast<int32_t>(number);
            } else if (ok) {
                settings->discovery.subtype = static_cast<uint8_t>(number);
                settings->gateway.subtype = static_cast<int32_t>(number);
            }
        } else if (flag == "--address")
            ok = ParseIPv4(value, &settings->discovery.addressNetworkOrder);
        else if (flag == "--discovery-ports")
            ok = ParsePortList(value, &options->discoveryPorts);
        else if (flag == "--gateway-port") {
            // The literal "none" turns the gateway role off and is accepted without parsing; any
            // other value must be a port number.
            options->gateway = value != "none";
            ok = !options->gateway || ParseNumber(value, &options->gatewayPort);
        } else if (flag == "--bind")
            ok = ParseIPv4(value, &options->gatewayBindNetworkOrder);
        else if (flag == "--password-file")
            ok = ReadPasswordFile(value, &settings->gateway.password);
        else if (flag == "--version-ints") {
            // Splits at every comma and keeps empty pieces. "1,2,3,4" gives four parts, while
            // "1,2,3" gives three and "1,2,3,4," gives five, and both fail. Each part must parse
            // whole into its versionInts slot, and parsing stops at the first bad one.
            std::vector<std::string> parts;
            size_t start = 0;
            for (size_t comma; (comma = value.find(',', start)) != std::string::npos; start = comma + 1)
                parts.push_back(value.substr(start, comma - start));
            parts.push_back(value.substr(start));
            ok = parts.size() == 4;
            for (size_t k = 0; ok && k < 4; ++k)
                ok = ParseNumber(parts[k], &settings->gateway.versionInts[k]);
        } else if (flag == "--log")
            options->logPath = value;
        else if (flag == "--control")
            options->controlPath = value;
        else if (flag == "--root")
            ok = !(options->rootPath = value).empty();
        else if (flag == "--exit-after-ms")
            ok = ParseNumber(value, &options->exitAfterMs);
        else if (flag == "--write-kib-per-s")
            ok = ParseNumber(value, &settings->gateway.writeKibPerS) &&
                 settings->gateway.writeKibPerS <= kMaxWriteKibPerS;
        else if (!ParseBrickFlag(flag, value, options, &settings->brick, &ok)) {
            *error = "unknown flag " + flag;
            return false;
        }
        if (!ok) {
            // The value is not echoed: for --password-file it is only a path,
            // but no flag's value is worth the doubt.
            *error = "bad value for " + flag;
            return false;
        }
    }
    // A brick announces itself as one unless told otherwise: the HVAC brick
    // that the default identification text names.
    if (options->brick && !typeGiven) {
        settings->discovery.type = kBrickDefaultType;
        settings->gateway.type = kBrickDefaultType;
    }
    if (options->brick && !subtypeGiven) {
        settings->discovery.subtype = kBrickDefaultSubtype;
        settings->gateway.subtype = kBrickDefaultSubtype;
    }
    return true;
}

// Every probe flag takes a value, so arguments are read in pairs and a flag with nothing after it
// fails. --port rejects "none" because the list must not be empty, and --wait-ms is bounded at
// 60000 ms. Fields whose flags are not given keep what the caller put in *options.
bool ParseProbeArgs(const std::vector<std::string>& args, CProbeOptions* options, std::string* error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (i + 1 >= args.size()) {
            *error = flag + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        bool ok = false;
        if (flag == "--to")
            ok = ParseIPv4(value, &options->targetNetworkOrder);
        else if (flag == "--port")
            ok = ParsePortList(value, &options->ports) && !options->ports.empty();
        else if (flag == "--wait-ms")
            ok = ParseNumber(value, &options->waitMs) && options->waitMs <= 60000;
        else {
            *error = "unknown flag " + flag;
            return false;
        }
        if (!ok) {
            *error = "bad value for " + flag;
            return false;
        }
    }
    return true;
}
