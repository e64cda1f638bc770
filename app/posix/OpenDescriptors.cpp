/*
 * Counts this process's open descriptors by listing /proc/self/fd.
 */
#include "app/SystemFacts.h"

#include <dirent.h>

uint32_t OpenDescriptorCount()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    uint32_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    // Example: four numbered entries give 3; an empty listing gives 0.
    return count > 0 ? count - 1 : 0;   // the listing's own descriptor
}
