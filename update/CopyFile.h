// CCopyFile: brings one release file onto the system.
//
// A gateway PC is first asked for its copy's size and byte sum, and an
// unchanged file is not sent; a controller board always gets the file, in
// small chunks. On this computer the file is copied on the local disk into
// "C:\NORVANE". Up to five attempts, 1.5 s apart; only NVPLAYER.EXE gets a
// single attempt whose failure does not stop the update.
#pragma once

#include "update/FileTransfer.h"
#include "update/QuestionsAhead.h"
#include "update/UpdateProc.h"

#include <string>

class CCopyFile : public CUpdateProc {
public:
    static constexpr int kAttempts = 5;
    static constexpr uint32_t kRetryPauseMs = 1500;
    static constexpr uint32_t kGatewayChunk = 100000;
    static constexpr uint32_t kBoardChunk = 1000;
    // Appended when every chunk went out but the system then reports another
    // size or byte sum: not a bad link, the system stored something else.
    static constexpr const char* kStoredDiffersText = ::kStoredDiffersText;

    // root: the local folder that holds the source; folder: relative to both
    // root and the installation folder, may be empty. The source is measured
    // now: its length is the step's share of the total bar.
    CCopyFile(const std::string& root, const std::string& folder, const std::string& sourceName,
              const std::string& targetName);

    int Execute(CUpdateHost& dlg) override;
    std::string QuestionKey(const CSystemEntry& system) const override;
    bool SendQuestionAhead() override;
    bool QuestionIsOut() const override { return m_question.IsOut(); }
    uint32_t GetTotalSize() override { return m_total; }
    uint32_t GetDoneSize() override { return m_done; }
    // One attempt at the whole transfer: 1 success, 0 failure.
    virtual int TransferOnce(CUpdateHost& dlg);

    // root\folder\source, or root\source without a folder.
    std::string SourcePath() const;
    // folder\target on the system; "\target" without a folder.
    std::string RemoteName() const;
    // The target on this computer, under "C:\NORVANE".
    std::string LocalTargetPath() const;

private:
    int TransferLocal(CUpdateHost& dlg);
    int TransferToSystem(CUpdateHost& dlg);

    std::string m_root;
    std::string m_folder;
    std::string m_sourceName;
    std::string m_targetName;
    uint32_t m_total = 0;
    uint32_t m_done = 0;
    // The size-and-sum question of the first attempt, when sent ahead.
    CQuestionAhead m_question;
};
