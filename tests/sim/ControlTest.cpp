/*
 * Tests the two ways the simulator's switches get set: ApplyControlLine parses one text command
 * into a CSimSettings, and ParseServeArgs maps command-line flags onto a CSimOptions and the same
 * CSimSettings. Each test checks that good input sets the expected switches. It also checks that
 * refused input returns false, leaves an error and keeps the defaults. The write and stat commands
 * act on the settings' file store, which must be opened and given its folder first. The password
 * tests set a process environment variable and a temporary file around the parse calls and remove
 * both afterwards.
 */
#include "sim/SimControl.h"
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

TEST(ControlLine, EachCommandChangesItsSwitch)
{
    CSimSettings s;
    std::string error;
    // Every line must parse on its own, and surrounding spaces are trimmed, so "name  Living Room
    // " yields "Living Room".
    const char* lines[] = {
        "name  Living Room ", "silent on", "badlength 41", "only-port 444", "refuse-login on",
        "delay 8120 7000", "never 14", "malformed 8120 negative-length", "close-after-records 3",
        "close-after-bytes 100", "quiet", "version 4.0.222.0", "refuse-transfer on", "bad-check short",
        "never-return", "reboot-ms 0", "history-pace 50", "history-mode repeat", "cut-transfer 5",
    };
    for (const char* line : lines)
        ASSERT_TRUE(ApplyControlLine(line, &s, &error)) << line << ": " << error;
    EXPECT_EQ(s.discovery.name, "Living Room");
    EXPECT_TRUE(s.discovery.silent);
    EXPECT_EQ(s.discovery.badLength, 41u);
    EXPECT_EQ(s.discovery.onlyPort, 444);
    EXPECT_TRUE(s.gateway.refuseLogin);
    EXPECT_EQ(s.gateway.delayMs.at(8120), 7000u);
    EXPECT_EQ(s.gateway.never.count(14), 1u);
    EXPECT_EQ(s.gateway.malformed.at(8120), EMalformedKind::kNegativeLength);
    EXPECT_EQ(s.gateway.closeAfterRecords, 3u);
    EXPECT_EQ(s.gateway.closeAfterBytes, 100u);
    EXPECT_TRUE(s.gateway.quiet);
    EXPECT_EQ(s.gateway.versionText, "4.0.222.0");
    EXPECT_TRUE(s.gateway.refuseTransfer);
    EXPECT_EQ(s.gateway.badCheck, EBadCheck::kShort);
    EXPECT_TRUE(s.gateway.neverReturn);
    EXPECT_EQ(s.gateway.rebootMs, 0u);
    EXPECT_EQ(s.gateway.historyPaceMs, 50u);
    EXPECT_EQ(s.gateway.historyMode, EHistoryMode::kRepeat);
    // After "cut-transfer 5" a transfer of 6 is cut at 5; after reset the same query gives -1, the
    // value the flag test below treats as no cut.
    EXPECT_EQ(s.cut.LimitFor(6), 5);

    // Each switch can be turned off again.
    for (const char* line : {"silent off", "never 14 off", "delay 8120 0", "malformed 8120 off", "quiet off"})
        ASSERT_TRUE(ApplyControlLine(line, &s, &error)) << line;
    EXPECT_FALSE(s.discovery.silent);
    EXPECT_TRUE(s.gateway.never.empty());
    EXPECT_TRUE(s.gateway.delayMs.empty());
    EXPECT_TRUE(s.gateway.malformed.empty());
    EXPECT_FALSE(s.gateway.quiet);

    // reset is applied on top of the settings changed above, so each check below tells a switch it
    // clears from one it keeps.
    ASSERT_TRUE(ApplyControlLine("reset", &s, &error));
    EXPECT_FALSE(s.gateway.refuseLogin);
    EXPECT_EQ(s.discovery.badLength, 0u);
    EXPECT_EQ(s.gateway.closeAfterRecords, 0u);
    EXPECT_FALSE(s.gateway.refuseTransfer);
    EXPECT_EQ(s.gateway.badCheck, EBadCheck::kOff);
    EXPECT_FALSE(s.gateway.neverReturn);
    EXPECT_EQ(s.gateway.historyMode, EHistoryMode::kNormal);
    EXPECT_EQ(s.cut.LimitFor(6), -1);
    EXPECT_EQ(s.discovery.name, "Living Room");  // not a fault switch
    EXPECT_EQ(s.gateway.historyPaceMs, 50u);     // nor are the paces
    EXPECT_EQ(s.gateway.rebootMs, 0u);
}

TEST(ControlLine, BadLinesAreRefusedAndChangeNothing)
{
    // Each line is tried on fresh settings, so a refusal is checked against the defaults: name
    // "NVSIM", empty delay, never and malformed maps, and no drop requested. Codes 0 and 32767 are
    // both refused by delay, as is a 28-character name.
    const char* lines[] = {
        "",
        "bogus",
        "name",
        "name ABCDEFGHIJKLMNOPQRSTUVWXYZ01",  // 28 characters
        "silent maybe",
        "badlength x",
        "delay 8120",
        "delay 8120 -5",
        "delay 0 100",
        "delay 32767 100",
        "never abc",
        "malformed 8120 sideways",
        "close-after-records -1",
        "only-port 70000",
        "drop now",
        "cut-transfer random",
        "cut-transfer -3",
        "bad-check sometimes",
        "history-mode slow",
        "reboot-ms soon",
    };
    for (const char* line : lines) {
        CSimSettings s;
        std::string error;
        EXPECT_FALSE(ApplyControlLine(line, &s, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
        EXPECT_EQ(s.discovery.name, "NVSIM") << line;
        EXPECT_TRUE(s.gateway.delayMs.empty() && s.gateway.never.empty() && s.gateway.malformed.empty()) << line;
        EXPECT_FALSE(s.dropRequested) << line;
    }
}

TEST(ControlLine, WriteAndStatWorkOnTheStore)
{
    CSimSettings s;
    std::string message;
    // The store is opened with an empty path and the folder is created first, because a write into
    // a missing folder is refused (the "MISSING" case below).
    ASSERT_TRUE(s.store.Open("", &message)) << message;
    ASSERT_TRUE(s.store.EnsureFolder("\\Program Files"));
    ASSERT_TRUE(ApplyControlLine("write \\Program Files\\a b.dll  1000 200", &s, &message)) << message;
    EXPECT_EQ(message, "");
    // Lookup ignores case, and the written path may hold spaces; the numbers 1000 and 200 given to
    // write come back from stat as "1000 200000".
    ASSERT_TRUE(ApplyControlLine("stat \\program files\\A B.DLL", &s, &message));
    EXPECT_EQ(message, "1000 200000");
    EXPECT_FALSE(ApplyControlLine("stat nothing.here", &s, &message));
    EXPECT_EQ(message, "no such file");
    // A write needs a path and two numbers; a negative first number, a second of 256, a missing
    // folder and a ".." step are each refused.
    for (const char* bad : {"write a.dll 12", "write a.dll -1 5", "write a.dll 12 256", "write MISSING\\a.dll 1 1",
                            "write ..\\a.dll 1 1"})
        EXPECT_FALSE(ApplyControlLine(bad, &s, &message)) << bad;
}

TEST(ServeArgs, FlagsMapToTheSameSwitchesAsControlLines)
{
    CSimOptions o;
    CSimSettings s;
    std::string error;
    // One --type value sets the type in both the discovery and gateway settings; --delay and
    // --malformed take "code:value" pairs, and --version-ints takes four integers, which may be
    // negative.
    ASSERT_TRUE(ParseServeArgs({"--name", "Garage", "--type", "7", "--subtype", "2", "--discovery-ports", "0,1444",
                                "--gateway-port", "0", "--bind", "127.0.0.1", "--delay", "8120:7000", "--malformed",
                                "14:bad-string", "--refuse-login", "--version-ints", "1,2,3,-4", "--root", "/tmp/r",
                                "--cut-transfer", "random:9", "--refuse-transfer", "--reboot-ms", "250"},
                               &o, &s, &error))
        << error;
    EXPECT_EQ(s.discovery.name, "Garage");
    EXPECT_EQ(s.discovery.type, 7);
    EXPECT_EQ(s.gateway.type, 7);
    EXPECT_EQ(s.gateway.subtype, 2);
    EXPECT_EQ(o.discoveryPorts, (std::vector<uint16_t>{0, 1444}));
    EXPECT_EQ(s.gateway.delayMs.at(8120), 7000u);
    EXPECT_EQ(s.gateway.malformed.at(14), EMalformedKind::kBadString);
    EXPECT_TRUE(s.gateway.refuseLogin);
    EXPECT_EQ(s.gateway.versionInts[3], -4);
    EXPECT_EQ(o.rootPath, "/tmp/r");
    // "random:9" need not cut every transfer, so LimitFor is asked 32 times and the test passes
    // once any call gives a limit of zero or more.
    bool cuts = false;
    for (int i = 0; i < 32; ++i)
        cuts = cuts || s.cut.LimitFor(10) >= 0;
    EXPECT_TRUE(cuts);
    EXPECT_TRUE(s.gateway.refuseTransfer);
    EXPECT_EQ(s.gateway.rebootMs, 250u);
}

TEST(ServeArgs, PasswordComesFromAFileOrTheEnvironmentNeverTheCommandLine)
{
    CSimOptions o;
    CSimSettings s;
    std::string error;
    // A password given as a flag is refused, and the error text must not echo it.
    EXPECT_FALSE(ParseServeArgs({"--password", "hunter22"}, &o, &s, &error));
    EXPECT_EQ(error.find("hunter22"), std::string::npos);

    char path[] = "/tmp/nvsimpw.XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Only the first line is used, with its CR LF stripped, so this file gives "from file".
    std::ofstream(path) << "from file\r\nsecond line\n";
    ::setenv("NVSIM_PASSWORD", "from env", 1);
    CSimSettings fromEnv;
    // With no flag the password comes from NVSIM_PASSWORD; the variable is still set during the
    // second parse, so the file wins over the environment.
    ASSERT_TRUE(ParseServeArgs({}, &o, &fromEnv, &error));
    CSimSettings fromFile;
    ASSERT_TRUE(ParseServeArgs({"--password-file", path}, &o, &fromFile, &error));
    ::unsetenv("NVSIM_PASSWORD");
    ::unlink(path);
    EXPECT_EQ(fromEnv.gateway.password, "from env");
    EXPECT_EQ(fromFile.gateway.password, "from file");
}

TEST(ServeArgs, BadValuesAreRefused)
{
    // Each case fails for one reason: type 256, a non-numeric port, a three-part address, three
    // version integers, a delay without its ms, a flag without its value, an unknown flag, an
    // unreadable password file, an empty root, "random" without a count, an unknown bad-check
    // word.
    const std::vector<std::vector<std::string>> cases = {
        {"--type", "256"}, {"--discovery-ports", "444,x"}, {"--bind", "1.2.3"}, {"--version-ints", "1,2,3"},
        {"--delay", "8120"}, {"--name"}, {"--wat", "1"}, {"--password-file", "/nonexistent/pw"},
        {"--root", ""}, {"--cut-transfer", "random"}, {"--bad-check", "yes"},
    };
    for (const auto& args : cases) {
        CSimOptions o;
        CSimSettings s;
        std::string error;
        EXPECT_FALSE(ParseServeArgs(args, &o, &s, &error)) << args[0];
    }
}

} // namespace
