#include "app/SystemFacts.h"

uint32_t OpenDescriptorCount()
{
    // Winsock sockets are handles, not descriptors, and no open-file limit
    // counts them (NvRaiseOpenFileLimit reports none).
    return 0;
}
