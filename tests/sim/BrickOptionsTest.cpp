// The brick's flags and control lines, and the seeded datagram drop.
#include "sim/SimControl.h"
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(BrickOptions, FlagsSetTheBrickAndItAnnouncesItselfAsOne)
{
    CSimOptions options;
    CSimSettings settings;
    std::string error;
    // The MAC is accepted in mixed case, and --drop-datagrams takes a fraction and a seed joined
    // by a colon.
    ASSERT_TRUE(ParseServeArgs({"--brick", "--brick-mac", "00:1a:2B:3c:4d:5E", "--brick-state", "ram-loader",
                                "--brick-id", "POOL: brick 2.1", "--brick-mtu", "300", "--brick-flash-block", "512",
                                "--brick-port", "0", "--brick-reboot-ms", "50", "--flash-file", "/tmp/f",
                                "--drop-datagrams", "0.25:9", "--fragment-above", "100", "--refuse-blocks",
                                "--silent-until-config"},
                               &options, &settings, &error))
        << error;
    EXPECT_TRUE(options.brick);
    EXPECT_EQ(options.brickPort, 0);
    EXPECT_EQ(options.flashPath, "/tmp/f");
    const CBrickSettings& b = settings.brick;
    EXPECT_EQ(b.mac, (std::array<uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(b.startState, EBrickState::kRamLoader);
    EXPECT_EQ(b.id, "POOL: brick 2.1");
    EXPECT_EQ(b.mtu, 300);
    EXPECT_EQ(b.flashBlockSize, 512);
    EXPECT_EQ(b.rebootMs, 50u);
    EXPECT_DOUBLE_EQ(b.drop.Fraction(), 0.25);
    EXPECT_EQ(b.fragmentAbove, 100u);
    EXPECT_TRUE(b.refuseBlocks);
    EXPECT_FALSE(b.refuseXmem);
    EXPECT_TRUE(b.silentUntilConfig);
    // Discovery and the version answer: a brick, not the default controller.
    EXPECT_EQ(settings.discovery.type, kBrickDefaultType);
    EXPECT_EQ(settings.gateway.subtype, kBrickDefaultSubtype);

    CSimOptions typed;
    CSimSettings typedSettings;
    // An explicit --type given before --brick is kept, while the subtype still takes the brick
    // default.
    ASSERT_TRUE(ParseServeArgs({"--type", "4", "--brick"}, &typed, &typedSettings, &error)) << error;
    EXPECT_EQ(typedSettings.discovery.type, 4);
    EXPECT_EQ(typedSettings.discovery.subtype, kBrickDefaultSubtype);
}

TEST(BrickOptions, BadValuesAreRefused)
{
    // Refused: a MAC with five groups, mixed separators or a non-hex digit; an unknown state; an
    // empty or 256-character id; an MTU of 65536; a negative block size; port 70000; a fraction
    // outside 0 to 1 or without a seed; a non-number; a reboot over 3600000 ms.
    const std::vector<std::vector<std::string>> cases = {
        {"--brick-mac", "00-1A-2B-3C-4D"},       {"--brick-mac", "00-1A-2B:3C-4D-5E"},
        {"--brick-mac", "00-1A-2B-3C-4D-5G"},    {"--brick-state", "running"},
        {"--brick-id", ""},                      {"--brick-id", std::string(256, 'x')},
        {"--brick-mtu", "65536"},                {"--brick-flash-block", "-1"},
        {"--brick-port", "70000"},               {"--drop-datagrams", "1.5:1"},
        {"--drop-datagrams", "-0.1:1"},          {"--drop-datagrams", "0.5"},
        {"--fragment-above", "x"},               {"--brick-reboot-ms", "3600001"},
    };
    for (const auto& args : cases) {
        CSimOptions options;
        CSimSettings settings;
        std::string error;
        EXPECT_FALSE(ParseServeArgs(args, &options, &settings, &error)) << args[0] << " " << args[1];
    }
}

TEST(BrickOptions, ControlLinesSwitchFaultsAndResetClearsThem)
{
    CSimSettings s;
    std::string error;
    // "refuse-xmem" with no on or off also turns the switch on.
    for (const char* line : {"drop-datagrams 1 7", "fragment-above 64", "refuse-blocks on", "refuse-xmem",
                             "silent-until-config on"})
        ASSERT_TRUE(ApplyControlLine(line, &s, &error)) << line << ": " << error;
    // The fraction of 1 makes the first draw a drop.
    EXPECT_TRUE(s.brick.drop.DropNext());
    EXPECT_EQ(s.brick.fragmentAbove, 64u);
    EXPECT_TRUE(s.brick.refuseBlocks && s.brick.refuseXmem && s.brick.silentUntilConfig);
    ASSERT_TRUE(ApplyControlLine("reset", &s, &error));
    EXPECT_FALSE(s.brick.drop.DropNext());
    EXPECT_EQ(s.brick.fragmentAbove, 0u);
    EXPECT_FALSE(s.brick.refuseBlocks || s.brick.refuseXmem || s.brick.silentUntilConfig);
    // A switch value other than on or off is refused, and so is a drop line without a seed.
    EXPECT_FALSE(ApplyControlLine("refuse-blocks maybe", &s, &error));
    EXPECT_FALSE(ApplyControlLine("drop-datagrams 0.5", &s, &error));
}

TEST(BrickOptions, DropTakesItsFractionAndASeedRepeatsTheRun)
{
    auto run = [](double fraction, uint64_t seed) {
        CDatagramDrop drop;
        drop.Set(fraction, seed);
        std::vector<bool> dropped;
        for (int i = 0; i < 10000; ++i)
            dropped.push_back(drop.DropNext());
        return dropped;
    };
    const std::vector<bool> a = run(0.3, 7);
    const auto count = std::count(a.begin(), a.end(), true);
    // 10000 draws at 0.3 should drop about 3000, so 2700 to 3300 allows 300 either way.
    EXPECT_GT(count, 2700);
    EXPECT_LT(count, 3300);
    // The same seed repeats the whole run, and another seed changes it.
    EXPECT_EQ(a, run(0.3, 7));
    EXPECT_NE(a, run(0.3, 8));
    // The end values are exact: a fraction of 0 never drops and 1 always drops.
    const std::vector<bool> none = run(0, 7);
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
    const std::vector<bool> all = run(1, 7);
    EXPECT_EQ(std::count(all.begin(), all.end(), true), 10000);
}

} // namespace
