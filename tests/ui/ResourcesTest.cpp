// Properties of the resource data that a transcription slip would break.
#include "res/Template.h"
#include "ui/ControlRules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Every dialog template the program uses: the About box and the numbered ones.
constexpr int kTemplates[] = {IDD_ABOUTBOX, 102, 129, 130, 131, 132};

TEST(Resources, EveryControlLiesInsideItsDialogAndIdsAreUnique)
{
    for (int id : kTemplates) {
        const CDialogTemplate* tmpl = FindDialogTemplate(id);
        ASSERT_NE(tmpl, nullptr) << id;
        std::set<int> ids;
        // Each control must fit inside its dialog's cx by cy area; controls with id -1 are left
        // out of the uniqueness check.
        for (size_t i = 0; i < tmpl->controlCount; ++i) {
            const CControlTemplate& c = tmpl->controls[i];
            SCOPED_TRACE(std::to_string(id) + "/" + std::to_string(c.id) + " " + (c.text ? c.text : ""));
            EXPECT_GE(c.x, 0);
            EXPECT_GE(c.y, 0);
            EXPECT_LE(c.x + c.cx, tmpl->cx);
            EXPECT_LE(c.y + c.cy, tmpl->cy);
            if (c.id != -1) {
                EXPECT_TRUE(ids.insert(c.id).second) << "id used twice";
            }
        }
    }
    // An id no template has.
    EXPECT_EQ(FindDialogTemplate(4711), nullptr);
}

TEST(Resources, MainDialogRadioGroupEndsBeforeTheButtons)
{
    const CDialogTemplate* tmpl = FindDialogTemplate(102);
    ASSERT_NE(tmpl, nullptr);
    // Asking from the first or the last member gives the same group, which ends at 1010 before the
    // buttons that follow.
    EXPECT_EQ(NvRadioGroupOf(*tmpl, 1002), (std::vector<int>{1002, 1003, 1010}));
    EXPECT_EQ(NvRadioGroupOf(*tmpl, 1010), (std::vector<int>{1002, 1003, 1010}));
    EXPECT_TRUE(NvRadioGroupOf(*tmpl, 1012).empty()) << "a check box is no radio";
}

TEST(Resources, StringAndIcon)
{
    EXPECT_STREQ(LoadStringResource(IDS_ABOUTBOX), "&About NVUPDATE...");
    EXPECT_EQ(LoadStringResource(102), nullptr);
    const CIconImage* icon = FindIconResource(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->width, 32);
    ASSERT_EQ(icon->height, 32);
    // The pixels are 32 wide, row by row, 4 bytes each, with alpha in the fourth byte.
    const auto alpha = [&](int x, int y) { return icon->rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << "rounded corners are transparent";
    EXPECT_EQ(alpha(16, 16), 255);
    EXPECT_EQ(FindIconResource(129), nullptr);
}

} // namespace
