#include "ui/wx/WxList.h"

#include <wx/listbox.h>

#include <algorithm>

std::string NvListRowText(const std::string& line)
{
    std::string row = line;
    while (!row.empty() && (row.back() == '\n' || row.back() == '\r'))
        row.pop_back();
    // A line break inside the line would grow the row as well.
    for (char& c : row) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return row;
}

CKeepListView::CKeepListView(wxListBox* list)
    : m_list(list), m_selection(list->GetSelection()), m_top(list->IsShownOnScreen() ? list->GetTopItem() : -1)
{
}

void CKeepListView::Inserted(int index)
{
    if (m_selection != wxNOT_FOUND && m_selection >= index)
        ++m_selection;
    // A row inserted at the top's place goes above it: the old top row stays.
    if (m_top >= 0 && index <= m_top)
        ++m_top;
}

void CKeepListView::Deleted(int index)
{
    if (m_selection == index)
        m_selection = wxNOT_FOUND;
    else if (m_selection != wxNOT_FOUND && m_selection > index)
        --m_selection;
    if (m_top > index)
        --m_top;
}

CKeepListView::~CKeepListView()
{
    const int count = static_cast<int>(m_list->GetCount());
    if (m_list->GetSelection() != m_selection) {
        // GTK's selection follows its row through inserts; setting it again
        // (which scrolls) is needed only where GTK let it go.
        if (m_selection == wxNOT_FOUND || m_selection >= count)
            m_list->SetSelection(wxNOT_FOUND);
        else
            m_list->SetSelection(m_selection);
    }
    if (m_top >= 0 && count > 0)
        m_list->SetFirstItem(std::min(m_top, count - 1));
}
