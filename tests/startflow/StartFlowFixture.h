// A main dialog open as a window without ping sockets, the headless back end
// as its user and the fake clock, for driving Start, with a small generated
// release as the current folder (Start looks for one before the update). The
// update dialog is not run to its end here: a test notes what it was handed
// and cancels it.
#pragma once

#include "app/NVUPDATEDlg.h"

#include "brick/FlashBrick.h"
#include "common/SystemEntry.h"
#include "labsupport/CurrentRelease.h"
#include "platform/Clock.h"
#include "platform/Interfaces.h"
#include "protocol/NVServer.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"
#include "update/UpdateDlg.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace startflowtest {

inline const std::string kWarning =
    "WARNING: About to upgrade version.\n\nSystem configuration will not be changed by the procedure.\n"
    "However, it is strongly recommended that a backup be performed using\nthe configator if not done so "
    "already.\n\nAre you sure you want to continue?\n";
inline const std::string kNoConnection = "ERROR: Cannot Create Connection to System";

// What the update dialog was handed, seen from inside its modal run.
struct UpdateSeen {
    CSystemEntry entry;
    bool shutdownWhenDone;
    bool loggedIn;          // a connected session was current
    int mainBusy;           // the main dialog's busy flag meanwhile
    bool firstStepFlashes;  // the plan's head step is a brick flash step
};

class StartFlowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock.SetRealSliceMs(20);
        ASSERT_TRUE(m_release.Ok()) << "no release to update from";
    }
    void TearDown() override { Close(); }
    // The generated release, the current folder unless a test moves on.
    std::string ReleaseFolder() const { return m_release.Folder(); }
    // A scratch folder of the test's own, beside the release.
    std::string Scratch() const { return m_release.Root(); }

    void Open(int templateId = IDD_NVUPDATE_DIALOG)
    {
        m_dlg = std::make_unique<CNVUPDATEDlg>(templateId, std::vector<NvIpAddrRow>{});
        ASSERT_TRUE(m_dlg->Create());
    }
    void Close()
    {
        if (m_dlg && m_dlg->IsWindow()) {
            m_dlg->OnCancel();   // frees the records still listed
            m_dlg->DestroyWindow();
        }
        m_dlg.reset();           // deletes the session
    }

    // Lists entry as discovery does (the item owns its record) and selects
    // it as a person would.
    void ListAndSelect(const CSystemEntry& entry)
    {
        const int index = m_dlg->m_listSystems.AddString(entry.name);
        ASSERT_NE(index, LB_ERR);
        m_dlg->m_listSystems.SetItemDataPtr(index, new CSystemEntry(entry));
        m_ui.Select(*m_dlg, IDC_LIST_SYSTEMS, index);
    }
    const CSystemEntry* Listed(int index) const
    {
        return static_cast<const CSystemEntry*>(m_dlg->m_listSystems.GetItemDataPtr(index));
    }

    // The next update dialog: what it was handed is noted, then it is
    // cancelled.
    void CancelNextUpdate()
    {
        m_ui.WhenDialog(IDD_UPDATE_DIALOG, [this](CHeadlessUi& ui, CDialog& dialog) {
            auto& update = static_cast<CUpdateDlg&>(dialog);
            m_seen.emplace(UpdateSeen{update.GetSystemEntry(), update.ShutdownWhenDone(),
                                      g_pServer != nullptr && g_pServer->IsConnected(), m_dlg->busy,
                                      dynamic_cast<CFlashBrick*>(update.Steps().GetHead()) != nullptr});
            ui.Click(dialog, IDCANCEL);
        });
    }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : m_ui.MessageBoxes())
            texts.push_back(box.text);
        return texts;
    }
    bool MainDialogEnded() const
    {
        const CHeadlessWindow* window = CHeadlessUi::WindowOf(*m_dlg);
        return window == nullptr || window->HasEnded();
    }

    CFakeClock m_clock{1000};
    CScopedClock m_scopedClock{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_backend{&m_ui};
    std::unique_ptr<CNVUPDATEDlg> m_dlg;
    std::optional<UpdateSeen> m_seen;
    CCurrentRelease m_release;
};

}  // namespace startflowtest
