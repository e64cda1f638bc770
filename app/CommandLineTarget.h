// What the command line needs besides the main dialog: finding the row a
// TARGET names, and reading the password.
#pragma once

#include <string>
#include <vector>

class CSystemEntry;

// One row of the main dialog's list.
struct CListedSystem {
    std::string text;
    const CSystemEntry* entry;
};

// What a TARGET names, by its form alone: a list text ("NAME (a.b.c.d:port)")
// only that text, an address ("a.b.c.d" or "a.b.c.d:port") only a system at
// that address, anything else only a system of that name. A system chooses
// its own name, so a name that looks like an address or a list text never
// stands in for the system there.
enum class ETargetKind { ListText, Address, Name };
ETargetKind KindOfTarget(const std::string& target);

// The indexes of the rows target fits, in list order.
std::vector<int> RowsFittingTarget(const std::vector<CListedSystem>& rows, const std::string& target);

enum : int { kTargetNone = -1, kTargetAmbiguous = -2 };

// The one row target fits; kTargetNone, or kTargetAmbiguous when several do.
int FindTargetRow(const std::vector<CListedSystem>& rows, const std::string& target);

// The password in text: its first line without the line end, and without a
// leading UTF-8 byte-order mark (an editor's, never the password's).
std::string PasswordFromText(const std::string& text);

constexpr size_t kMaxPasswordFileBytes = 4096;

// Reads the password from the file path ("-": standard input), at most
// kMaxPasswordFileBytes of it; standard input that is a terminal is asked
// with a prompt and without echo. False, with *problem, when it cannot be
// read.
bool ReadPassword(const std::string& path, std::string* password, std::string* problem);
