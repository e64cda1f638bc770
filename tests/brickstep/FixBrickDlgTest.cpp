// The brick-type dialog on the headless back end: the items a person sees,
// and what OK and Cancel leave in the system entry.
#include "brick/FixBrickDlg.h"
#include "brick/Firmware.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "ui/headless/HeadlessUi.h"
#include "ui/headless/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kSortedItems{"Hunter", "HVAC", "HVAC OEM", "Irrigation", "Lighting", "Pool", "Serial"};

class FixBrickDlgTest : public testing::Test {
protected:
    // A RAM loader as the main dialog lists it.
    CSystemEntry m_entry{"RAM LOADER(10.77.5.11)", 0x0B054D0Au, 80, kTypeRamLoader, 255};
    CFakeClock m_clock{0};
    CScopedClock m_clockScope{&m_clock};
    CHeadlessUi m_ui;
    CScopedUiBackend m_uiScope{&m_ui};

    // Runs the dialog; the user picks the item with text (none when empty)
    // and presses button.
    int Run(const std::string& text, int button)
    {
        m_ui.WhenDialog(IDD_FIX_BRICK, [&, text, button](CHeadlessUi& ui, CDialog& dlg) {
            const CHeadlessWindow* window = CHeadlessUi::WindowOf(dlg);
            m_shownItems = window->ListLines(IDC_BRICK_TYPES);
            m_caption = window->GetTitle();
            m_selectionAtStart = window->ListGetSel(IDC_BRICK_TYPES);
            for (size_t i = 0; i < m_shownItems.size(); ++i) {
                if (m_shownItems[i] == text)
                    ui.Select(dlg, IDC_BRICK_TYPES, static_cast<int>(i));
            }
            ui.Click(dlg, button);
        });
        CFixBrickDlg dlg(m_entry);
        const int result = dlg.DoModal();
        EXPECT_FALSE(m_ui.ScriptRanOut());
        return result;
    }

    std::vector<std::string> m_shownItems;
    std::string m_caption;
    int m_selectionAtStart = 0;
};

TEST_F(FixBrickDlgTest, ShowsTheSevenTypesSortedWithNothingSelected)
{
    Run("", IDCANCEL);
    EXPECT_EQ(m_caption, "Select Brick Type");
    EXPECT_EQ(m_shownItems, kSortedItems);
    EXPECT_EQ(m_selectionAtStart, LB_ERR);
}

TEST_F(FixBrickDlgTest, OkStoresTheChosenCodeTypeAndSubtype)
{
    struct Case {
        const char* item;
        uint8_t code, type, subtype;
    };
    // Hunter and Irrigation share type and subtype; only the code tells
    // their firmware apart.
    const Case cases[] = {
        {"HVAC OEM", 1, 4, 4}, {"HVAC", 2, 2, 4},   {"Lighting", 3, 2, 1}, {"Hunter", 4, 2, 7},
        {"Irrigation", 5, 2, 7}, {"Pool", 6, 2, 12}, {"Serial", 7, 5, 0},
    };
    for (const Case& c : cases) {
        m_entry.brickKind = 0;
        m_entry.type = m_entry.subtype = 255;
        EXPECT_EQ(Run(c.item, IDOK), IDOK) << c.item;
        EXPECT_EQ(m_entry.brickKind, c.code) << c.item;
        EXPECT_EQ(m_entry.type, c.type) << c.item;
        EXPECT_EQ(m_entry.subtype, c.subtype) << c.item;
    }
    EXPECT_NE(FirmwareFileForCode(4), FirmwareFileForCode(5));
}

TEST_F(FixBrickDlgTest, OkWithNothingChosenStoresACodeWithoutFirmware)
{
    EXPECT_EQ(Run("", IDOK), IDOK);
    EXPECT_EQ(m_entry.brickKind, 255);
    EXPECT_EQ(m_entry.type, 2);
    EXPECT_EQ(m_entry.subtype, 0);
    EXPECT_EQ(FindBrickFlavour(m_entry.brickKind), nullptr);
}

TEST_F(FixBrickDlgTest, CancelLeavesTheEntryAsItWas)
{
    EXPECT_EQ(Run("Pool", IDCANCEL), IDCANCEL);
    EXPECT_EQ(m_entry.brickKind, 0);
    EXPECT_EQ(m_entry.type, kTypeRamLoader);
    EXPECT_EQ(m_entry.subtype, 255);
}

} // namespace
