/*
 * Serialises a CDialogTemplate into the 16-bit words of an extended in-memory dialog template.
 * NvBuildDialogTemplate derives the window styles from the template flags and the role, writes the
 * header, caption and font, and then writes one item per control in template order. KindOf maps
 * each control kind to a predefined class ordinal or a class name, with its styles.
 * CTemplateWriter only appends words and keeps the string and alignment rules; Take hands its
 * buffer to the caller.
 */
#include "ui/win32/Win32Template.h"

#include "ui/win32/Win32Api.h"
#include "platform/win32/Text.h"

#include <string>

namespace {

// Used when the template gives no font name or an empty one; the comparison in
// NvBuildDialogTemplate then adds DS_FIXEDSYS.
constexpr const char* kDefaultFont = "MS Shell Dlg";
// Point size used when the template's fontSize is zero or negative.
constexpr int kDefaultFontSize = 8;

// Predefined window classes by ordinal, as the resource compiler writes them.
constexpr uint16_t kButtonClass = 0x0080;
constexpr uint16_t kEditClass = 0x0081;
constexpr uint16_t kStaticClass = 0x0082;
constexpr uint16_t kListBoxClass = 0x0083;

// How one control is written: a nonzero classOrdinal selects a predefined class and className is
// ignored; otherwise className is written as a string.
struct ItemKind {
    uint16_t classOrdinal;      // 0: named class
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
};

// The button kinds differ only in their BS_ style. CTL_BORDER becomes a client edge on lists and
// edits but a plain WS_BORDER on statics and progress bars, and icons and group boxes ignore it. A
// kind outside the switch falls back to a left-aligned static.
ItemKind KindOf(const CControlTemplate& ct)
{
    const bool border = (ct.style & CTL_BORDER) != 0;
    switch (ct.kind) {
    case CtlKind::GroupBox:
        return {kButtonClass, nullptr, BS_GROUPBOX, 0};
    case CtlKind::RadioButton:
        return {kButtonClass, nullptr, BS_AUTORADIOBUTTON, 0};
    case CtlKind::CheckBox:
        return {kButtonClass, nullptr, BS_AUTOCHECKBOX, 0};
    case CtlKind::PushButton:
        return {kButtonClass, nullptr, BS_PUSHBUTTON, 0};
    case CtlKind::DefPushButton:
        return {kButtonClass, nullptr, BS_DEFPUSHBUTTON, 0};
    case CtlKind::ListBox: {
        DWORD style = 0;
        if (ct.style & CTL_SORTED)
            style |= LBS_SORT;
        if (ct.style & CTL_NOTIFY)
            style |= LBS_NOTIFY;
        if (ct.style & CTL_HAS_STRINGS)
            style |= LBS_HASSTRINGS;
        if (ct.style & CTL_NO_INTEGRAL_HEIGHT)
            style |= LBS_NOINTEGRALHEIGHT;
        // Example: a sorted, notifying list with CTL_BORDER yields LBS_SORT | LBS_NOTIFY with
        // WS_EX_CLIENTEDGE.
        return {kListBoxClass, nullptr, style, border ? DWORD{WS_EX_CLIENTEDGE} : 0};
    }
    case CtlKind::Edit: {
        DWORD style = ES_LEFT;
        if (ct.style & CTL_AUTOHSCROLL)
            style |= ES_AUTOHSCROLL;
        if (ct.style & CTL_PASSWORD)
            style |= ES_PASSWORD;
        return {kEditClass, nullptr, style, border ? DWORD{WS_EX_CLIENTEDGE} : 0};
    }
    case CtlKind::Static:
        return {kStaticClass, nullptr, SS_LEFT | (border ? DWORD{WS_BORDER} : 0), 0};
    case CtlKind::Icon:
        return {kStaticClass, nullptr, SS_ICON, 0};
    case CtlKind::ProgressBar:
        // The progress bar is the only kind written by class name, as the common controls' class
        // has no predefined ordinal.
        return {0, PROGRESS_CLASSW, border ? DWORD{WS_BORDER} : 0, 0};
    }
    return {kStaticClass, nullptr, SS_LEFT, 0};
}

// Every field, DWORDs and strings included, is laid out as 16-bit words in the order it is
// written.
class CTemplateWriter {
public:
    void Word(uint16_t w) { m_words.push_back(w); }
    // Low word first, matching the little-endian layout in which the dialog manager reads the
    // template.
    void Dword(uint32_t d)
    {
        Word(static_cast<uint16_t>(d & 0xFFFFu));
        Word(static_cast<uint16_t>(d >> 16));
    }
    // Negative coordinates keep their two's complement form: -1 is written as 0xFFFF.
    void Short(int v) { Word(static_cast<uint16_t>(static_cast<int16_t>(v))); }
    // UTF-16 code units followed by a terminating zero word; wchar_t is 16 bits on Windows.
    void Text(const std::wstring& text)
    {
        for (wchar_t c : text)
            Word(static_cast<uint16_t>(c));
        Word(0);
    }
    void Text(const wchar_t* text) { Text(std::wstring(text ? text : L"")); }
    // With a buffer that starts aligned, an even word count puts the next word on a 4-byte
    // boundary.
    void AlignToDword()
    {
        if (m_words.size() % 2 != 0)
            Word(0);
    }
    // Moves the buffer out, so the writer is meant for one template only.
    std::vector<uint16_t> Take() { return std::move(m_words); }

private:
    std::vector<uint16_t> m_words;
};

} // namespace

std::vector<uint16_t> NvBuildDialogTemplate(const CDialogTemplate& tmpl, DialogRole role)
{
    DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_3DLOOK | DS_CENTER | DS_SETFONT;
    DWORD exStyle = 0;
    // Kept as std::string so that the comparison below compares text, not pointers.
    const std::string fontName = tmpl.fontName && *tmpl.fontName ? tmpl.fontName : kDefaultFont;
    // The shell font flag makes "MS Shell Dlg" the system's current dialog font.
    if (fontName == kDefaultFont)
        style |= DS_FIXEDSYS;
    if (tmpl.style & DLG_SYSMENU)
        style |= WS_SYSMENU;
    if (tmpl.style & DLG_TOOL_WINDOW)
        exStyle |= WS_EX_TOOLWINDOW;
    if (role == DialogRole::MainWindow) {
        style |= WS_MINIMIZEBOX;
        exStyle |= WS_EX_APPWINDOW;
    }

    CTemplateWriter out;
    out.Word(1);            // dlgVer
    out.Word(0xFFFF);       // signature: DLGTEMPLATEEX
    out.Dword(0);           // helpID
    out.Dword(exStyle);
    out.Dword(style);
    // The dialog manager reads exactly this many items, so the count must match the loop below.
    out.Word(static_cast<uint16_t>(tmpl.controlCount));
    // x and y stay 0; DS_CENTER places the dialog.
    out.Short(0);
    out.Short(0);
    out.Short(tmpl.cx);
    out.Short(tmpl.cy);
    out.Word(0);            // no menu
    out.Word(0);            // the dialog class
    // A null caption or control text is written as an empty string.
    out.Text(NvWideOrLatin1(tmpl.caption ? tmpl.caption : ""));
    // These font fields are present only because DS_SETFONT is set: point size, weight, then
    // italic and charset packed into one word.
    out.Word(static_cast<uint16_t>(tmpl.fontSize > 0 ? tmpl.fontSize : kDefaultFontSize));
    out.Word(FW_NORMAL);
    out.Word(DEFAULT_CHARSET << 8);   // italic 0, then the character set
    out.Text(NvWideOrLatin1(fontName));

    // FindControls in CWin32Window walks the child windows in this same order to pair them with
    // the template's controls.
    for (size_t i = 0; i < tmpl.controlCount; ++i) {
        const CControlTemplate& ct = tmpl.controls[i];
        const ItemKind kind = KindOf(ct);
        DWORD itemStyle = WS_CHILD | WS_VISIBLE | kind.style;
        if (ct.style & CTL_GROUP)
            itemStyle |= WS_GROUP;
        if (ct.style & CTL_TABSTOP)
            itemStyle |= WS_TABSTOP;
        if (ct.style & CTL_DISABLED)
            itemStyle |= WS_DISABLED;
        if (ct.style & CTL_VSCROLL)
            itemStyle |= WS_VSCROLL;
        // Each item must start DWORD-aligned, and the previous item's strings may have left an odd
        // word count.
        out.AlignToDword();
        out.Dword(0);       // helpID
        out.Dword(kind.exStyle);
        out.Dword(itemStyle);
        out.Short(ct.x);
        out.Short(ct.y);
        out.Short(ct.cx);
        out.Short(ct.cy);
        // Item ids are DWORDs here, so -1 is written as 0xFFFFFFFF and WM_COMMAND later reports
        // its low word, 0xFFFF.
        out.Dword(static_cast<uint32_t>(ct.id));
        // 0xFFFF followed by an ordinal names a predefined class.
        if (kind.classOrdinal != 0) {
            out.Word(0xFFFF);
            out.Word(kind.classOrdinal);
        } else {
            out.Text(kind.className);
        }
        out.Text(NvWideOrLatin1(ct.text ? ct.text : ""));
        out.Word(0);        // no creation data
    }
    return out.Take();
}
