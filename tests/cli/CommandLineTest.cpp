// The command line's own parts: which arguments run it and what they mean,
// the row a target names, the password file, and the release folder the
// program enters at start-up.
#include "app/CommandLineArgs.h"
#include "app/CommandLineRun.h"
#include "app/CommandLineTarget.h"
#include "app/LoaderTurn.h"

#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "update/ReleaseRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// args is taken by value, so the program name can be put in front as argv[0] without touching the
// caller's list; the result is the mode.
int Parse(std::vector<const char*> args, CCommandLineArgs* parsed, std::string* error)
{
    args.insert(args.begin(), "nvupdate");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), parsed, error);
}

TEST(CommandLineArgs, DecidesBetweenWindowCommandLineAndError)
{
    struct Case {
        std::vector<const char*> args;
        int mode;
    };
    // Rules the table pins down: nothing or only --release opens the window, and anything unknown
    // is bad. Help and version run the command line even beside --release. --seconds must be a
    // decimal from 1 to 3600. --update needs a non-empty --password-file and may repeat.
    // Single-valued options are refused when repeated. --plan excludes --update, --list, --yes and
    // --jobs. --jobs must be 1 to 64 and is refused with --list or --plan.
    const std::vector<Case> cases{
        {{}, kArgsWindow},
        {{"--release", "/srv/rel"}, kArgsWindow},
        // Nothing unknown reaches a window: not a toolkit's option, not a typo.
        {{"--sync"}, kArgsBad},
        {{"--relase", "/srv/rel"}, kArgsBad},
        {{"stray"}, kArgsBad},
        {{"-v"}, kArgsBad},
        {{"--release"}, kArgsBad},
        {{"-h"}, kArgsCommandLine},
        {{"--help"}, kArgsCommandLine},
        {{"--version"}, kArgsCommandLine},
        {{"--release", "/srv/rel", "--version"}, kArgsCommandLine},
        {{"--list"}, kArgsCommandLine},
        {{"--list", "--seconds", "12"}, kArgsCommandLine},
        {{"--list", "--seconds", "0"}, kArgsBad},
        {{"--list", "--seconds", "1"}, kArgsCommandLine},
        {{"--list", "--seconds", "3600"}, kArgsCommandLine},
        {{"--list", "--seconds", "3601"}, kArgsBad},
        {{"--list", "--seconds", "5x"}, kArgsBad},
        {{"--list", "--seconds"}, kArgsBad},
        {{"--list", "--seconds", "5", "--seconds", "9"}, kArgsBad},   // repeated single value
        {{"--list", "--yes"}, kArgsBad},
        {{"--list", "--update", "A", "--password-file", "f"}, kArgsBad},
        {{"--list", "--bogus"}, kArgsBad},
        {{"--update", "A"}, kArgsBad},   // no password file
        {{"--update", "A", "--password-file", "f"}, kArgsCommandLine},
        {{"--update", "A", "--password-file", "-"}, kArgsCommandLine},
        {{"--update", "A", "--update", "B", "--password-file", "f"}, kArgsCommandLine},
        {{"--update", "A", "--password-file", ""}, kArgsBad},
        {{"--update", "A", "--password", "secret"}, kArgsBad},
        {{"--update", "A", "--password-file", "f", "--password-file", "g"}, kArgsBad},
        {{"--update", "A", "--password-file", "f", "--release", "r", "--release", "s"}, kArgsBad},
        // An option where a value belongs is never taken as the value.
        {{"--update", "--yes", "--password-file", "f"}, kArgsBad},
        {{"--update", "A", "--password-file", "--yes"}, kArgsBad},
        {{"--release", "--list"}, kArgsBad},
        {{"--update", "A", "--password-file", "f", "--seconds", "-5"}, kArgsBad},
        {{"--password-file", "f"}, kArgsBad},   // nothing to do
        {{"--plan", "A", "--password-file", "f"}, kArgsCommandLine},
        {{"--plan", "A"}, kArgsBad},   // no password file
        {{"--plan", "A", "--password-file", "f", "--yes"}, kArgsBad},   // nothing to confirm
        {{"--plan", "A", "--update", "B", "--password-file", "f"}, kArgsBad},
        {{"--plan", "A", "--list"}, kArgsBad},
        {{"--update", "A", "--update", "B", "--password-file", "f", "--jobs", "3"}, kArgsCommandLine},
        {{"--update", "A", "--password-file", "f", "--jobs", "0"}, kArgsBad},
        {{"--update", "A", "--password-file", "f", "--jobs", "65"}, kArgsBad},
        {{"--update", "A", "--password-file", "f", "--jobs"}, kArgsBad},
        {{"--plan", "A", "--password-file", "f", "--jobs", "2"}, kArgsBad},
        {{"--list", "--jobs", "2"}, kArgsBad},
        {{"--update", "A", "--update", "B", "--password-file", "f", "--jobs", "2", "--jobs", "3"}, kArgsBad},
        {{"--plan", "--yes", "--password-file", "f"}, kArgsBad},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const char* a : c.args)
            joined += std::string(a) + " ";
        // The joined arguments name the failing case in the output.
        SCOPED_TRACE(joined);
        CCommandLineArgs parsed;
        std::string error;
        EXPECT_EQ(Parse(c.args, &parsed, &error), c.mode);
        // An error text is given exactly when the mode is kArgsBad.
        EXPECT_EQ(error.empty(), c.mode != kArgsBad) << error;
    }
}

TEST(CommandLineArgs, KeepsEveryTargetAndOption)
{
    CCommandLineArgs parsed;
    std::string error;
    ASSERT_EQ(Parse({"--update", "ALPHA", "--update", "10.0.0.2:4444", "--password-file", "-", "--release", "rel",
                     "--yes", "--internet", "--seconds", "9"},
                    &parsed, &error),
              kArgsCommandLine)
        << error;
    EXPECT_EQ(parsed.targets, (std::vector<std::string>{"ALPHA", "10.0.0.2:4444"}));
    EXPECT_EQ(parsed.passwordFile, "-");
    EXPECT_EQ(parsed.releaseFolder, "rel");
    EXPECT_TRUE(parsed.yes);
    EXPECT_TRUE(parsed.internet);
    EXPECT_EQ(parsed.seconds, 9u);
    EXPECT_FALSE(parsed.list);
    // jobs is 1 when --jobs is not given.
    EXPECT_EQ(parsed.jobs, 1u);

    // parsed is reused, so the empty targets below show that each parse starts from a clean
    // result.
    ASSERT_EQ(Parse({"--plan", "ALPHA", "--plan", "BRAVO", "--password-file", "-"}, &parsed, &error),
              kArgsCommandLine);
    EXPECT_EQ(parsed.plans, (std::vector<std::string>{"ALPHA", "BRAVO"}));
    EXPECT_TRUE(parsed.targets.empty());
    ASSERT_EQ(Parse({"--update", "A", "--update", "B", "--password-file", "-", "--jobs", "64"}, &parsed, &error),
              kArgsCommandLine);
    EXPECT_EQ(parsed.jobs, 64u);
}

// What each end of a Start exits with; docs/cli.md lists the same codes.
TEST(CommandLineRun, EachStartResultHasTheDocumentedExitCode)
{
    using R = CNVUPDATEDlg::EStartResult;
    struct Case {
        R result;
        int code;
        const char* text;
    };
    // Only Succeeded exits with 0; None exits like Failed, with the same text.
    const Case cases[] = {
        {R::Succeeded, 0, "succeeded"},
        {R::ConnectionFailed, 5, "connection or password refused"},  // a wrong password ends here too
        {R::VersionRefused, 6, "version refused"},
        {R::Failed, 1, "failed"},
        {R::Cancelled, 1, "cancelled"},
        {R::NotStarted, 1, "not started"},
        {R::None, 1, "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text;
        EXPECT_EQ(StartResultCode(c.result, &text), c.code);
        EXPECT_EQ(text, c.text);
    }
}

TEST(CommandLineTarget, FindsTheRowByTextNameOrAddress)
{
    const CSystemEntry alpha("ALPHA", inet_addr("10.0.0.11"), 4444, kTypeWinCeX86, 8);
    const CSystemEntry alpha2("ALPHA", inet_addr("10.0.0.12"), 4444, kTypeWinCeX86, 8);
    const CSystemEntry bravo("BRAVO", inet_addr("10.0.0.12"), 5555, kTypeWinCeX86, 8);
    // Impostors: names that imitate another system's address or list text.
    const CSystemEntry fakeAddress("10.0.0.11", inet_addr("10.0.0.66"), 1, kTypeWinCeX86, 8);
    const CSystemEntry fakeText("BRAVO (10.0.0.12:5555)", inet_addr("10.0.0.67"), 1, kTypeWinCeX86, 8);
    const std::vector<CListedSystem> rows{{"ALPHA (10.0.0.11:4444)", &alpha},
                                          {"ALPHA (10.0.0.12:4444)", &alpha2},
                                          {"BRAVO (10.0.0.12:5555)", &bravo},
                                          {"10.0.0.11 (10.0.0.66:1)", &fakeAddress},
                                          {"BRAVO (10.0.0.12:5555) (10.0.0.67:1)", &fakeText}};
    struct Case {
        const char* target;
        int row;
    };
    const std::vector<Case> cases{
        {"ALPHA (10.0.0.12:4444)", 1},
        {"BRAVO", 2},
        {"ALPHA", kTargetAmbiguous},
        {"10.0.0.11", 0},
        {"10.0.0.11:4444", 0},
        {"10.0.0.12", kTargetAmbiguous},
        {"10.0.0.12:5555", 2},
        {"BRAVO (10.0.0.12:5555)", 2},
        {"10.0.0.11 (10.0.0.66:1)", 3},
        {"10.0.0.66", 3},
        {"10.0.0.12:6666", kTargetNone},
        {"10.0.0.12:99999", kTargetNone},
        {"10.0.0.12:", kTargetNone},
        {"10.0.0", kTargetNone},
        {"ALPHA (10.0.0.13:4444)", kTargetNone},   // a list text no row has
        {"CHARLIE", kTargetNone},
        {"", kTargetNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(FindTargetRow(rows, c.target), c.row);
    }
}

TEST(CommandLineTarget, ReadsThePasswordsFirstLine)
{
    // The process id keeps test processes that run side by side from sharing the file.
    const std::string path = ::testing::TempDir() + "nv_cli_password_" + std::to_string(NvCurrentProcessId());
    struct Case {
        std::string content;
        std::string password;
    };
    // Only the first line counts: CR and LF are cut, a byte-order mark goes only at the start, an
    // empty file reads as an empty password, and a 10000-byte line is cut to
    // kMaxPasswordFileBytes.
    const std::vector<Case> cases{
        {"s3cret\n", "s3cret"},
        {"s3cret\r\nsecond\n", "s3cret"},
        {"s3cret\r", "s3cret"},
        {"no line end", "no line end"},
        {"\xEF\xBB\xBFs3cret\r\n", "s3cret"},   // Notepad's byte-order mark
        {"s3\xEF\xBB\xBF" "cret\n", "s3\xEF\xBB\xBF" "cret"},   // only a leading one is a mark
        {"\n", ""},
        {"", ""},
        {std::string(10000, 'p'), std::string(kMaxPasswordFileBytes, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 20));
        std::ofstream(path, std::ios::binary) << c.content;
        std::string password;
        std::string problem;
        ASSERT_TRUE(ReadPassword(path, &password, &problem)) << problem;
        EXPECT_EQ(password, c.password);
    }
    std::remove(path.c_str());
    std::string password;
    std::string problem;
    // Once the file is removed, reading fails and the problem text names the path.
    EXPECT_FALSE(ReadPassword(path, &password, &problem));
    EXPECT_NE(problem.find(path), std::string::npos) << problem;
}

// A technician's own folder may have any name: the path arrives as UTF-8
// (the command line's), and Windows opens it only by its UTF-16 name.
TEST(CommandLineTarget, ReadsThePasswordFileUnderAnyName)
{
    std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / u8"nv_cli_Jürgen_Łódź_";
    folder += std::to_string(NvCurrentProcessId());
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / u8"пароль.txt";
    std::ofstream(file, std::ios::binary) << "s3cret\n";
    // The u8string bytes are passed in a plain std::string, as a UTF-8 command-line argument would
    // arrive.
    const std::u8string utf8 = file.u8string();

    std::string password;
    std::string problem;
    EXPECT_TRUE(ReadPassword(std::string(utf8.begin(), utf8.end()), &password, &problem)) << problem;
    EXPECT_EQ(password, "s3cret");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// NVUPDATE_CONFIG; empty: unset.
void SetSettingsFile(const std::string& path)
{
#ifdef _WIN32
    // On Windows an empty value removes the variable, so both platforms treat empty as unset.
    _putenv_s("NVUPDATE_CONFIG", path.c_str());
#else
    if (path.empty())
        ::unsetenv("NVUPDATE_CONFIG");
    else
        ::setenv("NVUPDATE_CONFIG", path.c_str(), 1);
#endif
}

// The lock file of the brick updates' turn; empty: unset (a run on its own).
void SetLoaderLock(const std::string& path)
{
#ifdef _WIN32
    _putenv_s(kLoaderLockVariable, path.c_str());
#else
    if (path.empty())
        ::unsetenv(kLoaderLockVariable);
    else
        ::setenv(kLoaderLockVariable, path.c_str(), 1);
#endif
}

// Side by side, bricks take turns for the loader port while gateway PCs
// never wait; a run on its own never waits at all.
TEST(LoaderTurn, BricksTakeTurnsAndGatewayPcsNeverWait)
{
    // A lock file per process keeps parallel runs of this test apart.
    const std::string lock = (std::filesystem::path(::testing::TempDir()) /
                              ("nv_loader_" + std::to_string(NvCurrentProcessId()) + ".lock"))
                                 .string();
    const CSystemEntry brick("DELTA", 0, 0, 2, 4);
    const CSystemEntry controller("ALPHA", 0, 0, kTypeWinCeX86, 8);
    CFakeClock clock(1000);
    CScopedClock clockScope(&clock);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);

    // With no lock variable set, two turns are both granted at once.
    SetLoaderLock("");
    {
        CLoaderTurn alone;
        CLoaderTurn another;
        EXPECT_TRUE(alone.Take(brick, out));
        EXPECT_TRUE(another.Take(brick, out));
    }
    SetLoaderLock(lock);
    {
        CLoaderTurn first;
        ASSERT_TRUE(first.Take(brick, out));
        const uint32_t start = clock.TickCount();
        CLoaderTurn gateway;
        // A controller of type kTypeWinCeX86 is granted its turn while the brick's turn is held,
        // and the fake clock shows no time waited.
        EXPECT_TRUE(gateway.Take(controller, out));
        EXPECT_EQ(clock.TickCount(), start);
        // The turn never comes while the first brick holds it: given up
        // after an hour (of the fake clock).
        CLoaderTurn second;
        // The wait runs on the fake clock, which shows at least 3 600 000 ms passed before the
        // turn is given up.
        EXPECT_FALSE(second.Take(brick, out));
        EXPECT_GE(clock.TickCount() - start, 3600u * 1000);
    }
    // Leaving the block destroys first, so the turn is free again.
    CLoaderTurn afterwards;
    EXPECT_TRUE(afterwards.Take(brick, out));
    SetLoaderLock("");

    std::rewind(out);
    std::string said;
    for (int c; (c = std::fgetc(out)) != EOF;)
        said += static_cast<char>(c);
    std::fclose(out);
    // The message appears exactly once: the turns granted at once wrote nothing, and the refused
    // second turn wrote it a single time.
    EXPECT_EQ(said, "Waiting for the update of another brick to end\n");
    std::error_code ec;
    std::filesystem::remove(lock, ec);
}

// The folder the program is in when a test starts, restored afterwards.
class ReleaseFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // EnterReleaseFolder changes the current folder, so it is saved here and restored in
        // TearDown.
        m_before = std::filesystem::current_path();
        m_root = std::filesystem::path(::testing::TempDir()) / ("nv_release_" + std::to_string(NvCurrentProcessId()));
        std::filesystem::create_directories(m_root / "from-option");
        std::filesystem::create_directories(m_root / "from-setting");
        // The settings file names from-setting as the release folder; NVUPDATE_CONFIG points at it
        // and the reload makes it take effect.
        std::ofstream(m_root / "nvupdate.ini") << "[Paths]\nReleaseFolder=" << (m_root / "from-setting").string()
                                               << "\n";
        SetSettingsFile((m_root / "nvupdate.ini").string());
        NvReloadSettings();
    }
    void TearDown() override
    {
        std::filesystem::current_path(m_before);
        SetSettingsFile("");
        NvReloadSettings();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    std::filesystem::path m_before;
    std::filesystem::path m_root;
};

TEST_F(ReleaseFolder, OptionBeforeSettingAndAMissingFolderIsSaid)
{
    std::string problem;
    // With an empty option, the folder comes from the setting.
    ASSERT_TRUE(EnterReleaseFolder("", &problem)) << problem;
    EXPECT_EQ(GetReleaseRoot(), (m_root / "from-setting").string());

    // A given option wins over the setting.
    ASSERT_TRUE(EnterReleaseFolder((m_root / "from-option").string(), &problem)) << problem;
    EXPECT_EQ(GetReleaseRoot(), (m_root / "from-option").string());

    const std::string missing = (m_root / "no-such-folder").string();
    // A missing folder fails, the problem names it, and the current folder is kept.
    EXPECT_FALSE(EnterReleaseFolder(missing, &problem));
    EXPECT_NE(problem.find(missing), std::string::npos) << problem;
    EXPECT_EQ(GetReleaseRoot(), (m_root / "from-option").string()) << "the folder stays where it was";

    // Without option and setting the program stays where it was started.
    std::ofstream(m_root / "nvupdate.ini") << "";
    // With the settings file emptied and no option, the release root stays at from-option.
    NvReloadSettings();
    ASSERT_TRUE(EnterReleaseFolder("", &problem));
    EXPECT_EQ(GetReleaseRoot(), (m_root / "from-option").string());
}

}  // namespace
