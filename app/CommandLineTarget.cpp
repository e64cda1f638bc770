/*
 * Turns a TARGET text into list rows and reads the password the command line was given.
 * KindOfTarget sorts the text by its form alone, and RowsFittingTarget applies that one kind to
 * every row, so an address target is never compared with names and a name is never compared with
 * addresses. FindTargetRow narrows the result to a single row or a sentinel. ReadPassword reads at
 * most one line from a file, from standard input, or from a no-echo terminal prompt, and
 * PasswordFromText strips a leading byte-order mark and the line end.
 */
#include "app/CommandLineTarget.h"

#include "app/SystemFacts.h"
#include "common/SystemEntry.h"
#include "platform/HostFolders.h"
#include "platform/Inet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// "a.b.c.d" or "a.b.c.d:port", strictly; port 0 when none is given.
bool ParseAddressTarget(const std::string& target, uint32_t* address, uint32_t* port)
{
    // With no colon, find gives npos and substr takes the whole text as the host.
    const size_t colon = target.find(':');
    const std::string host = target.substr(0, colon);
    in_addr parsed{};
    // inet_pton with AF_INET accepts only four dotted decimal parts, so a host name or a partial
    // address fails here.
    if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    *port = 0;
    if (colon == std::string::npos)
        return true;
    const std::string digits = target.substr(colon + 1);
    // At most five digits keeps the sum within uint32_t during the loop (99999 at most); the range
    // check after it then rejects values such as 70000.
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

ETargetKind KindOfTarget(const std::string& target)
{
    uint32_t address = 0;
    uint32_t port = 0;
    if (ParseAddressTarget(target, &address, &port))
        return ETargetKind::Address;
    // "NAME (a.b.c.d:port)": the list's own form, which needs the port.
    const size_t open = target.rfind(" (");
    if (open != std::string::npos && target.size() > open + 3 && target.back() == ')' &&
        ParseAddressTarget(target.substr(open + 2, target.size() - open - 3), &address, &port) && port != 0)
        return ETargetKind::ListText;
    return ETargetKind::Name;
}

std::vector<int> RowsFittingTarget(const std::vector<CListedSystem>& rows, const std::string& target)
{
    const ETargetKind kind = KindOfTarget(target);
    uint32_t address = 0;
    uint32_t port = 0;
    // Only Address needs the parsed numbers, so the parse is repeated here for that kind alone.
    if (kind == ETargetKind::Address)
        ParseAddressTarget(target, &address, &port);
    std::vector<int> fitting;
    for (size_t i = 0; i < rows.size(); ++i) {
        const CSystemEntry* entry = rows[i].entry;
        bool fits = false;
        switch (kind) {
        case ETargetKind::ListText:
            // The shown text is compared, so a list text can fit even a row that has no entry.
            fits = rows[i].text == target;
            break;
        case ETargetKind::Address:
            // Port 0 means none was given, so a bare address fits every row at that address
            // whatever its port. A row without an entry never fits an address or a name.
            fits = entry && entry->address == address && (port == 0 || entry->port == port);
            break;
        case ETargetKind::Name:
            fits = entry && entry->name == target;
            break;
        }
        if (fits)
            fitting.push_back(static_cast<int>(i));
    }
    return fitting;
}

int FindTargetRow(const std::vector<CListedSystem>& rows, const std::string& target)
{
    const std::vector<int> fitting = RowsFittingTarget(rows, target);
    if (fitting.empty())
        return kTargetNone;
    // Several fitting rows give kTargetAmbiguous rather than the first of them, so a name that two
    // systems share is never settled by list order.
    return fitting.size() == 1 ? fitting.front() : kTargetAmbiguous;
}

std::string PasswordFromText(const std::string& text)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The mark is skipped only at the very start. substr of a shorter text yields fewer bytes, so
    // a text under three bytes never matches.
    const size_t begin = std::string_view(text).substr(0, kByteOrderMark.size()) == kByteOrderMark
                             ? kByteOrderMark.size()
                             : 0;
    const size_t end = text.find_first_of("\r\n", begin);
    // Example: the mark followed by "pw\r\n" gives begin 3 and end 5, and the result is "pw". A
    // text without a line end returns everything after begin.
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

bool ReadPassword(const std::string& path, std::string* password, std::string* problem)
{
    // Only standard input that is a terminal gets the prompt; a pipe or a redirected file is read
    // like any other file below.
    if (path == "-" && StdinIsTerminal()) {
        std::string line;
        if (!AskPasswordOnTerminal("Password: ", kMaxPasswordFileBytes, &line)) {
            *problem = "no password was typed";
            return false;
        }
        *password = PasswordFromText(line);
        return true;
    }
    // Standard input is read here too but is not closed afterwards; see the check before fclose.
    FILE* file = path == "-" ? stdin : NvOpenHostFile(path, "rb");
    if (!file) {
        *problem = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    // One line is all that is read: standard input from a pipe that stays
    // open must not hold the run.
    std::string text;
    // Reading stops at the byte limit, at end of file, or after the first newline. The newline is
    // kept so that PasswordFromText can cut it off, and a longer first line is cut at
    // kMaxPasswordFileBytes.
    for (int c; text.size() < kMaxPasswordFileBytes && (c = std::getc(file)) != EOF;) {
        text += static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // The error state is read before fclose, because after fclose the stream can no longer be
    // asked.
    const bool failed = std::ferror(file) != 0;
    if (file != stdin)
        std::fclose(file);
    if (failed) {
        *problem = "cannot read the password file " + path;
        return false;
    }
    *password = PasswordFromText(text);
    return true;
}
