#include "ui/wx/WxGtk.h"

#include <wx/window.h>

#include <dlfcn.h>

namespace {

template <typename Function>
Function Lookup(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

constexpr int kGdkWindowTypeHintNormal = 0;

} // namespace

void NvGtkUseClassicScrollBars(wxWindow* scrolled)
{
    using SetOverlay = void (*)(void*, int);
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
