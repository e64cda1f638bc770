// Dialog templates, strings and the icon, kept as data. Positions and sizes
// are in dialog units, as the layouts were drawn; each back end converts them
// with its dialog font's base units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class CtlKind {
    GroupBox,
    RadioButton,
    CheckBox,
    PushButton,
    DefPushButton,
    ListBox,
    Edit,
    Static,
    Icon,
    ProgressBar,
};

// Control style flags (only those the dialogs use).
enum : uint32_t {
    CTL_GROUP = 1u << 0,            // first control of a radio group
    CTL_SORTED = 1u << 1,           // list box keeps its strings sorted
    CTL_NOTIFY = 1u << 2,           // list box reports selection changes
    CTL_PASSWORD = 1u << 3,         // edit hides its characters
    CTL_AUTOHSCROLL = 1u << 4,      // edit scrolls horizontally
    CTL_DISABLED = 1u << 5,         // starts disabled
    CTL_VSCROLL = 1u << 6,          // vertical scroll bar
    CTL_BORDER = 1u << 7,
    CTL_NO_INTEGRAL_HEIGHT = 1u << 8,
    CTL_TABSTOP = 1u << 9,
    CTL_HAS_STRINGS = 1u << 10,
};

// Dialog style flags.
enum : uint32_t {
    DLG_VISIBLE = 1u << 0,          // shown as soon as it is created
    DLG_TOOL_WINDOW = 1u << 1,      // small caption
    DLG_SYSMENU = 1u << 2,
};

struct CControlTemplate {
    int id;                         // -1 for controls nobody addresses
    CtlKind kind;
    const char* text;
    uint32_t style;
    int x, y, cx, cy;
};

struct CDialogTemplate {
    int id;
    const char* caption;
    int cx, cy;
    const char* fontName;
    int fontSize;
    uint32_t style;
    const CControlTemplate* controls;
    size_t controlCount;
};

// nullptr when there is no such resource.
const CDialogTemplate* FindDialogTemplate(int id);
const char* LoadStringResource(int id);

// The program icon (resource 128) as 32-bit RGBA pixels, row by row.
struct CIconImage {
    int width;
    int height;
    const uint8_t* rgba;
};
const CIconImage* FindIconResource(int id);
// The icon at size x size pixels, RGBA with straight alpha, row by row: each
// pixel the average of the icon pixels it covers, weighted by their alpha so
// that transparent pixels lend no colour to the edge (grown, the icon pixel
// it stands on). The window's icon and the program file's are made so.
std::vector<uint8_t> ScaleIconImage(const CIconImage& icon, int size);

constexpr int IDR_MAINFRAME = 128;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_ABOUTBOX = 100;
