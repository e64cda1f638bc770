// The release check of Start: an update from a folder that holds no release
// for the system would stop the system's programs and clean its files before
// its first copy failed, so Start checks the folder first. In the window the
// user is told which folder it was and chooses the release folder with the
// system's folder chooser; a folder that checks out is remembered in the
// setting Paths/ReleaseFolder, so the next start of the program reads the
// release from there too.
#include "app/NVUPDATEDlg.h"

#include "brick/Firmware.h"
#include "common/SystemEntry.h"
#include "platform/Settings.h"
#include "update/ReleaseCheck.h"
#include "update/ReleaseRoot.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kBoxCaption = "NVUPDATE";
constexpr const char* kChooserCaption = "Choose the release folder";

// The firmware images a board's flash step may load: the one of the type the
// user named, else any of them (the board names its flavour only once it
// answers the flash step).
std::vector<std::string> FirmwareCandidates(int brickKind)
{
    std::vector<std::string> names;
    if (const CBrickFlavour* chosen = FindBrickFlavour(brickKind)) {
        names.emplace_back(chosen->fileName);
        return names;
    }
    for (const CBrickFlavour& flavour : BrickFlavours())
        names.emplace_back(flavour.fileName);
    return names;
}

void RememberReleaseFolder(const std::string& folder)
{
    if (!NvWriteProfileString("Paths", "ReleaseFolder", folder))
        std::fprintf(stderr, "nvupdate: the release folder could not be remembered in %s\n",
                     NvSettingsFilePath().c_str());
}

}  // namespace

bool CNVUPDATEDlg::EnsureRelease(const CSystemEntry& system)
{
    const std::vector<std::string> firmware = FirmwareCandidates(system.brickKind);
    const std::string typeName = SystemTypeName(system.type, system.subtype);
    std::string chosen;
    bool tell = true;   // after a folder that could not be entered, the chooser comes straight back
    for (;;) {
        const std::string missing = MissingReleasePart(system, firmware);
        if (missing.empty()) {
            if (!chosen.empty())
                RememberReleaseFolder(chosen);
            m_releaseProblem.clear();
            return true;
        }
        const std::string folder = GetReleaseRoot();
        m_releaseProblem =
            "no release for " + typeName + " in " + folder + " (missing or unreadable: " + missing + ")";
        if (!m_askForReleaseFolder) {
            m_lastStart = EStartResult::NoRelease;
            return false;
        }
        if (tell)
            MessageBox("No release for " + typeName + " in the release folder\n" + folder +
                           "\n\nMissing or unreadable: " + missing + "\n\nChoose the folder that holds the release.",
                       kBoxCaption, MB_OK | MB_ICONERROR);
        tell = true;
        chosen.clear();
        if (!ChooseFolder(kChooserCaption, folder, &chosen)) {
            m_lastStart = EStartResult::NoRelease;
            return false;
        }
        std::string problem;
        if (!EnterReleaseFolder(chosen, &problem)) {
            MessageBox(problem, kBoxCaption, MB_OK | MB_ICONERROR);
            chosen.clear();
            tell = false;
        }
    }
}
