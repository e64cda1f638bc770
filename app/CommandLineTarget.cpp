#include "app/CommandLineTarget.h"

#include "common/SystemEntry.h"
#include "platform/Inet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// "a.b.c.d" or "a.b.c.d:port", strictly; port 0 when none is given.
bool ParseAddressTarget(const std::string& target, uint32_t* address, uint32_t* port)
{
    const size_t colon = target.find(':');
    const std::string host = target.substr(0, colon);
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    *port = 0;
    if (colon == std::string::npos)
        return true;
    const std::string digits = target.substr(colon + 1);
    if (digits.empty() || digits.size() > 5)
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        *port = *port * 10 + static_cast<uint32_t>(c - '0');
    }
    return *port >= 1 && *port <= 65535;
}

}  // namespace

int FindTargetRow(const std::vector<CListedSystem>& rows, const std::string& target)
{
    uint32_t address = 0;
    uint32_t port = 0;
    const bool isAddress = ParseAddressTarget(target, &address, &port);
    int found = kTargetNone;
    for (size_t i = 0; i < rows.size(); ++i) {
        const CSystemEntry* entry = rows[i].entry;
        bool fits = rows[i].text == target || (entry && entry->name == target);
        if (!fits && isAddress && entry)
            fits = entry->address == address && (port == 0 || entry->port == port);
        if (!fits)
            continue;
        if (found != kTargetNone)
            return kTargetAmbiguous;
        found = static_cast<int>(i);
    }
    return found;
}

std::string PasswordFromText(const std::string& text)
{
    const size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

bool ReadPassword(const std::string& path, std::string* password, std::string* problem)
{
    FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) {
        *problem = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text(kMaxPasswordFileBytes, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    if (file != stdin)
        std::fclose(file);
    if (failed) {
        *problem = "cannot read the password file " + path;
        return false;
    }
    text.resize(got);
    *password = PasswordFromText(text);
    return true;
}
