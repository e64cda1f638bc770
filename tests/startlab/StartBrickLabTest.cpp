// Start on a listed brick in the lab: a simulated brick (type 5) on s1 whose
// gateway reads but answers nothing, and the main dialog in the pc namespace
// (inside/StartBrickInside.cpp) that lists it and presses Start. The brick is
// flashed without any record reaching its gateway: no login, no version
// question. Its flash then holds the release's firmware.
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kBrickName = "POOLSIDE";
// Below 256 KiB, so the whole image is flashed (no user block to skip).
constexpr size_t kImageSize = 96 * 1024 + 123;

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StartBrickLabTest : public CLabTest {
protected:
    int LabSystems() const override { return 1; }
};

TEST_F(StartBrickLabTest, ListedBrickIsFlashedWithoutLoginOrVersionQuestion)
{
    const std::string release = Lab().WorkDir() + "/release";
    ASSERT_EQ(::mkdir(release.c_str(), 0755), 0);
    Bytes image(kImageSize);
    std::mt19937 random(5);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(random());
    // The firmware file the flash step picks for the brick's "HVAC:" tag.
    std::ofstream(release + "/CLIMATE.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    const std::string flash = Lab().WorkDir() + "/flash.bin";
    const std::string records = Lab().WorkDir() + "/gateway.log";
    const pid_t sim = Lab().Start(
        "s1", {CLab::SimPath(), "serve", "--brick", "--type", "5", "--name", kBrickName, "--quiet", "--log", records,
               "--brick-state", "bootloader-in-xmem", "--brick-id", "HVAC: lab brick 2.1", "--brick-reboot-ms", "500",
               "--flash-file", flash},
        {}, 240000);
    ASSERT_TRUE(Lab().WaitForOutput(sim, "READY", 10000)) << Lab().Output(sim);
    const std::string port = Lab().Processes().WaitForValue(sim, "GATEWAY_PORT", 1000);
    ASSERT_FALSE(port.empty()) << Lab().Output(sim);

    const pid_t inside = Lab().Start("pc",
                                     {NV_START_BRICK_INSIDE,
                                      "--gtest_filter=StartBrickInside.ListedBrickIsFlashedWithoutASession"},
                                     {"NV_LAB_INSIDE=1", "NV_BRICK_NAME=" + std::string(kBrickName),
                                      "NV_S1_ADDR=" + Lab().Address("s1"), "NV_S1_PORT=" + port,
                                      "NV_RELEASE=" + release},
                                     200000);
    ASSERT_GT(inside, 0);
    int status = -1;
    ASSERT_TRUE(Lab().WaitExit(inside, 200000, &status)) << Lab().Output(inside);
    const std::string out = Lab().Output(inside);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "it ran, and was not skipped:\n" << out;

    const Bytes flashed = ReadFile(flash);
    ASSERT_GE(flashed.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flashed.begin())) << "the brick does not hold the firmware";
    EXPECT_EQ(ReadFile(records), Bytes{}) << "a record reached the brick's gateway";
}

}  // namespace
