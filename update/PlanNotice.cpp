/*
 * Writes the plan's notice lines to the update log, then finishes the step as failed when the
 * notice stops the update.
 */
#include "update/PlanNotice.h"

#include "update/UpdateHost.h"

#include <utility>

CPlanNotice::CPlanNotice(std::vector<std::string> lines, bool stopsUpdate)
    : m_lines(std::move(lines)), m_stopsUpdate(stopsUpdate)
{
}

int CPlanNotice::Execute(CUpdateHost& dlg)
{
    m_running = 1;
    for (const std::string& line : m_lines)
        dlg.AddLine(line);
    Finish(m_stopsUpdate);
    return m_stopsUpdate ? 0 : 1;
}
