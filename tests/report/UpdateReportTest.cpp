// The update report as a file: its name, its text, where it goes, and that
// it is whole or absent.
#include "update/UpdateReport.h"

#include "platform/HostFolders.h"
#include "platform/Process.h"

#include "ReportFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Every field is filled so text tests can match each header; started and ended lie 95 seconds
// apart, and name lets a test vary only the system name.
CUpdateReport SampleReport(const std::string& name = "ALPHA")
{
    CUpdateReport r;
    r.systemName = name;
    r.typeName = "NC8 (WinCE X86C)";
    r.reachedAs = "10.1.2.3:4444";
    r.versionBefore = "5.0.300.0";
    r.release = "5.2 Build 737.0 Rel";
    r.started = 1800000000;
    r.ended = 1800000095;
    r.result = "System Upgrade to 5.2 Build 737.0 Rel successful";
    r.lines = {"Starting Update Procedure", "System Type: NC8 (WinCE X86C)", "Checking File: \\A.DAT  CheckSum OK",
               "System Upgrade to 5.2 Build 737.0 Rel successful"};
    return r;
}

TEST(UpdateReport, SystemNamesBecomeSafeFileNameParts)
{
    struct Case {
        std::string name;
        std::string safe;
    };
    // Traced from the expected values: a leading dot becomes "_" (".." gives "_."), each slash,
    // backslash, control byte and Windows-refused sign becomes "_", valid UTF-8 passes unchanged,
    // an empty name becomes "system", and 200 x's are cut to kMaxNamePart.
    const std::vector<Case> cases{
        {"ALPHA", "ALPHA"},
        {"..", "_."},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {".hidden", "_hidden"},
        {"a\\b:c*d?e", "a_b_c_d_e"},
        {"say \"hi\" <a> |b|", "say _hi_ _a_ _b_"},   // the rest of what Windows refuses in a name
        {std::string("line\nbreak\x7f\x01"), "line_break__"},
        {"M\xC3\xBCller", "M\xC3\xBCller"},
        {"bad\xFF\xC3", "bad__"},   // a stray byte and a cut character
        {"", "system"},
        {std::string(200, 'x'), std::string(kMaxNamePart, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeFileNamePart(c.name), c.safe);
    }
    // Two-byte characters are never cut in half at the limit.
    std::string umlauts;
    for (int i = 0; i < 100; ++i)
        umlauts += "\xC3\xA4";
    // One "x" then 200 bytes of two-byte characters: the cut keeps only whole characters, so the
    // result is one byte short of kMaxNamePart and ends on a character's second byte, 0xA4.
    const std::string cut = SafeFileNamePart("x" + umlauts);
    EXPECT_EQ(cut.size(), kMaxNamePart - 1);
    EXPECT_EQ(static_cast<unsigned char>(cut.back()), 0xA4);
}

TEST(UpdateReport, TextHasTheHeaderThenEveryLogLine)
{
    // A newline in the name would start a forged Result header; the expected text shows it turned
    // into a space, so each header stays on one line. The result's newlines are joined the same
    // way.
    CUpdateReport r = SampleReport("KITCHEN\nResult: forged");
    r.result = "ERROR:\nCannot Upgrade From Version:\n3.0.0.0";
    const std::string text = ReportText(r);
    // Started and Ended are matched only by shape, because the text is produced by formatting the
    // times rather than copied in as strings.
    const std::regex form("NVUPDATE update report\n"
                          "System: KITCHEN Result: forged\n"
                          "Type: NC8 \\(WinCE X86C\\)\n"
                          "Reached: 10.1.2.3:4444\n"
                          "Version before: 5.0.300.0\n"
                          "Release: 5.2 Build 737.0 Rel\n"
                          "Started: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                          "Ended: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                          "Result: ERROR: Cannot Upgrade From Version: 3.0.0.0\n"
                          "\n"
                          "Starting Update Procedure\n"
                          "System Type: NC8 \\(WinCE X86C\\)\n"
                          "Checking File: \\\\A.DAT  CheckSum OK\n"
                          "System Upgrade to 5.2 Build 737.0 Rel successful\n");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    // The file name is the start date, an underscore, six time digits, an underscore, the safe
    // name and ".txt"; "A/B" becomes "A_B".
    EXPECT_TRUE(std::regex_match(ReportFileName(r.started, "A/B"), std::regex(R"(\d{4}-\d\d-\d\d_\d{6}_A_B\.txt)")));
}

TEST(UpdateReport, IsWrittenIntoAMadeFolderAndNeverReplacesAnother)
{
    CReportFolder folder;
    const std::string deep = folder.Root() + "/a/b/reports";
    const CUpdateReport r = SampleReport();
    std::string first;
    std::string second;
    std::string problem;
    // Both writes use the same start time and system name, so they want the same file name.
    ASSERT_TRUE(WriteReportFile(deep, r, &first, &problem)) << problem;
    ASSERT_TRUE(WriteReportFile(deep, r, &second, &problem)) << problem;
    EXPECT_EQ(first, deep + "/" + ReportFileName(r.started, "ALPHA"));
    // first is deep + "/" + name, so first.size() - deep.size() - 5 is the name's length without
    // ".txt"; the second write gets that stem plus "_2.txt".
    EXPECT_EQ(second, deep + "/" + ReportFileName(r.started, "ALPHA").substr(0, first.size() - deep.size() - 5) +
                          "_2.txt");
    EXPECT_EQ(ReadWhole(first), ReportText(r));
    EXPECT_EQ(ReadWhole(second), ReportText(r));
    // Nothing else is left in the folder: no temporary file.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(deep)) {
        (void)e;
        ++entries;
    }
    // Exactly the two reports: a third entry would be a leftover temporary file.
    EXPECT_EQ(entries, 2u);
}

TEST(UpdateReport, SettingsChooseTheFolderOrNone)
{
    {
        CReportFolder folder;
        const std::string path = WriteUpdateReport(SampleReport());
        ASSERT_EQ(folder.Names().size(), 1u);
        EXPECT_EQ(path, folder.Reports() + "/" + folder.Names()[0]);
    }
    {
        // Enabled=0 turns reports off: an empty path comes back and nothing is made.
        CReportFolder folder("[Reports]\nEnabled=0\n");
        EXPECT_EQ(WriteUpdateReport(SampleReport()), "");
        EXPECT_TRUE(folder.Names().empty());
    }
    {
        // Without a folder setting: under $XDG_STATE_HOME.
        CReportFolder folder;
        // An empty settings file has no Folder key, so the folder falls back to one under
        // XDG_STATE_HOME.
        std::ofstream(folder.Root() + "/nvupdate.ini") << "";
        NvReloadSettings();
        const char* old = std::getenv("XDG_STATE_HOME");
        const std::string saved = old ? old : "";
        ::setenv("XDG_STATE_HOME", (folder.Root() + "/state").c_str(), 1);
        EXPECT_EQ(ReportFolder(), folder.Root() + "/state/nvupdate/reports");
        const std::string path = WriteUpdateReport(SampleReport());
        // XDG_STATE_HOME is restored, or unset again, before the path check below.
        if (old)
            ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(path.rfind(folder.Root() + "/state/nvupdate/reports/", 0), 0u) << path;
    }
}

TEST(UpdateReport, AnUnwritableFolderCostsOneLineOnStandardError)
{
    CReportFolder folder;
    // The folder setting names a path below a plain file.
    std::ofstream(folder.Root() + "/plain") << "x";
    // Folder names a path below a plain file, so the reports folder cannot be made.
    std::ofstream(folder.Root() + "/nvupdate.ini") << "[Reports]\nFolder=" << folder.Root() << "/plain/reports\n";
    NvReloadSettings();
    ::testing::internal::CaptureStderr();
    const std::string path = WriteUpdateReport(SampleReport());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(path, "");
    // One newline means one line on standard error, and it must name the refused path.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("plain/reports"), std::string::npos) << said;
}

// The report's own name never holds a partly written report: every write
// goes to another name, and a write that fails leaves nothing behind.
TEST(UpdateReport, IsWholeOrAbsent)
{
    CReportFolder folder;
    // The folder must exist before inotify can watch it.
    ASSERT_TRUE(NvMakeHostFolders(folder.Reports()));
    const CUpdateReport r = SampleReport();
    const std::string name = ReportFileName(r.started, r.systemName);

    // Nonblocking, so the single read below returns the events already queued instead of waiting
    // for more.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.Reports().c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO), 0);
    std::string path;
    std::string problem;
    ASSERT_TRUE(WriteReportFile(folder.Reports(), r, &path, &problem)) << problem;
    alignas(inotify_event) char events[16384];
    // The write has finished when WriteReportFile returns, so its events are queued by now.
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    ASSERT_GT(got, 0);
    bool created = false;
    for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        const std::string what = e->len ? e->name : "";
        if (what == name) {
            // A modify or close-after-write event on the final name would mean report bytes went
            // straight into it.
            EXPECT_EQ(e->mask & (IN_MODIFY | IN_CLOSE_WRITE), 0u) << "the report's own name was written to";
            // The name appears by a move of the whole file.
            created = created || (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        }
        // Events vary in length: the fixed header plus e->len bytes of name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    EXPECT_TRUE(created);

    // A write that stops half-way (the file size limit stands for a full
    // disk): no report and no temporary file.
    CUpdateReport big = SampleReport("BIG");
    // 2000 lines of 100 bytes, about 200000 bytes, far past the 4096-byte limit set below.
    big.lines.assign(2000, std::string(100, 'L'));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process; ignored, the write
    // fails with an error instead.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string bigPath;
    const bool written = WriteReportFile(folder.Reports(), big, &bigPath, &problem);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    // Only the first report remains: neither the BIG report nor its temporary file.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{name});
}

// Permission bits including setuid, setgid and sticky; lstat reads a link's own mode, and 0 comes
// back when the path is missing.
mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A report goes only into a folder of this user's that nobody else can
// write to: anyone who can could plant a link under the next report's name.
// Anything else costs one line and no report; the report itself is the
// owner's alone.
TEST(UpdateReport, FolderStatesDecideWhetherAReportIsWritten)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> prepare;
        const char* refusal;   // nullptr: written
    };
    // The folder is made at 0700 and then chmod sets the exact mode, because mkdir's mode is
    // narrowed by the umask.
    const auto made = [](mode_t mode) {
        return [mode](const std::string& folder) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        };
    };
    // Read access for others is accepted (0755); any write access for group or others is refused,
    // even with the sticky bit set.
    const std::vector<Case> cases{
        {"missing, made", [](const std::string&) {}, nullptr},
        {"own, private", made(0700), nullptr},
        {"own, readable by all", made(0755), nullptr},
        {"own, writable by the group", made(0770), "other users can write to the folder"},
        {"own, writable by all, sticky", made(01777), "other users can write to the folder"},
        {"another user's",
         [](const std::string& folder) {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         "the folder belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only root can give a folder away.
        if (std::string(c.what) == "another user's" && ::geteuid() != 0)
            continue;
        CReportFolder folder;
        c.prepare(folder.Reports());
        ::testing::internal::CaptureStderr();
        const std::string path = WriteUpdateReport(SampleReport());
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (!c.refusal) {
            ASSERT_EQ(folder.Names().size(), 1u) << said;
            EXPECT_EQ(path, folder.Reports() + "/" + folder.Names()[0]);
            // The report is 0600 whatever mode its folder has.
            EXPECT_EQ(ModeOf(path), 0600u);
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(path, "");
        EXPECT_TRUE(folder.Names().empty());
        // The refusal line has a fixed form: prefix, folder, colon and the reason.
        EXPECT_EQ(said, "nvupdate: no update report: refused " + folder.Reports() + ": " + c.refusal + "\n");
    }
}

// Names that something else already holds, a link above all, are passed
// over: nothing is written through them and nothing is replaced.
TEST(UpdateReport, PlantedLinksAreNeitherFollowedNorReplaced)
{
    CReportFolder folder;
    ASSERT_EQ(::mkdir(folder.Reports().c_str(), 0700), 0);
    const std::string victim = folder.Root() + "/victim";
    std::ofstream(victim) << "victim";
    const CUpdateReport r = SampleReport();
    const std::string name = ReportFileName(r.started, r.systemName);
    // The temporary name the writer is expected to try first, built from this process's id and the
    // number 1.
    const std::string temp = ".report-" + std::to_string(NvCurrentProcessId()) + "-1.tmp";
    for (const std::string& planted : {temp, name})
        ASSERT_EQ(::symlink(victim.c_str(), (folder.Reports() + "/" + planted).c_str()), 0);

    std::string path;
    std::string problem;
    ASSERT_TRUE(WriteReportFile(folder.Reports(), r, &path, &problem)) << problem;
    // The final name is taken by the link, so the report falls back to the stem plus "_2.txt", as
    // in the duplicate test.
    EXPECT_EQ(path, folder.Reports() + "/" + name.substr(0, name.size() - 4) + "_2.txt");
    EXPECT_EQ(ReadWhole(path), ReportText(r));
    EXPECT_EQ(ModeOf(path), 0600u);
    // The victim is unchanged: nothing was written through either link.
    EXPECT_EQ(ReadWhole(victim), "victim");
    for (const std::string& planted : {temp, name})
        EXPECT_TRUE(std::filesystem::is_symlink(folder.Reports() + "/" + planted)) << planted;
    // Three entries: the two planted links, still links, and the one report.
    EXPECT_EQ(folder.Names().size(), 3u);
}

// Without HOME (a service, a cron job) reports still go below the user's
// own home folder, from the user database, never below a shared folder.
TEST(UpdateReport, WithoutHomeTheHomeFolderComesFromTheUserDatabase)
{
    // Both variables are saved, cleared for the two calls, then restored before any assertion.
    const char* home = std::getenv("HOME");
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string savedHome = home ? home : "";
    const std::string savedState = state ? state : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    const std::string homeFolder = NvHomeFolder();
    const std::string stateFolder = NvUserStateFolder();
    if (home)
        ::setenv("HOME", savedHome.c_str(), 1);
    if (state)
        ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);

    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(homeFolder, user->pw_dir);
    // With both variables unset, the state folder is the database home plus "/.local/state".
    EXPECT_EQ(stateFolder, std::string(user->pw_dir) + "/.local/state");
}

}  // namespace
