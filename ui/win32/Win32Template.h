// A dialog template of res/ as the in-memory DLGTEMPLATEEX that
// CreateDialogIndirectParamW takes: the same dialog units, the font the
// template names ("MS Shell Dlg" 8 when it names none), one item per control
// in template order, so that the n-th child window is the n-th control.
#pragma once

#include "res/Template.h"

#include <cstdint>
#include <vector>

enum class DialogRole {
    MainWindow,     // no owner: in the task bar, with a minimise button
    Owned,          // shown above its owner
};

// 16-bit words, DWORD-aligned from the start (the vector's storage is).
std::vector<uint16_t> NvBuildDialogTemplate(const CDialogTemplate& tmpl, DialogRole role);
