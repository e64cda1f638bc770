/*
 * Turns the flags and control lines of the services simulator into CServicesOptions and
 * CServicesSettings. Flags that are also switch lines are rewritten as control lines and passed to
 * ApplyServicesControlLine, so a flag and its line share one parser and one set of limits. The
 * other flags set options directly. A system spec is parsed into a local copy that reaches the
 * settings only when every item in it is valid.
 */
#include "sim/ServicesOptions.h"

#include "common/CodePage.h"
#include "sim/SimOptions.h"

#include <arpa/inet.h>
#include <charconv>
#include <map>

namespace {

// The whole text must be a number of type T. Trailing text, a sign that T cannot hold, or a value
// out of range all fail; for example, "70000" read into a uint16_t gives false.
template <typename T>
bool ParseNumber(const std::string& text, T* value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Only the exact texts "0" and "1" are accepted.
bool ParseFlag01(const std::string& text, bool* value)
{
    if (text != "0" && text != "1")
        return false;
    *value = text == "1";
    return true;
}

// "A.B.C.D:P"
bool ParseEndpoint(const std::string& text, uint32_t* address, uint16_t* port)
{
    const size_t colon = text.rfind(':');
    return colon != std::string::npos && ParseIPv4(text.substr(0, colon), address) &&
           ParseNumber(text.substr(colon + 1), port);
}

// "none" or a port number.
bool ParseRolePort(const std::string& text, bool* enabled, uint16_t* port)
{
    // "none" leaves the stored port as it was.
    if (text == "none") {
        *enabled = false;
        return true;
    }
    *enabled = true;
    return ParseNumber(text, port);
}

// The first word picks the fault, and a number after it is allowed only for slow. "slow 5000" sets
// 5000 ms, plain "slow" restores kDefaultSlowMs, and "status 5" fails. The settings change only
// after every check has passed.
bool ParseAddressFault(const std::string& args, CServicesSettings* settings)
{
    static const std::map<std::string, EAddressFault> kFaults = {
        {"none", EAddressFault::kNone},           {"status", EAddressFault::kStatus},
        {"wrong-name", EAddressFault::kWrongName}, {"slow", EAddressFault::kSlow},
        {"oversize", EAddressFault::kOversize},   {"close", EAddressFault::kClose},
    };
    const size_t blank = args.find(' ');
    const auto it = kFaults.find(args.substr(0, blank));
    if (it == kFaults.end())
        return false;
    uint32_t slowMs = kDefaultSlowMs;
    if (blank != std::string::npos &&
        (it->second != EAddressFault::kSlow || !ParseNumber(args.substr(blank + 1), &slowMs) || slowMs > 3600000))
        return false;
    settings->addressFault = it->second;
    settings->slowMs = slowMs;
    return true;
}

} // namespace

// This is a linear scan that converts each name to its code-page form on every call and returns
// the first exact match.
const CServiceSystem* CServicesSettings::FindByWireName(const std::string& wireName) const
{
    for (const CServiceSystem& system : systems) {
        if (ToCodePage(system.name) == wireName)
            return &system;
    }
    return nullptr;
}

std::string DottedText(uint32_t addressNetworkOrder)
{
    // INET_ADDRSTRLEN fits any dotted IPv4 text, and the buffer is zeroed beforehand.
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addressNetworkOrder;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool ParseSystemSpec(const std::string& spec, CServiceSystem* system, std::string* error)
{
    CServiceSystem parsed;
    size_t start = 0;
    size_t comma = spec.find(',');
    parsed.name = spec.substr(0, comma);
    if (parsed.name.empty() || parsed.name.size() > 255) {
        *error = "a system needs a name of 1 to 255 bytes";
        return false;
    }
    while (comma != std::string::npos) {
        start = comma + 1;
        comma = spec.find(',', start);
        const std::string item = spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = eq != std::string::npos;
        if (key == "public")
            ok = ok && ParseEndpoint(value, &parsed.publicAddress, &parsed.publicPort);
        else if (key == "second")
            ok = ok && (parsed.hasSecond = ParseEndpoint(value, &parsed.secondAddress, &parsed.secondPort));
        else if (key == "gateway")
            ok = ok && ParseEndpoint(value, &parsed.gatewayAddress, &parsed.gatewayPort);
        else if (key == "relay")
            ok = ok && ParseFlag01(value, &parsed.relayMode);
        else if (key == "open")
            ok = ok && ParseFlag01(value, &parsed.publicOpen);
        else if (key == "challenge")
            parsed.challenge = value;
        else if (key == "number")
            ok = ok && ParseNumber(value, &parsed.number);
        else
            ok = false;
        if (!ok) {
            *error = "bad system item '" + item + "'";
            return false;
        }
    }
    *system = parsed;
    return true;
}

// The command word runs up to the first blank, and the arguments are the rest kept as written. Any
// failure other than a bad system spec gives the generic "not understood" message. On success
// *message is left as it was.
bool ApplyServicesControlLine(const std::string& line, CServicesSettings* settings, std::string* message)
{
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string args = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "reset" && args.empty()) {
        settings->discoveryError.clear();
        settings->addressFault = EAddressFault::kNone;
        settings->slowMs = kDefaultSlowMs;
        settings->relayFault = ERelayFault::kNone;
        return true;
    }
    if (word == "discovery-error" && !args.empty()) {
        // "off" stores the empty string, which the settings treat as the switch being off.
        settings->discoveryError = args == "off" ? "" : args;
        return true;
    }
    if (word == "address-fault" && ParseAddressFault(args, settings))
        return true;
    if (word == "relay-fault" && (args == "none" || args == "silent" || args == "refuse")) {
        settings->relayFault = args == "none"     ? ERelayFault::kNone
                               : args == "silent" ? ERelayFault::kSilent
                                                  : ERelayFault::kRefuse;
        return true;
    }
    if (word == "system") {
        CServiceSystem system;
        if (!ParseSystemSpec(args, &system, message))
            return false;
        // A system replaces the known one with the same name, compared in its typed form rather
        // than its wire form, and keeps its place in the list; a new name is appended.
        for (CServiceSystem& known : settings->systems) {
            if (known.name == system.name) {
                known = system;
                return true;
            }
        }
        settings->systems.push_back(system);
        return true;
    }
    *message = "not understood: " + line;
    return false;
}

// Every flag takes exactly one value, and the flags are handled in order, so a repeated flag keeps
// its last value. Switch flags change the settings at once, so a later bad flag leaves the earlier
// switches applied.
bool ParseServicesArgs(const std::vector<std::string>& args, CServicesOptions* options, CServicesSettings* settings,
                       std::string* error)
{
    // Flags that are control lines: flag name -> command word.
    static const std::map<std::string, std::string> kSwitchFlags = {
        {"--system", "system"},
        {"--discovery-error", "discovery-error"},
        {"--address-fault", "address-fault"},
        {"--relay-fault", "relay-fault"},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (i + 1 >= args.size()) {
            *error = "missing value after " + flag;
            return false;
        }
        const std::string& value = args[++i];
        bool ok = true;
        const auto control = kSwitchFlags.find(flag);
        if (control != kSwitchFlags.end()) {
            std::string why;
            // "--address-fault slow:5000" is the line "address-fault slow 5000".
            std::string argument = value;
            // Only the first colon becomes a blank.
            if (flag == "--address-fault" && argument.find(':') != std::string::npos)
                argument[argument.find(':')] = ' ';
            ok = ApplyServicesControlLine(control->second + " " + argument, settings, &why);
            if (!ok) {
                *error = flag + ": " + why;
                return false;
            }
        } else if (flag == "--bind")
            ok = ParseIPv4(value, &options->bindNetworkOrder);
        else if (flag == "--discovery-port")
            ok = ParseRolePort(value, &options->discovery, &options->discoveryPort);
        else if (flag == "--address-port")
            ok = ParseRolePort(value, &options->address, &options->addressPort);
        else if (flag == "--relay-port")
            ok = ParseRolePort(value, &options->relay, &options->relayPort);
        else if (flag == "--control")
            ok = !(options->controlPath = value).empty();
        else if (flag == "--log")
            ok = !(options->logPath = value).empty();
        else if (flag == "--exit-after-ms")
            ok = ParseNumber(value, &options->exitAfterMs);
        else {
            *error = "unknown flag " + flag;
            return false;
        }
        if (!ok) {
            *error = "bad value for " + flag + ": " + value;
            return false;
        }
    }
    // At least one role has to stay switched on.
    if (!options->discovery && !options->address && !options->relay) {
        *error = "every service is switched off";
        return false;
    }
    return true;
}
