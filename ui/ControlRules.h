// Behaviour of the Windows controls that both back ends must reproduce
// exactly, kept in one place so that the headless and the real windows agree.
#pragma once

#include "res/Template.h"

#include <string>
#include <vector>

// Where a sorted list box puts text: after every item that compares equal or
// lower, comparing case-insensitively like the Windows list box does.
int NvSortedInsertIndex(const std::vector<std::string>& items, const std::string& text);

// The radio buttons of the group that contains radioId, in template order. A
// group runs from a radio button marked CTL_GROUP up to the next control
// marked CTL_GROUP (or the end); controls of other kinds inside it are
// skipped. Empty when radioId is not a radio button of tmpl.
std::vector<int> NvRadioGroupOf(const CDialogTemplate& tmpl, int radioId);

// The control of tmpl with id, or nullptr (id -1 never matches).
const CControlTemplate* NvFindControl(const CDialogTemplate& tmpl, int id);
