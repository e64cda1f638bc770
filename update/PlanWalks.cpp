// The walks of the update plan over the release tree, and its file filter.
#include "update/Plan.h"

#include "common/SystemEntry.h"
#include "platform/FileSystem.h"
#include "platform/WinPath.h"
#include "update/CopyFile.h"
#include "update/PlanTables.h"
#include "update/ReleaseRoot.h"

#include <vector>

namespace {

// The entries a walk may copy. The platform never lists "." or "..", nor a
// name holding a separator, so no copied name can climb out of its folder.
std::vector<NvFoundFile> ListPlainFiles(const std::string& pattern)
{
    std::vector<NvFoundFile> found;
    std::vector<NvFoundFile> files;
    if (!NvFindFiles(pattern, &found))
        return files;
    for (NvFoundFile& entry : found) {
        if (entry.name.empty() || entry.name[0] == '.' || entry.isFolder || entry.isLink)
            continue;
        files.push_back(std::move(entry));
    }
    return files;
}

bool BeginsWithIgnoringCase(const std::string& name, const std::string& prefix)
{
    return name.size() >= prefix.size() && NvSameNameIgnoringCase(name.substr(0, prefix.size()), prefix);
}

}  // namespace

void CUpdatePlan::AddFolderFiles(const std::string& folder)
{
    const std::string root = GetReleaseRoot();
    for (const NvFoundFile& file : ListPlainFiles(root + "\\" + folder + "\\*.*")) {
        if (IsReleaseFileWanted(file.name))
            AppendCopy(new CCopyFile(root, folder, file.name, file.name));
    }
}

void CUpdatePlan::AddPatternFiles(const std::string& pattern)
{
    const std::string source = GetReleaseRoot() + "\\" + GetGatewayFolder();
    for (const NvFoundFile& file : ListPlainFiles(source + "\\" + pattern))
        AppendCopy(new CCopyFile(source, "", file.name, file.name));
}

void CUpdatePlan::AddDriverFiles()
{
    const std::string source = GetReleaseRoot() + "\\" + GetGatewayFolder();
    for (const NvFoundFile& file : ListPlainFiles(source + "\\DRIVERS\\*.DLL")) {
        if (IsReleaseFileWanted(file.name))
            AppendCopy(new CCopyFile(source, "DRIVERS", file.name, "_" + file.name));
    }
}

int CUpdatePlan::IsReleaseFileWanted(const std::string& name) const
{
    // Only the names are tested, not the extension: a Windows CE system
    // still gets its drivers and the DLLs of the walked folders.
    if (IsWinCe() && BeginsWithIgnoringCase(name, "DLL"))
        return 0;
    return 1;
}

std::string CUpdatePlan::GetGatewayFolder() const
{
    return GatewayFolderForType(m_system.type);
}
