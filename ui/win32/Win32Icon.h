// The program's icons (res/Icon) as Win32 icons, made once from their RGBA
// pixels at the size asked for and kept until the program ends.
#pragma once

#include "ui/win32/Win32Api.h"

// nullptr when there is no such icon or it cannot be made.
HICON NvWin32Icon(int iconId, int size);
