#include "app/VersionGate.h"

#include "common/EscapeControls.h"
#include "common/VersionNumber.h"

#include <algorithm>

bool IsUpgradableVersion(const std::string& version)
{
    const uint32_t remote = VersionToNumber(version);
    return remote >= VersionToNumber(kMinimumVersion) && remote <= VersionToNumber(kMaximumVersion);
}

std::string VersionRefusalText(const std::string& version)
{
    std::string target = kMaximumVersion;
    std::replace(target.begin(), target.end(), '_', '.');
    // The text ends at its first NUL byte, as any C string shown to the user;
    // the system chose it, so a line break or an escape in it is shown, not
    // obeyed (the box's own lines are the only ones).
    const std::string shown = EscapeControls(version.c_str());
    return "ERROR:\nCannot Upgrade From Version:\n" + shown + "\nto Version\n" + target +
           "\nMinimum Version : " + kMinimumVersion + "\nMaximum Version : " + kMaximumVersion;
}
