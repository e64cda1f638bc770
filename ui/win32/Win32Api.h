// The Windows headers as the back end uses them: <windows.h> comes through
// ui/Dialog.h, which drops its macros that collide with the framework's names
// (MessageBox, IDOK, ...); the common controls follow.
#pragma once

#include "ui/Dialog.h"

#include <commctrl.h>
