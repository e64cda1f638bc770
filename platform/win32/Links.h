// What the Windows file layer counts as a link. Symbolic links and junctions
// (mklink /J, made without any rights, the usual way to move a folder to
// another drive) are both name surrogates: the entry stands for another
// name. Cleaning a folder removes such an entry itself and never enters it.
#pragma once

#include "platform/win32/Text.h"

// attributes and reparseTag as the entry's folder lists it (WIN32_FIND_DATAW's
// dwFileAttributes and dwReserved0). A reparse point whose tag is not known
// (0; Wine lists a Unix symbolic link to a folder so) counts as a link too:
// removed, not followed. Other reparse points (deduplicated files, cloud
// placeholders) are plain files and folders.
bool NvIsLinkEntry(DWORD attributes, DWORD reparseTag);
