// The dialog layouts of the program, as they were drawn (dialog units).
#include "res/Template.h"

#include <iterator>

namespace {

// Style shared by the lists of the general main dialog, the OEM main dialog and the brick-type
// dialog. The connecting and update lists spell out their own styles so that they are not sorted,
// and the update list also leaves out CTL_NOTIFY.
constexpr uint32_t kListStyle = CTL_SORTED | CTL_NOTIFY | CTL_HAS_STRINGS | CTL_NO_INTEGRAL_HEIGHT | CTL_VSCROLL |
                                CTL_BORDER | CTL_TABSTOP;
// Style for the system name and password edits of the general main dialog; the password edit adds
// CTL_PASSWORD to it.
constexpr uint32_t kEditStyle = CTL_AUTOHSCROLL | CTL_BORDER | CTL_TABSTOP;
// Face name that every template below uses, each at point size 8, so one change here moves all six
// dialogs together.
constexpr const char* kDialogFont = "MS Shell Dlg";

// About box.
constexpr CControlTemplate kAbout[] = {
    {-1, CtlKind::Icon, nullptr, 0, 11, 17, 21, 20},
    {-1, CtlKind::Static, "NVUPDATE Version 1.0", 0, 40, 10, 119, 8},
    {1, CtlKind::DefPushButton, "OK", CTL_GROUP | CTL_TABSTOP, 178, 7, 50, 16},
};

// Main dialog, general edition. Button 1 starts a new group so that the
// radio group of 1002 ends with 1010.
constexpr CControlTemplate kMainGeneral[] = {
    {-1, CtlKind::GroupBox, "Select The System you would like to upgrade", 0, 7, 7, 193, 179},
    {1002, CtlKind::RadioButton, "Local Network", CTL_GROUP | CTL_TABSTOP, 12, 24, 61, 10},
    {1001, CtlKind::ListBox, nullptr, kListStyle, 12, 40, 183, 51},
    {1003, CtlKind::RadioButton, "Internet", 0, 12, 107, 43, 10},
    {1013, CtlKind::Static, "System Name", 0, 12, 124, 44, 8},
    {1004, CtlKind::Edit, nullptr, kEditStyle, 69, 122, 126, 14},
    {1014, CtlKind::Static, "Password", 0, 12, 144, 32, 8},
    {1005, CtlKind::Edit, nullptr, kEditStyle | CTL_PASSWORD, 69, 142, 126, 14},
    {1010, CtlKind::RadioButton, "This Computer", 0, 12, 165, 62, 10},
    {1, CtlKind::DefPushButton, "Start", CTL_GROUP | CTL_TABSTOP | CTL_DISABLED, 150, 192, 50, 16},
    {2, CtlKind::PushButton, "Cancel", CTL_TABSTOP, 95, 192, 50, 16},
    {1012, CtlKind::CheckBox, "Shutdown When Done", CTL_TABSTOP, 7, 196, 87, 10},
};

// Main dialog, OEM edition.
constexpr CControlTemplate kMainOem[] = {
    {1, CtlKind::DefPushButton, "Start", CTL_GROUP | CTL_TABSTOP, 135, 148, 50, 14},
    {2, CtlKind::PushButton, "Cancel", CTL_TABSTOP, 79, 148, 50, 14},
    {1001, CtlKind::ListBox, nullptr, kListStyle, 7, 20, 178, 51},
    {-1, CtlKind::Static, "Local Systems", 0, 7, 7, 46, 8},
    {-1, CtlKind::Static, "Select Wavedial system above and click start.", 0, 7, 79, 156, 8},
    {-1, CtlKind::Static, "If no systems appear in the list, check network settings", 0, 7, 96, 178, 8},
    {-1, CtlKind::Static, "and try again.", 0, 7, 106, 46, 8},
    {-1, CtlKind::Static, "NOTE: This PC must be on the same network subnet", 0, 7, 122, 168, 8},
    {-1, CtlKind::Static, "to perform this upgrade.", 0, 7, 132, 80, 8},
};

// Connecting dialog: the list keeps arrival order, so it is not sorted.
constexpr CControlTemplate kConnect[] = {
    {1006, CtlKind::ListBox, nullptr,
     CTL_BORDER | CTL_VSCROLL | CTL_TABSTOP | CTL_NOTIFY | CTL_HAS_STRINGS | CTL_NO_INTEGRAL_HEIGHT, 7, 7, 172, 69},
};

// Brick-type dialog.
constexpr CControlTemplate kFixBrick[] = {
    {1, CtlKind::DefPushButton, "OK", CTL_GROUP | CTL_TABSTOP, 129, 18, 50, 14},
    {2, CtlKind::PushButton, "Cancel", CTL_TABSTOP, 129, 36, 50, 14},
    {-1, CtlKind::Static, "Brick Types", 0, 7, 7, 40, 8},
    {1011, CtlKind::ListBox, nullptr, kListStyle, 7, 18, 114, 99},
};

// Update progress dialog: the log keeps arrival order, so it is not sorted;
// it takes most of the window because a technician reads it line by line.
constexpr CControlTemplate kUpdate[] = {
    {1009, CtlKind::ListBox, nullptr,
     CTL_BORDER | CTL_VSCROLL | CTL_TABSTOP | CTL_HAS_STRINGS | CTL_NO_INTEGRAL_HEIGHT, 7, 7, 276, 118},
    {-1, CtlKind::Static, "Total Progress", 0, 7, 131, 60, 8},
    {1007, CtlKind::ProgressBar, nullptr, CTL_BORDER, 7, 141, 276, 10},
    {-1, CtlKind::Static, "Item Progress", 0, 7, 156, 60, 8},
    {1008, CtlKind::ProgressBar, nullptr, CTL_BORDER, 7, 166, 276, 10},
    {2, CtlKind::PushButton, "Cancel", CTL_TABSTOP, 233, 181, 50, 14},
};

// Each entry holds the id, the caption, the width and height in dialog units, the font and its
// size, the window style, and the control array with its count. std::size keeps each count in step
// with its array when controls are added or removed. The connecting dialog (129) is the only one
// without DLG_VISIBLE and the only tool window.
constexpr CDialogTemplate kTemplates[] = {
    {IDD_ABOUTBOX, "About NVUPDATE", 235, 55, kDialogFont, 8, DLG_VISIBLE | DLG_SYSMENU, kAbout, std::size(kAbout)},
    {102, "OrvoUpdate", 207, 215, kDialogFont, 8, DLG_VISIBLE | DLG_SYSMENU, kMainGeneral, std::size(kMainGeneral)},
    {132, "Wavedial Update", 192, 169, kDialogFont, 8, DLG_VISIBLE | DLG_SYSMENU, kMainOem, std::size(kMainOem)},
    {129, "Connecting to Norvane System", 186, 83, kDialogFont, 8, DLG_TOOL_WINDOW | DLG_SYSMENU, kConnect,
     std::size(kConnect)},
    {130, "Updating System...", 290, 202, kDialogFont, 8, DLG_VISIBLE | DLG_SYSMENU, kUpdate, std::size(kUpdate)},
    {131, "Select Brick Type", 186, 124, kDialogFont, 8, DLG_VISIBLE | DLG_SYSMENU, kFixBrick, std::size(kFixBrick)},
};

} // namespace

// Linear search over the six entries. The result points into static storage and stays valid for
// the whole run. An id with no entry, such as 999, gives nullptr, and callers must check for it.
// If two entries shared an id, only the first could ever be found.
const CDialogTemplate* FindDialogTemplate(int id)
{
    // Taking each entry by reference makes the returned address point into kTemplates itself, not
    // into a loop copy that would die at the end of the iteration.
    for (const CDialogTemplate& tmpl : kTemplates) {
        if (tmpl.id == id)
            return &tmpl;
    }
    return nullptr;
}
