// A simulated brick in the lab (s1) programmed by the flash step running in
// the pc namespace (inside/FlashInside.cpp): plain and enciphered firmware,
// a second flashing of the same brick, and a link that loses a tenth of the
// datagrams each way. What the brick flashed is compared with the image
// byte for byte, except the user block and the ID block, which the step
// never sends and the brick keeps. And a brick on a second LAN of the pc, the
// one without its default route: only the broadcasts to each network's own
// broadcast address reach it.
#include "sim/ControlChannel.h"
#include "sim/lab/LabFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUserBlockEnd = 0x40000;
// The code ends in the word at 0x2A3F0; with 4096-byte flash blocks the
// user block starts at 0x2B000.
constexpr uint32_t kCodeEnd = 0x2A3F4;
constexpr uint32_t kUserStart = 0x2B000;
constexpr uint8_t kUntouched = 0xEE;
constexpr const char* kBrickId = "HVAC: lab brick 2.1";
constexpr const char* kBrickMac = "02-4E-56-53-49-4D";

Bytes Firmware(unsigned seed = 11)
{
    Bytes image(kUserBlockEnd + 70000, 0);
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < kCodeEnd; ++i)
        image[i] = static_cast<uint8_t>(1 + random() % 255);
    for (size_t i = kUserBlockEnd; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(random());
    return image;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BrickLabTest : public CLabTest {
protected:
    int LabSystems() const override { return 1; }

    void SetUp() override
    {
        CLabTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_release = Lab().WorkDir() + "/release";
        ASSERT_EQ(::mkdir(m_release.c_str(), 0755), 0);
        m_image = Firmware();
        WriteFile(Lab().WorkDir() + "/plain.bin", m_image);
        WriteFile(Lab().WorkDir() + "/flash-initial.bin", Bytes(m_image.size() + 4096, kUntouched));
    }

    // The firmware file the step picks for the brick's "HVAC:" tag.
    void PutFirmware(bool enciphered)
    {
        const std::string target = m_release + "/CLIMATE.BIN";
        if (!enciphered) {
            WriteFile(target, m_image);
            return;
        }
        const pid_t pid = Lab().Processes().Start(
            "", {CLab::SimPath(), "encipher", Lab().WorkDir() + "/plain.bin", target, "305419896", "7", "0"});
        int status = -1;
        ASSERT_TRUE(Lab().WaitExit(pid, 20000, &status)) << Lab().Output(pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Lab().Output(pid);
    }

    void StartBrick()
    {
        m_control = Lab().WorkDir() + "/brick.ctl";
        m_flash = Lab().WorkDir() + "/flash.bin";
        const pid_t pid = Lab().Start(
            m_brickHost, {CLab::SimPath(), "serve", "--brick", "--brick-state", "bootloader-in-xmem", "--brick-id", kBrickId,
                   "--brick-flash-block", "4096", "--brick-reboot-ms", "500", "--flash-file", m_flash,
                   "--flash-initial", Lab().WorkDir() + "/flash-initial.bin", "--control", m_control},
            {}, 240000);
        ASSERT_TRUE(Lab().WaitForOutput(pid, "READY", 10000)) << Lab().Output(pid);
    }

    void Control(const std::string& line)
    {
        std::string reply;
        ASSERT_TRUE(SendControlLine(m_control, line, kControlReplyLimitMs, &reply)) << line;
        ASSERT_EQ(reply.rfind("ok", 0), 0u) << line << ": " << reply;
    }

    void RunStep(bool enciphered)
    {
        const std::vector<std::string> env = {"NV_LAB_INSIDE=1", "NV_BRICK_ADDR=" + Lab().Address(m_brickHost),
                                              "NV_RELEASE=" + m_release, "NV_BRICK_ID=" + std::string(kBrickId),
                                              "NV_BRICK_MAC=" + std::string(kBrickMac),
                                              std::string("NV_ENCIPHERED=") + (enciphered ? "1" : "0")};
        const pid_t pid = Lab().Start("pc", {NV_FLASH_INSIDE}, env, 200000);
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_TRUE(Lab().WaitExit(pid, 200000, &status)) << Lab().Output(pid);
        const std::string out = Lab().Output(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "it ran, and was not skipped:\n" << out;
    }

    // The code and everything above the ID block are the image's; the user
    // block and the ID block are as they were.
    void ExpectFlashed()
    {
        const Bytes flash = ReadFile(m_flash);
        ASSERT_GE(flash.size(), m_image.size());
        EXPECT_TRUE(std::equal(m_image.begin(), m_image.begin() + kUserStart, flash.begin()))
            << "the code below the user block differs";
        EXPECT_TRUE(std::all_of(flash.begin() + kUserStart, flash.begin() + kUserBlockEnd,
                                [](uint8_t b) { return b == kUntouched; }))
            << "the user block or the ID block was written";
        EXPECT_TRUE(std::equal(m_image.begin() + kUserBlockEnd, m_image.end(), flash.begin() + kUserBlockEnd))
            << "the image above the ID block differs";
    }

    std::string m_brickHost = "s1";
    std::string m_release;
    std::string m_control;
    std::string m_flash;
    Bytes m_image;
};

TEST_F(BrickLabTest, PlainFirmwareIsFlashedAndTheBrickFoundAgain)
{
    PutFirmware(false);
    StartBrick();
    RunStep(false);
    ExpectFlashed();
}

// Every brick update begins by flashing, so a brick that runs the firmware
// of the last update must take the next one.
TEST_F(BrickLabTest, ABrickInServiceIsFlashedAgain)
{
    PutFirmware(false);
    StartBrick();
    RunStep(false);
    ExpectFlashed();

    m_image = Firmware(12);
    PutFirmware(false);
    RunStep(false);
    ExpectFlashed();
}

TEST_F(BrickLabTest, EncipheredFirmwareIsFlashedDeciphered)
{
    PutFirmware(true);
    StartBrick();
    RunStep(true);
    ExpectFlashed();
}

TEST_F(BrickLabTest, ATenthOfTheDatagramsLostEachWayLosesNothing)
{
    PutFirmware(false);
    StartBrick();
    Control("drop-datagrams 0.1 20261216");
    RunStep(false);
    ExpectFlashed();
}

// The pc on two LANs, its default route on the first; the brick on the
// second. A broadcast to 255.255.255.255 leaves by the default route only.
class BrickOnSecondLanTest : public BrickLabTest {
protected:
    bool LabSecondLan() const override { return true; }
};

TEST_F(BrickOnSecondLanTest, ABrickOnTheLanWithoutTheDefaultRouteIsFoundAndFlashed)
{
    ASSERT_FALSE(Lab().Address("b1").empty());
    m_brickHost = "b1";
    PutFirmware(false);
    StartBrick();
    RunStep(false);
    ExpectFlashed();
}

}  // namespace
