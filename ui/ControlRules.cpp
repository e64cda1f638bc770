/*
 * Implements the control behaviour both back ends share: a case-insensitive comparison decides
 * where sorted list boxes insert text, and linear scans of a template find a control by id or the
 * radio group around one.
 */
#include "ui/ControlRules.h"

#include <algorithm>
#include <cctype>

namespace {

bool LessNoCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

int NvSortedInsertIndex(const std::vector<std::string>& items, const std::string& text)
{
    // upper_bound puts text after equal items: inserting "b" into {"A","B","c"} finds "b" equal to
    // "B" and returns 2.
    const auto at = std::upper_bound(items.begin(), items.end(), text, LessNoCase);
    return static_cast<int>(at - items.begin());
}

const CControlTemplate* NvFindControl(const CDialogTemplate& tmpl, int id)
{
    if (id == -1)
        return nullptr;
    for (size_t i = 0; i < tmpl.controlCount; ++i) {
        if (tmpl.controls[i].id == id)
            return &tmpl.controls[i];
    }
    return nullptr;
}

std::vector<int> NvRadioGroupOf(const CDialogTemplate& tmpl, int radioId)
{
    std::vector<int> group;
    bool containsRadio = false;
    for (size_t i = 0; i < tmpl.controlCount; ++i) {
        const CControlTemplate& ctl = tmpl.controls[i];
        // A group mark ends the scan once the wanted radio was seen; otherwise it discards the
        // radios gathered so far and starts a fresh group.
        if (ctl.style & CTL_GROUP) {
            if (containsRadio)
                break;
            group.clear();
        }
        if (ctl.kind == CtlKind::RadioButton) {
            group.push_back(ctl.id);
            if (ctl.id == radioId)
                containsRadio = true;
        }
    }
    if (!containsRadio)
        group.clear();
    return group;
}
