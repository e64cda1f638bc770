// CCopyNKProc: replaces the operating-system image NK.BIN of an x86 controller.
//
// The system's image is compared by size and byte sum; a different one is
// uploaded as "_NK.BIN" into the storage folder ("\Hard Disk2" on the NC8 and
// NC12, "\Hard Disk" on the others) and then moved over the old image by the
// system. A move that is not confirmed is logged but does not stop the update.
#pragma once

#include "update/PlanTables.h"
#include "update/UpdateProc.h"

#include <string>

class CCopyNKProc : public CUpdateProc {
public:
    static constexpr int kAttempts = 5;
    static constexpr uint32_t kRetryPauseMs = 1500;
    static constexpr uint32_t kChunk = 100000;

    // root: the release root; subtype: the system's subtype. The release
    // image is measured now.
    CCopyNKProc(const std::string& root, int subtype);

    int Execute(CUpdateHost& dlg) override;
    uint32_t GetTotalSize() override { return m_total; }
    uint32_t GetDoneSize() override { return m_done; }
    virtual int TransferOnce(CUpdateHost& dlg);

    std::string SourcePath() const { return m_root + "\\" + kOsImagePath; }
    std::string StorageFolder() const;
    std::string ImageName() const { return StorageFolder() + "\\NK.BIN"; }
    std::string TemporaryName() const { return StorageFolder() + "\\_NK.BIN"; }

private:
    std::string m_root;
    int m_subtype;
    uint32_t m_total = 0;
    uint32_t m_done = 0;
};
