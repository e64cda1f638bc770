// Windows gives the program's path as it was started (GetModuleFileNameW,
// the platform's NvGetProgramPath), through a link's own name too: nothing
// to add to it. A shortcut (.lnk) starts its target, under the target's name.
#include "app/SystemFacts.h"

bool StartedPathOfProgram(const std::string& /*programFile*/, std::string* /*started*/)
{
    return false;
}
