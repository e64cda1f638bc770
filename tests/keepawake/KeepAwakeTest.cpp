// No sleep, no log-off during an update: the logind inhibitor lock, asked of
// a mock logind (run-with-mock-logind.sh) that lists the locks it holds and
// drops one when its descriptor is closed. The update dialog takes the lock
// when its first step starts and lets it go when the update ends: success,
// failure, Cancel. Without a bus: one line on standard error, and the update
// runs as before.
#include "updatedlg/UpdateDlgFixture.h"

#include "platform/KeepAwake.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace updatedlgtest;

struct CInhibitor {
    std::string what, who, why, mode;
    bool operator==(const CInhibitor& other) const
    {
        return what == other.what && who == other.who && why == other.why && mode == other.mode;
    }
};

std::string StringAt(DBusMessageIter* fields)
{
    const char* text = "";
    if (dbus_message_iter_get_arg_type(fields) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(fields, &text);
    dbus_message_iter_next(fields);
    return text;
}

// The locks the (mock) logind holds now, asked over the system bus.
std::vector<CInhibitor> ListInhibitors()
{
    std::vector<CInhibitor> list;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        ADD_FAILURE() << "no bus: " << error.name;
        dbus_error_free(&error);
        return list;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "ListInhibitors");
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &error);
    DBusMessageIter top;
    if (reply && dbus_message_iter_init(reply, &top) && dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_ARRAY) {
        DBusMessageIter rows;
        dbus_message_iter_recurse(&top, &rows);
        while (dbus_message_iter_get_arg_type(&rows) == DBUS_TYPE_STRUCT) {
            DBusMessageIter fields;
            dbus_message_iter_recurse(&rows, &fields);
            CInhibitor row;
            row.what = StringAt(&fields);
            row.who = StringAt(&fields);
            row.why = StringAt(&fields);
            row.mode = StringAt(&fields);
            list.push_back(row);
            dbus_message_iter_next(&rows);
        }
    } else {
        ADD_FAILURE() << "ListInhibitors failed: " << (error.name ? error.name : "?");
    }
    if (reply)
        dbus_message_unref(reply);
    dbus_message_unref(call);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    dbus_error_free(&error);
    return list;
}

// logind sees a closed descriptor in its own time: asked again, within 5 s.
bool NoInhibitorsWithin5s()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ListInhibitors().empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

const CInhibitor kUpdatingSys{"sleep:shutdown:idle", "NVUPDATE", "Updating SYS", "block"};

class WithLogind : public UpdateDlgTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("NV_MOCK_LOGIND"))
            GTEST_SKIP() << "runs under run-with-mock-logind.sh";
        UpdateDlgTest::SetUp();
        ASSERT_TRUE(ListInhibitors().empty());
    }
};

TEST_F(WithLogind, AHoldIsALockWithItsFieldsUntilItGoes)
{
    {
        CKeepAwake hold("Updating SYS");
        EXPECT_TRUE(hold.IsHeld());
        EXPECT_TRUE(NvKeepAwakeActive());
        EXPECT_EQ(ListInhibitors(), std::vector<CInhibitor>{kUpdatingSys});
    }
    EXPECT_FALSE(NvKeepAwakeActive());
    EXPECT_TRUE(NoInhibitorsWithin5s()) << "the lock's descriptor was not closed";
}

// The lock exists exactly while the update runs: not before the first step,
// during every step, and no longer once the update has ended, however it
// ended.
TEST_F(WithLogind, TheUpdateHoldsTheLockFromItsFirstStepToItsEnd)
{
    enum class EEnd { kSuccess, kFailure, kCancel };
    const struct {
        const char* name;
        EEnd end;
    } cases[] = {{"success", EEnd::kSuccess}, {"failure", EEnd::kFailure}, {"Cancel", EEnd::kCancel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_journal = CJournal();
        CSystemEntry entry("SYS", 0, 0, kTypePassthrough, 0);
        std::vector<std::vector<CInhibitor>> seenInSteps;
        const auto look = [&seenInSteps](CUpdateHost&) { seenInSteps.push_back(ListInhibitors()); };
        bool releasedAtEnd = false;
        {
            CTestUpdateDlg dlg(&entry, 0, m_journal);
            dlg.UseSteps({{.name = "FIRST", .work = look},
                          {.name = "SECOND", .fails = c.end == EEnd::kFailure, .pumps = 2, .work = look}});
            dlg.SetEndedHandler([&](CUpdateDlg&) { releasedAtEnd = NoInhibitorsWithin5s(); });
            m_ui.ThenAdvance(4900);
            m_ui.WhenDialog(IDD_UPDATE_DIALOG, [](CHeadlessUi&, CDialog&) {
                EXPECT_TRUE(ListInhibitors().empty()) << "held before the first step";
            });
            if (c.end == EEnd::kCancel) {
                // FIRST runs at the tick of 5000 ms, SECOND at the next one,
                // whose first pump takes the click.
                m_ui.ThenAdvance(110);
                m_ui.WhenDialog(IDD_UPDATE_DIALOG, [](CHeadlessUi& ui, CDialog& d) { ui.Click(d, IDCANCEL); });
            } else {
                m_ui.ThenAdvance(10000);
                m_ui.WhenDialog(IDD_UPDATE_DIALOG, [](CHeadlessUi& ui, CDialog& d) { ui.Click(d, IDCANCEL); });
            }
            dlg.DoModal();
            EXPECT_FALSE(m_ui.ScriptRanOut());
            const CUpdateDlg::EOutcome outcome = c.end == EEnd::kSuccess   ? CUpdateDlg::EOutcome::Succeeded
                                                 : c.end == EEnd::kFailure ? CUpdateDlg::EOutcome::Failed
                                                                           : CUpdateDlg::EOutcome::Cancelled;
            EXPECT_EQ(dlg.Outcome(), outcome);
        }
        ASSERT_EQ(seenInSteps.size(), 2u);
        for (const auto& seen : seenInSteps)
            EXPECT_EQ(seen, std::vector<CInhibitor>{kUpdatingSys});
        if (c.end != EEnd::kCancel) {
            EXPECT_TRUE(releasedAtEnd) << "still held when the update had ended";
        }
        EXPECT_TRUE(NoInhibitorsWithin5s()) << "still held after the dialog";
        EXPECT_FALSE(NvKeepAwakeActive());
    }
}

class WithoutBus : public UpdateDlgTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("NV_NO_BUS"))
            GTEST_SKIP() << "runs with a bus address where nothing listens";
        UpdateDlgTest::SetUp();
    }
};

TEST_F(WithoutBus, OneLineOnStandardErrorAndTheUpdateGoesOn)
{
    CSystemEntry entry("SYS", 0, 0, kTypePassthrough, 0);
    CTestUpdateDlg dlg(&entry, 1, m_journal);
    dlg.UseSteps({{.name = "ONLY", .pumps = 1}});
    m_ui.ThenAdvance(10000);
    testing::internal::CaptureStderr();
    const int result = dlg.DoModal();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, 0) << "ended by itself after its success";
    EXPECT_EQ(dlg.log.back(), kSuccessLine);
    EXPECT_EQ(said.rfind("nvupdate: cannot keep this computer awake during the update (", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(NvKeepAwakeActive());
}

}  // namespace
