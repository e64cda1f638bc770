/*
 * Calls GTK functions that wx does not wrap, finding each by name in the already-loaded libraries.
 * Each wrapper looks its symbols up once and does nothing, or answers true, when a symbol or the
 * widget is missing.
 */
#include "ui/wx/WxGtk.h"

#include <wx/listbox.h>
#include <wx/window.h>

#include <dlfcn.h>

namespace {

// Searches every loaded library; a missing symbol yields nullptr, which every caller checks.
template <typename Function>
Function Lookup(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

constexpr int kGdkWindowTypeHintNormal = 0;

// Mirrors GDK's rectangle of four ints, filled in by the GTK calls.
struct CGdkRectangle {
    int x, y, width, height;
};

} // namespace

void NvGtkUseClassicScrollBars(wxWindow* scrolled)
{
    using SetOverlay = void (*)(void*, int);
    // Static, so the lookup runs only on the first call.
    static const auto setOverlay = Lookup<SetOverlay>("gtk_scrolled_window_set_overlay_scrolling");
    // wxListBox's own widget is the GtkScrolledWindow around its tree view.
    if (setOverlay && scrolled && scrolled->GetHandle())
        setOverlay(scrolled->GetHandle(), 0);
}

void NvGtkMakeMainWindow(wxWindow* topLevel)
{
    using SetTypeHint = void (*)(void*, int);
    static const auto setTypeHint = Lookup<SetTypeHint>("gtk_window_set_type_hint");
    if (setTypeHint && topLevel && topLevel->GetHandle())
        setTypeHint(topLevel->GetHandle(), kGdkWindowTypeHintNormal);
}

bool NvGtkListRowInView(wxListBox* list, int row)
{
    using PathNew = void* (*)();
    using PathAppend = void (*)(void*, int);
    using PathFree = void (*)(void*);
    using RowArea = void (*)(void*, void*, void*, CGdkRectangle*);
    using VisibleRect = void (*)(void*, CGdkRectangle*);
    static const auto pathNew = Lookup<PathNew>("gtk_tree_path_new");
    static const auto pathAppend = Lookup<PathAppend>("gtk_tree_path_append_index");
    static const auto pathFree = Lookup<PathFree>("gtk_tree_path_free");
    static const auto rowArea = Lookup<RowArea>("gtk_tree_view_get_background_area");
    static const auto visibleRect = Lookup<VisibleRect>("gtk_tree_view_get_visible_rect");
    // Any missing function, out-of-range row or hidden list answers true.
    if (!pathNew || !pathAppend || !pathFree || !rowArea || !visibleRect || !list || !list->m_treeview ||
        row < 0 || static_cast<unsigned>(row) >= list->GetCount() || !list->IsShownOnScreen())
        return true;
    void* path = pathNew();
    pathAppend(path, row);
    CGdkRectangle area{};
    rowArea(list->m_treeview, path, nullptr, &area);   // relative to the rows in view
    pathFree(path);
    CGdkRectangle visible{};
    visibleRect(list->m_treeview, &visible);
    // A zero height means GTK has not measured the row. With y=40, height=20 and a visible height
    // of 50, 60 exceeds 50, so the row is not in view.
    return area.height > 0 && area.y >= 0 && area.y + area.height <= visible.height;
}
