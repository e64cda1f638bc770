/*
 * Sorts a found-file list without regard to case, with a byte tiebreak so that the order is total.
 */
#include "platform/FileSystem.h"

#include <algorithm>

namespace {

std::string LowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

void NvSortFoundFiles(std::vector<NvFoundFile>* found)
{
    std::sort(found->begin(), found->end(), [](const NvFoundFile& a, const NvFoundFile& b) {
        const std::string la = LowerAscii(a.name);
        const std::string lb = LowerAscii(b.name);
        // "Apple" and "apple" share the key "apple", so byte order puts "Apple" first, and "b"
        // follows both.
        return la != lb ? la < lb : a.name < b.name;
    });
}
