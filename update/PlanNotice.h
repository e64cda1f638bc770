// CPlanNotice: what the plan found wrong with the release, told in the update
// log as the first step. The plan is built before the dialog's window exists,
// so it cannot write to the log itself.
//
// A notice that stops the update fails: no later step runs, so the system has
// not been touched (its programs not stopped, its files not cleaned) for a
// release that could not be delivered whole anyway.
#pragma once

#include "update/UpdateProc.h"

#include <string>
#include <vector>

class CPlanNotice : public CUpdateProc {
public:
    CPlanNotice(std::vector<std::string> lines, bool stopsUpdate);

    int Execute(CUpdateHost& dlg) override;

    const std::vector<std::string>& Lines() const { return m_lines; }
    bool StopsUpdate() const { return m_stopsUpdate; }

private:
    std::vector<std::string> m_lines;
    bool m_stopsUpdate;
};
