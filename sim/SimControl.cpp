/*
 * Applies one control line to the device simulator's settings. The line is split into words, and
 * the command word selects the first branch whose word count and values all check out. Each branch
 * validates before it writes, so a rejected line changes nothing and falls through to "not
 * understood". Commands that take free text (name, version, write, stat) re-read the raw line with
 * RestAfterFirstWord so that blanks inside the text survive.
 */
#include "sim/SimControl.h"

#include <charconv>
#include <cstdint>
#include <sstream>
#include <vector>

namespace {

// Extraction with >> splits on any whitespace, so tabs, repeated blanks and a trailing "\r"
// produce no empty words.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// The whole word must parse as a number of type T; the double form reads the drop fraction.
template <typename T>
bool ParseNumber(const std::string& text, T* value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

// A missing word means on. "silent" turns it on, "silent off" turns it off, and "silent off x"
// fails.
bool ParseOnOff(const std::vector<std::string>& w, size_t index, bool* value)
{
    if (w.size() == index) {
        *value = true;
        return true;
    }
    if (w.size() != index + 1)
        return false;
    if (w[index] == "on") {
        *value = true;
        return true;
    }
    if (w[index] == "off") {
        *value = false;
        return true;
    }
    return false;
}

// Codes are limited to 1 through 0x7FFE.
bool ParseCode(const std::string& text, int* code)
{
    return ParseNumber(text, code) && *code > 0 && *code < 0x7FFF;
}

// These parsers write *kind only for a known word, so the branches that pass a settings field
// directly leave it unchanged when the word is rejected.
bool ParseMalformed(const std::string& text, EMalformedKind* kind)
{
    if (text == "negative-length")
        *kind = EMalformedKind::kNegativeLength;
    else if (text == "huge-length")
        *kind = EMalformedKind::kHugeLength;
    else if (text == "bad-string")
        *kind = EMalformedKind::kBadString;
    else if (text == "off")
        *kind = EMalformedKind::kNone;
    else
        return false;
    return true;
}

bool ParseBadCheck(const std::string& text, EBadCheck* kind)
{
    if (text == "wrong")
        *kind = EBadCheck::kWrongSum;
    else if (text == "short")
        *kind = EBadCheck::kShort;
    else if (text == "off")
        *kind = EBadCheck::kOff;
    else
        return false;
    return true;
}

bool ParseHistoryMode(const std::string& text, EHistoryMode* mode)
{
    if (text == "normal")
        *mode = EHistoryMode::kNormal;
    else if (text == "stall")
        *mode = EHistoryMode::kStall;
    else if (text == "repeat")
        *mode = EHistoryMode::kRepeat;
    else
        return false;
    return true;
}

// The text after the command word, blanks inside kept.
std::string RestAfterFirstWord(const std::string& line)
{
    const size_t start = line.find_first_not_of(" \t");
    const size_t gap = line.find_first_of(" \t", start);
    if (gap == std::string::npos)
        return "";
    const size_t rest = line.find_first_not_of(" \t", gap);
    if (rest == std::string::npos)
        return "";
    const size_t last = line.find_last_not_of(" \t\r\n");
    return line.substr(rest, last - rest + 1);
}

} // namespace

bool ApplyControlLine(const std::string& line, CSimSettings* settings, std::string* message)
{
    std::string* const error = message;
    // The message is cleared first, so a command that succeeds without reporting anything leaves
    // it empty.
    message->clear();
    const std::vector<std::string> w = Words(line);
    if (w.empty()) {
        *error = "empty command";
        return false;
    }
    const std::string& cmd = w[0];
    CDiscoverySettings& d = settings->discovery;
    CGatewaySettings& g = settings->gateway;
    bool on = false;
    int code = 0;
    uint32_t number = 0;
    uint64_t bigNumber = 0;

    if (cmd == "name" || cmd == "version") {
        const std::string text = RestAfterFirstWord(line);
        // The length limit is kDiscoveryNameMax; version needs only some text.
        if (text.empty() || (cmd == "name" && text.size() > kDiscoveryNameMax)) {
            *error = cmd == "name" ? "name needs 1 to 27 characters" : "version needs a text";
            return false;
        }
        (cmd == "name" ? d.name : g.versionText) = text;
        return true;
    }
    if (cmd == "silent" && ParseOnOff(w, 1, &on)) {
        d.silent = on;
        return true;
    }
    if (cmd == "badlength" && w.size() == 2 && ParseNumber(w[1], &number) && number <= 256) {
        // A value of 40 is stored as 0, the same value that means off.
        d.badLength = number == 40 ? 0 : number;
        return true;
    }
    if (cmd == "only-port" && w.size() == 2 && ParseNumber(w[1], &number) && number <= 65535) {
        d.onlyPort = static_cast<uint16_t>(number);
        return true;
    }
    if (cmd == "refuse-login" && ParseOnOff(w, 1, &on)) {
        g.refuseLogin = on;
        return true;
    }
    if (cmd == "quiet" && ParseOnOff(w, 1, &on)) {
        g.quiet = on;
        return true;
    }
    // A delay of 0 removes the code's entry instead of storing zero. Delays are capped at 3600000
    // ms.
    if (cmd == "delay" && w.size() == 3 && ParseCode(w[1], &code) && ParseNumber(w[2], &number) &&
        number <= 3600000) {
        if (number == 0)
            g.delayMs.erase(code);
        else
            g.delayMs[code] = number;
        return true;
    }
    // "never CODE" on its own turns the switch on.
    if (cmd == "never" && w.size() >= 2 && ParseCode(w[1], &code) && ParseOnOff(w, 2, &on)) {
        if (on)
            g.never.insert(code);
        else
            g.never.erase(code);
        return true;
    }
    EMalformedKind kind = EMalformedKind::kNone;
    if (cmd == "malformed" && w.size() == 3 && ParseCode(w[1], &code) && ParseMalformed(w[2], &kind)) {
        if (kind == EMalformedKind::kNone)
            g.malformed.erase(code);
        else
            g.malformed[code] = kind;
        return true;
    }
    if (cmd == "close-after-records" && w.size() == 2 && ParseNumber(w[1], &number)) {
        g.closeAfterRecords = number;
        return true;
    }
    if (cmd == "close-after-bytes" && w.size() == 2 && ParseNumber(w[1], &bigNumber)) {
        g.closeAfterBytes = bigNumber;
        return true;
    }
    // "off" is tested before the numeric form, so it is never read as a number.
    if (cmd == "cut-transfer" && w.size() == 2 && w[1] == "off") {
        settings->cut.Off();
        return true;
    }
    if (cmd == "cut-transfer" && w.size() == 2 && ParseNumber(w[1], &bigNumber)) {
        settings->cut.AtBytes(bigNumber);
        return true;
    }
    if (cmd == "cut-transfer" && w.size() == 3 && w[1] == "random" && ParseNumber(w[2], &bigNumber)) {
        settings->cut.Random(bigNumber);
        return true;
    }
    if (cmd == "refuse-transfer" && ParseOnOff(w, 1, &on)) {
        g.refuseTransfer = on;
        return true;
    }
    // ParseBadCheck writes g.badCheck only for a known word.
    if (cmd == "bad-check" && w.size() == 2 && ParseBadCheck(w[1], &g.badCheck))
        return true;
    if (cmd == "never-return" && ParseOnOff(w, 1, &on)) {
        g.neverReturn = on;
        return true;
    }
    if (cmd == "reboot-ms" && w.size() == 2 && ParseNumber(w[1], &number) && number <= 3600000) {
        g.rebootMs = number;
        return true;
    }
    if (cmd == "history-pace" && w.size() == 2 && ParseNumber(w[1], &number) && number <= 3600000) {
        g.historyPaceMs = number;
        return true;
    }
    if (cmd == "history-mode" && w.size() == 2 && ParseHistoryMode(w[1], &g.historyMode))
        return true;
    // The size and fill come from the last two words, and the name is the raw text before them.
    // For "write my file.bin 1024 7", rest is "my file.bin 1024 7". fillAt is the blank before
    // "7", sizeEnd is the end of "1024", sizeAt is the blank before it, and nameEnd is the end of
    // "file.bin", so the name is "my file.bin". Having at least four words guarantees at least one
    // name word. A failed check falls through to "not understood".
    if (cmd == "write" && w.size() >= 4) {
        // The name is everything between the command and the two numbers.
        uint64_t size = 0;
        uint32_t fill = 0;
        const std::string rest = RestAfterFirstWord(line);
        const size_t fillAt = rest.find_last_of(" \t");
        const size_t sizeEnd = rest.find_last_not_of(" \t", fillAt);
        const size_t sizeAt = rest.find_last_of(" \t", sizeEnd);
        const size_t nameEnd = rest.find_last_not_of(" \t", sizeAt);
        if (nameEnd != std::string::npos && ParseNumber(w[w.size() - 2], &size) && size <= INT32_MAX &&
            ParseNumber(w.back(), &fill) && fill <= 255) {
            if (settings->store.WriteFilled(rest.substr(0, nameEnd + 1), size, static_cast<uint8_t>(fill)))
                return true;
            *error = "cannot write the file";
            return false;
        }
    }
    // The rest of the line is the name, blanks included. The reply is the size and the sum,
    // separated by one blank.
    if (cmd == "stat" && w.size() >= 2) {
        CFileFacts facts;
        if (!settings->store.Stat(RestAfterFirstWord(line), &facts)) {
            *error = "no such file";
            return false;
        }
        *message = std::to_string(facts.size) + " " + std::to_string(facts.sum);
        return true;
    }
    CBrickSettings& b = settings->brick;
    if (cmd == "drop-datagrams" && w.size() == 2 && w[1] == "off") {
        b.drop.Off();
        return true;
    }
    double fraction = 0;
    // A NaN fraction fails both comparisons and is rejected.
    if (cmd == "drop-datagrams" && w.size() == 3 && ParseNumber(w[1], &fraction) && fraction >= 0 &&
        fraction <= 1 && ParseNumber(w[2], &bigNumber)) {
        b.drop.Set(fraction, bigNumber);
        return true;
    }
    if (cmd == "fragment-above" && w.size() == 2 && ParseNumber(w[1], &number)) {
        b.fragmentAbove = number;
        return true;
    }
    if (cmd == "refuse-blocks" && ParseOnOff(w, 1, &on)) {
        b.refuseBlocks = on;
        return true;
    }
    if (cmd == "refuse-xmem" && ParseOnOff(w, 1, &on)) {
        b.refuseXmem = on;
        return true;
    }
    if (cmd == "silent-until-config" && ParseOnOff(w, 1, &on)) {
        b.silentUntilConfig = on;
        return true;
    }
    // This only sets a request flag; the line itself closes nothing.
    if (cmd == "drop" && w.size() == 1) {
        settings->dropRequested = true;
        return true;
    }
    // Reset leaves the discovery name, the version text, rebootMs, historyPaceMs, the store and
    // dropRequested as they are.
    if (cmd == "reset" && w.size() == 1) {
        d.silent = false;
        d.badLength = 0;
        d.onlyPort = 0;
        g.refuseLogin = false;
        g.quiet = false;
        g.delayMs.clear();
        g.never.clear();
        g.malformed.clear();
        g.closeAfterRecords = 0;
        g.closeAfterBytes = 0;
        g.refuseTransfer = false;
        g.badCheck = EBadCheck::kOff;
        g.neverReturn = false;
        g.historyMode = EHistoryMode::kNormal;
        settings->cut.Off();
        b.drop.Off();
        b.fragmentAbove = 0;
        b.refuseBlocks = false;
        b.refuseXmem = false;
        b.silentUntilConfig = false;
        return true;
    }
    *error = "not understood: " + cmd;
    return false;
}
