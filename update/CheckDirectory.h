// CCheckDirectory: makes sure one folder of the installation exists on the
// system (asked of the gateway), or under "C:\NORVANE" on this computer.
#pragma once

#include "update/QuestionsAhead.h"
#include "update/UpdateProc.h"

#include <string>

class CCheckDirectory : public CUpdateProc {
public:
    // folder: relative to the installation folder, e.g. "APPLET\ICONS".
    explicit CCheckDirectory(const std::string& folder) : m_folder(folder) {}

    int Execute(CUpdateHost& dlg) override;
    std::string QuestionKey(const CSystemEntry& system) const override;
    bool SendQuestionAhead() override;
    bool QuestionIsOut() const override { return m_question.IsOut(); }

    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    CQuestionAhead m_question;
};
