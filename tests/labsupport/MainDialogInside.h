#pragma once
// Driving the main dialog's real discovery inside the lab's pc namespace.
#include "app/NVUPDATEDlg.h"

#include <string>
#include <unistd.h>

// The row that reads text, LB_ERR when there is none.
inline int FindItem(const CListBox& list, const std::string& text)
{
    for (int i = 0; i < list.GetCount(); ++i) {
        if (list.GetText(i) == text)
            return i;
    }
    return LB_ERR;
}

// Runs discovery until the row listed is there, bounded to 30 rounds: a tick
// pings, the answers come back within real milliseconds, the next tick lists
// them. The clock is the one the dialog runs on. True when it was listed.
template <class TClock>
bool DiscoverRow(CNVUPDATEDlg& dlg, TClock& clock, const std::string& listed)
{
    for (int round = 0; round < 30 && FindItem(dlg.m_listSystems, listed) == LB_ERR; ++round) {
        clock.Advance(kTimerPeriodMs);
        dlg.OnTimer(ID_DISCOVERY_TIMER);
        ::usleep(100 * 1000);
        dlg.OnTimer(ID_DISCOVERY_TIMER);
    }
    return FindItem(dlg.m_listSystems, listed) != LB_ERR;
}
