/*
 * Turns the link's command-line flags into CLinkOptions, with each flag except --udp taking the
 * next argument as its value. The first unknown flag, missing value or bad value stops parsing
 * with *error set. Fields that no flag names keep what the caller's struct held, and a repeated
 * flag overrides the earlier one.
 */
#include "sim/LinkOptions.h"

#include "sim/SimOptions.h"

#include <charconv>
#include <cstdlib>

namespace {

template <typename T>
bool ParseNumber(const std::string& text, T* value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    // from_chars accepts no leading space or plus sign, rejects a minus sign for unsigned types
    // and reports overflow. So "70000" fails for a uint16_t port, and "8080x" fails because not
    // all of it was read.
    return ec == std::errc() && ptr == end && !text.empty();
}

// "A.B.C.D:P"
bool ParseEndpoint(const std::string& text, uint32_t* address, uint16_t* port)
{
    const size_t colon = text.rfind(':');
    return colon != std::string::npos && ParseIPv4(text.substr(0, colon), address) &&
           ParseNumber(text.substr(colon + 1), port);
}

// "FRACTION:SEED", the fraction from 0 to 1.
bool ParseLoss(const std::string& text, double* loss, uint32_t* seed)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !ParseNumber(text.substr(colon + 1), seed))
        return false;
    const std::string fraction = text.substr(0, colon);
    char* end = nullptr;
    *loss = std::strtod(fraction.c_str(), &end);
    return !fraction.empty() && end == fraction.c_str() + fraction.size() && *loss >= 0 && *loss <= 1;
}

} // namespace

bool ParseLinkArgs(const std::vector<std::string>& args, CLinkOptions* options, std::string* error)
{
    constexpr uint32_t kLongestMs = 60000;
    constexpr uint64_t kFastestKbit = 100000000;
    bool haveTarget = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--udp") {
            options->udp = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            *error = flag + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        bool ok = true;
        uint64_t kbit = 0;
        if (flag == "--listen")
            ok = ParseEndpoint(value, &options->listenAddress, &options->listenPort);
        else if (flag == "--to")
            ok = haveTarget = ParseEndpoint(value, &options->targetAddress, &options->targetPort) &&
                              options->targetPort != 0;
        else if (flag == "--delay-ms")
            ok = ParseNumber(value, &options->timing.delayMs) && options->timing.delayMs <= kLongestMs;
        else if (flag == "--rate-kbit")
            ok = ParseNumber(value, &kbit) && kbit <= kFastestKbit && (options->timing.bitsPerSecond = kbit * 1000, true);
        else if (flag == "--queue-ms")
            ok = ParseNumber(value, &options->timing.queueMs) && options->timing.queueMs <= kLongestMs;
        else if (flag == "--loss")
            ok = ParseLoss(value, &options->loss, &options->lossSeed);
        else if (flag == "--control")
            options->controlPath = value;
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
    if (!haveTarget) {
        *error = "--to A.B.C.D:P is needed";
        return false;
    }
    return true;
}
