/*
 * Makes and empties folders on this computer by joining names with one backslash and walking
 * NvFindFiles listings. A folder is emptied depth first, each real sub-folder emptied before it is
 * removed, while files and links are deleted as single entries; a failed deletion is not checked.
 */
#include "update/FolderUtil.h"

#include "platform/FileSystem.h"

#include <vector>

namespace {

std::string Join(const std::string& folder, const std::string& name)
{
    return folder + "\\" + name;
}

bool IsDotName(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

}  // namespace

int EnsureFolder(const std::string& name, const std::string& root)
{
    const std::string path = Join(root, name);
    // An existing path of any kind counts as done, so nothing is created over a file of that name.
    if (NvPathExists(path))
        return 1;
    return NvCreateFolder(path) ? 1 : 0;
}

void DeleteFolderContents(const std::string& folder)
{
    std::vector<NvFoundFile> entries;
    if (!NvFindFiles(Join(folder, "*.*"), &entries))
        return;
    for (const NvFoundFile& entry : entries) {
        // This skips "." and "..", and with them every entry whose name starts with a dot.
        if (IsDotName(entry.name))
            continue;
        const std::string path = Join(folder, entry.name);
        // A link to a folder goes as a link: emptying what it points at would
        // reach outside the folder being cleaned.
        if (entry.isFolder && !entry.isLink) {
            // The sub-folder is emptied first so that NvRemoveFolder finds it empty.
            DeleteFolderContents(path);
            NvRemoveFolder(path);
        } else {
            NvDeleteFile(path);
        }
    }
}

void DeleteMatchingFiles(const std::string& folder, const std::string& pattern)
{
    std::vector<NvFoundFile> entries;
    if (!NvFindFiles(Join(folder, pattern), &entries))
        return;
    for (const NvFoundFile& entry : entries)
        if (!entry.isFolder && !IsDotName(entry.name))
            NvDeleteFile(Join(folder, entry.name));
}
