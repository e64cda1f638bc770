// The few GTK calls the back end needs beyond what wx offers. Only wx's own
// headers are installed, so the functions are looked up at run time in the
// GTK library that wx has loaded; a missing one makes its call do nothing.
#pragma once

class wxListBox;
class wxWindow;

// Always-drawn scroll bars on a scrolled widget (a list box): GTK's overlay
// scroll bars show only while the pointer moves over the list, and never
// while the program is busy and does not redraw.
void NvGtkUseClassicScrollBars(wxWindow* scrolled);

// A top-level window as the window manager treats an application's main
// window (type "normal"): one it lets the user minimise and lists in the task
// bar, unlike a dialog. Call before the window is first shown.
void NvGtkMakeMainWindow(wxWindow* topLevel);

// Whether row `row` of a list box lies wholly inside the rows it shows, as
// GTK has laid it out so far: a row GTK has not measured yet is not in view.
// True when GTK cannot tell (the list is not on screen, a call is missing).
bool NvGtkListRowInView(wxListBox* list, int row);
