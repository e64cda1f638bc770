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

enum : int { kTargetNone = -1, kTargetAmbiguous = -2 };

// The row target names: its list text, its system name, or its address
// ("a.b.c.d", or "a.b.c.d:port"). kTargetNone, or kTargetAmbiguous when
// several rows fit.
int FindTargetRow(const std::vector<CListedSystem>& rows, const std::string& target);

// The password in text: its first line without the line end.
std::string PasswordFromText(const std::string& text);

constexpr size_t kMaxPasswordFileBytes = 4096;

// Reads the password from the file path ("-": standard input), at most
// kMaxPasswordFileBytes of it. False, with *problem, when it cannot be read.
bool ReadPassword(const std::string& path, std::string* password, std::string* problem);
