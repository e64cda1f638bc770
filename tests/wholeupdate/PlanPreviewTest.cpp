// The plan preview against a simulated type 6 controller: it asks the system
// nothing but the sizes and sums of its files, and the files it says the
// update would send are exactly those the update then sends.
#include "WholeUpdateFixture.h"

#include "update/Plan.h"
#include "update/PlanPreview.h"

#include <set>

namespace wholeupdatetest {
namespace {

// What a preview may send after the login: questions that change nothing.
const std::set<int> kReadOnlyCodes = {14, 27, 16, 8120, 14030, 14042};

class PlanPreviewTest : public WholeUpdateTest {
protected:
    CPlanPreview Preview()
    {
        CNVObList<CUpdateProc> steps;
        BuildPlan(*m_entry, steps, {});
        CPlanPreview preview = PreviewPlan(*m_entry, steps, {});
        for (CUpdateProc* step : steps)
            delete step;
        return preview;
    }

    void ExpectOnlyQuestionsSince(std::streamoff offset) const
    {
        const std::vector<int> codes = ReceivedCodes(offset);
        EXPECT_FALSE(codes.empty());
        for (const int code : codes)
            EXPECT_TRUE(kReadOnlyCodes.count(code)) << "the preview sent " << code;
    }
};

std::vector<std::string> SentNames(const CPlanPreview& preview)
{
    std::vector<std::string> names;
    for (const CPreviewRow& row : preview.rows) {
        if (row.action == EPreviewAction::Changed || row.action == EPreviewAction::New ||
            row.action == EPreviewAction::NotAnswered)
            names.push_back(row.name);
    }
    return names;
}

// The names the update's log shows as found different, in order.
std::vector<std::string> ChangedInLog(const std::vector<std::string>& log)
{
    const std::string head = "Checking File: ";
    const std::string tail = "  Changes Detected ";
    std::vector<std::string> names;
    for (const std::string& line : log) {
        if (line.rfind(head, 0) == 0 && line.ends_with(tail))
            names.push_back(line.substr(head.size(), line.size() - head.size() - tail.size()));
    }
    return names;
}

const CPreviewRow* RowNamed(const CPlanPreview& preview, const std::string& name)
{
    for (const CPreviewRow& row : preview.rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

TEST_F(PlanPreviewTest, AsksOnlyQuestionsAndListsWhatTheUpdateThenSends)
{
    StartSystem();
    ASSERT_TRUE(LogIn());

    // An empty system: every file is new, nothing is written by asking.
    std::streamoff offset = RecordsLogSize();
    const CPlanPreview empty = Preview();
    ExpectOnlyQuestionsSince(offset);
    EXPECT_TRUE(SystemFiles().empty());
    EXPECT_TRUE(empty.WouldSend());
    EXPECT_FALSE(empty.WouldFail());
    EXPECT_EQ(empty.FilesToSend(), empty.FileSteps());
    EXPECT_EQ(empty.StopOrRebootSteps(), 3u);   // system exit, stop monitor, reboot
    EXPECT_EQ(empty.questions, empty.FileSteps());

    const CUpdateRun first = RunUpdate();
    ASSERT_TRUE(first.succeeded) << testing::PrintToString(first.log);
    EXPECT_EQ(SentNames(empty), ChangedInLog(first.log));

    // Up to date: nothing to send.
    ASSERT_TRUE(LogIn());
    const CPlanPreview current = Preview();
    EXPECT_FALSE(current.WouldSend());
    EXPECT_EQ(current.BytesToSend(), 0u);

    // One file of another size, one of the same size with other bytes (only
    // its sum tells), one gone, and the image changed.
    std::vector<std::string> files;
    for (const CPreviewRow& row : current.rows)
        if (row.action == EPreviewAction::Unchanged && row.releaseSize > 2 && row.name.find("NK.BIN") == std::string::npos)
            files.push_back(row.name);
    ASSERT_GE(files.size(), 3u);
    const CPreviewRow* sameSize = RowNamed(current, files[1]);
    Control("write " + files[0] + " 1 65");
    Control("write " + files[1] + " " + std::to_string(sameSize->releaseSize) + " 0");
    std::string gone = files[2];
    gone.erase(0, gone.find_first_not_of('\\'));
    std::replace(gone.begin(), gone.end(), '\\', '/');
    ASSERT_TRUE(std::filesystem::remove(m_tree.Path("system") + "/" + gone));
    Control("write \\Hard Disk2\\NK.BIN 10 1");

    offset = RecordsLogSize();
    const CPlanPreview changed = Preview();
    ExpectOnlyQuestionsSince(offset);
    const CPreviewRow* shorter = RowNamed(changed, files[0]);
    const CPreviewRow* sameSized = RowNamed(changed, files[1]);
    const CPreviewRow* missing = RowNamed(changed, files[2]);
    const CPreviewRow* image = RowNamed(changed, "\\Hard Disk2\\NK.BIN");
    ASSERT_TRUE(shorter && sameSized && missing && image);
    EXPECT_EQ(shorter->action, EPreviewAction::Changed);
    EXPECT_EQ(shorter->systemSize, 1u);
    EXPECT_EQ(sameSized->action, EPreviewAction::Changed);
    EXPECT_EQ(sameSized->systemSize, sameSized->releaseSize);
    EXPECT_EQ(missing->action, EPreviewAction::New);
    EXPECT_EQ(image->action, EPreviewAction::Changed);
    EXPECT_EQ(image->systemSize, 10u);
    EXPECT_EQ(changed.FilesToSend(), 4u);
    EXPECT_EQ(changed.BytesToSend(),
              shorter->releaseSize + sameSized->releaseSize + missing->releaseSize + image->releaseSize);

    const CUpdateRun second = RunUpdate();
    ASSERT_TRUE(second.succeeded) << testing::PrintToString(second.log);
    EXPECT_EQ(SentNames(changed), ChangedInLog(second.log));
}

// A release file that cannot be read: the update would fail at its step.
TEST_F(PlanPreviewTest, AnUnreadableReleaseFileMeansTheUpdateWouldFail)
{
    StartSystem();
    ASSERT_TRUE(LogIn());
    const CPlanPreview before = Preview();
    ASSERT_FALSE(before.WouldFail());
    ASSERT_TRUE(std::filesystem::remove(m_tree.Path("release") + "/NVCONFIG.EXE"));
    const CPlanPreview after = Preview();
    EXPECT_TRUE(after.WouldFail());
    const CPreviewRow* row = RowNamed(after, "\\NVCONFIG.EXE");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->action, EPreviewAction::Unreadable);
}

}  // namespace
}  // namespace wholeupdatetest
