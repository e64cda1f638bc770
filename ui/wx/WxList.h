// List boxes as a person watches them while the program changes their rows.
#pragma once

#include <string>

class wxListBox;

// What a row shows for a stored line: always one row on screen. A GTK row
// grows by a line for every line feed, so a line that ends in one (as lines
// read from a system often do) would take two; the stored line is kept
// unchanged beside the row.
std::string NvListRowText(const std::string& line);

// Keeps the view of a list box while code inserts or deletes rows: the row
// at the top stays at the top, and the selection stays on its item without
// the list scrolling to it. GTK scrolls to the selection whenever it is set,
// and a row added above the visible ones would push them down under the
// user's pointer. Tell it each change; it puts the view back when it goes.
class CKeepListView {
public:
    explicit CKeepListView(wxListBox* list);
    ~CKeepListView();
    CKeepListView(const CKeepListView&) = delete;
    CKeepListView& operator=(const CKeepListView&) = delete;

    void Inserted(int index);
    void Deleted(int index);

private:
    wxListBox* m_list;
    int m_selection;
    int m_top;   // -1 when the list is not on screen
};
