/*
 * Helpers for Windows-style paths that need no system calls: splitting a path into components or
 * at its last separator, comparing names without regard to ASCII case, checking names read from
 * folders, and wildcard matching. A last file error is kept for each thread; NvFailFile stores a
 * number and returns false, so a failing branch ends in one return, and NvSplitPathComponents
 * reports a ".." through it. Wildcard matching tries the pattern as given, then, for a pattern
 * ending in ".*", once more without that ending.
 */
#include "platform/WinPath.h"

#include <string_view>
#include <vector>

namespace {

// Because it is thread_local, each thread reads only its own failures, and a failure on another
// thread never overwrites it.
thread_local int t_lastFileError = 0;

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool MatchFrom(std::string_view pattern, std::string_view name)
{
    // Greedy match with one backtrack point per "*", which is enough because
    // a later "*" can absorb whatever an earlier one would have taken.
    size_t p = 0;
    size_t n = 0;
    // starP is the last "*" seen and starN the name position it was tried from. On a mismatch that
    // star takes one more name character and matching resumes just after the star.
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // For pattern "a*c" and name "abc": 'a' matches, then '*' records starP=1 and starN=1.
            // 'c' fails against 'b', so n becomes 2 and p becomes 2. 'c' then matches, p reaches 3
            // and the match succeeds.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over at the end match the empty rest of the name, so "AB*" matches "AB".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace

// Appends to *components without clearing it, and stops at the first "..".
bool NvSplitPathComponents(const std::string& winPath, size_t pos, std::vector<std::string>* components)
{
    while (pos < winPath.size()) {
        const size_t end = winPath.find_first_of("\\/", pos);
        const std::string part = winPath.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // For the last component end is npos, so pos jumps to the end of the path and the loop
        // stops.
        pos = (end == std::string::npos) ? winPath.size() : end + 1;
        // Doubled or trailing separators, as in "A\\B\" or "A//B", give empty parts that are
        // skipped here.
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return NvFailFile(NV_ERROR_INVALID_NAME);
        components->push_back(part);
    }
    return true;
}

int NvLastFileError()
{
    return t_lastFileError;
}

void NvSetLastFileError(int winError)
{
    t_lastFileError = winError;
}

bool NvFailFile(int winError)
{
    t_lastFileError = winError;
    return false;
}

bool NvSameNameIgnoringCase(const std::string& a, const std::string& b)
{
    // Lowering is done byte for byte, so names of different lengths can never be equal.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

bool NvIsPlainName(const std::string& name)
{
    // A name holding '\0' would be cut short when it is used as a C string, so it is refused.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string::npos
        && name.find('\0') == std::string::npos;
}

bool NvMatchWildcard(const std::string& pattern, const std::string& name)
{
    if (MatchFrom(pattern, name))
        return true;
    // "NAME.*" also finds "NAME", and so "*.*" finds every name.
    const size_t n = pattern.size();
    // The n >= 2 check keeps the indexes in range. The retry drops the last two characters, so
    // "README.*" becomes "README".
    return n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*'
        && MatchFrom(std::string_view(pattern).substr(0, n - 2), name);
}

void NvSplitLastComponent(const std::string& winPath, std::string* folder, std::string* name)
{
    const size_t sep = winPath.find_last_of("\\/");
    if (sep == std::string::npos) {
        // With no separator, "C:FILE" splits into folder "C:" and name "FILE", while "FILE" alone
        // gives an empty folder.
        const bool drive = winPath.size() >= 2 && winPath[1] == ':';
        *folder = drive ? winPath.substr(0, 2) : "";
        *name = drive ? winPath.substr(2) : winPath;
        return;
    }
    // The separator of a rooted path such as "\FILE" or "C:\FILE" belongs to
    // the folder, or the folder would turn into a relative one.
    const bool rootSeparator = sep == 0 || (sep == 2 && winPath[1] == ':');
    *folder = winPath.substr(0, rootSeparator ? sep + 1 : sep);
    *name = winPath.substr(sep + 1);
}

