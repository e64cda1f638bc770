// Whole updates over a wide-area link (nvsim link: a round trip of
// 2 x NV_LINK_DELAY_MS at NV_LINK_KBIT kbit/s) against the link's floor.
//
// bench/update-wan.sh starts nvsim as a type 6 system and the link in front
// of it, both on loopback, and runs this program. It writes the demo release
// (seed 1, real scale; NV_BENCH_WAN_SCALE=small for the smoke run), logs in
// through the link as the Start flow does and runs the update dialog with
// its real plan and runner on the headless back end, on the real clock;
// then, once the system is back from the reboot that ends the update, it
// logs in again as a second Start would and runs the same update again, over
// a system that now holds the release, for its check pass.
//
// The floor of the first update is what the link alone would need:
//   - the bytes the link carried in its busier direction at its rate;
//   - one round trip for each request that must wait for the one before:
//     every request the system answers (from its record log), except the
//     folder and file questions (14028, 14012, 14030, 14042), which need
//     not wait for each other; a file question right after a file's data
//     is the barrier behind the transfer and counts; the reboot request
//     counts too (the program waits a round trip to see the connection go);
//   - the fixed waits: the dialog's first tick (measured) and the reboot
//     step's 5 s before its request. The update ends when the connection
//     goes with the reboot: the system's reboot time is not part of it.
// Prints
//   update_wan_vs_floor=<update time / floor>          (aim: at most 1.3)
//   check_pass_wan_rtts=<check pass time of the second update / round trip>
//                                                      (aim: at most 10)
// with the parts of each. Nothing is asserted; the exit status is 1 when an
// update did not succeed.
#include "TimedUpdateRun.h"

#include "BenchTiming.h"
#include "SimBenchSupport.h"

#include "common/SystemEntry.h"
#include "platform/Socket.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVServer.h"
#include "sim/ControlChannel.h"
#include "sim/release/ReleaseTree.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kUpdateLimit = std::chrono::seconds(900);
constexpr double kTargetWaitSeconds = 5.0;    // "Waiting for target." before the reboot request
constexpr int kLogInAgainAttempts = 60;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsQuestionCode(int code)
{
    return code == NV_MSG_CHECK_FOLDER || code == NV_MSG_CHECK_TARGET_FOLDER || code == NV_MSG_CHECK_FILE ||
           code == NV_MSG_CHECK_IMAGE;
}

// Requests that must wait for the one before, by the rule above.
int SequentialRequests(const std::vector<int>& codes)
{
    int count = 0;
    int previous = 0;
    for (int code : codes) {
        if (code == NV_MSG_KEEP_ALIVE)
            continue;
        const bool reboot = code == NV_MSG_REBOOT_SYSTEM || code == NV_MSG_REBOOT_BOARD;
        const bool barrier = IsQuestionCode(code) && previous == NV_MSG_FILE_CHUNK;
        if (reboot || barrier || (IsAnsweredCode(code) && !IsQuestionCode(code)))
            ++count;
        previous = code;
    }
    return count;
}

// The link's byte counts so far: up (towards the system) and down.
bool LinkBytes(const std::string& control, unsigned long long* up, unsigned long long* down)
{
    std::string reply;
    unsigned long long lost = 0;
    return SendControlLine(control, "stats", kControlReplyLimitMs, &reply) &&
           std::sscanf(reply.c_str(), "ok %llu %llu %llu", up, down, &lost) == 3;
}

// Logs in again once the system is back from its reboot: one attempt a
// second, for at most kLogInAgainAttempts.
bool LogInAfterReboot(CNVServer* server, uint32_t address, uint16_t port)
{
    for (int attempt = 0; attempt < kLogInAgainAttempts; ++attempt) {
        if (server->OpenDirect(address, port, 3))
            return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
}

void PrintSlowest(const CTimedRun& run)
{
    for (const auto& [seconds, line] : run.slowest)
        std::printf("  step %.2f s: %s\n", seconds, line.c_str());
}

}  // namespace

int main()
{
    const uint16_t linkPort = static_cast<uint16_t>(std::strtoul(Env("NV_LINK_PORT").c_str(), nullptr, 10));
    const std::string control = Env("NV_LINK_CONTROL");
    const double delayMs = std::strtod(Env("NV_LINK_DELAY_MS").c_str(), nullptr);
    const double linkBitsPerSecond = std::strtod(Env("NV_LINK_KBIT").c_str(), nullptr) * 1000.0;
    const std::string recordLog = Env("NV_SIM_LOG");
    if (linkPort == 0 || control.empty() || delayMs <= 0 || linkBitsPerSecond <= 0 || recordLog.empty()) {
        std::fprintf(stderr, "update WAN bench: NV_LINK_PORT, NV_LINK_CONTROL, NV_LINK_DELAY_MS, NV_LINK_KBIT and "
                             "NV_SIM_LOG are needed (bench/update-wan.sh)\n");
        return 2;
    }
    const double roundTrip = 2 * delayMs / 1000.0;

    CTempFolder tree("nvbench-wan");
    const std::string release = tree.Path() + "/release";
    CReleaseTreeOptions options;
    options.seed = 1;
    options.scale = Env("NV_BENCH_WAN_SCALE") == "small" ? RELEASE_SMALL : RELEASE_REAL;
    std::string error;
    if (tree.Path().empty() || !WriteReleaseTree(release, options, nullptr, &error)) {
        std::fprintf(stderr, "update WAN bench: no release tree: %s\n", error.c_str());
        return 1;
    }
    // The update reads its release from the current folder.
    if (::chdir(release.c_str()) != 0)
        return 1;

    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    CNVServer server;
    server.SetPassword(Env("NV_PASSWORD"));
    g_pServer = &server;
    if (!server.OpenDirect(loopback, linkPort, 3)) {
        std::fprintf(stderr, "update WAN bench: cannot log in through the link\n");
        return 1;
    }
    CSystemEntry entry("WAN", loopback, linkPort, kTypeWinCeX86, 8);

    unsigned long long upBefore = 0, downBefore = 0, upAfter = 0, downAfter = 0;
    const std::streamoff logOffset = RecordLogSize(recordLog);
    const bool counted = LinkBytes(control, &upBefore, &downBefore);
    const CTimedRun update = RunTimedUpdate(&entry, kUpdateLimit);
    if (!update.succeeded) {
        g_pServer = nullptr;
        std::printf("update_wan_vs_floor: the update did not succeed (%s)\n", update.lastLine.c_str());
        return 1;
    }
    if (!counted || !LinkBytes(control, &upAfter, &downAfter)) {
        g_pServer = nullptr;
        std::printf("update_wan_vs_floor: the link's counts could not be read\n");
        return 1;
    }
    const std::streamoff checkOffset = RecordLogSize(recordLog);
    const std::vector<int> codes = LoggedCodes(recordLog, logOffset);
    const unsigned long long busier = std::max(upAfter - upBefore, downAfter - downBefore);
    const double wire = static_cast<double>(busier) * 8.0 / linkBitsPerSecond;
    const int sequential = SequentialRequests(codes);
    const int answered = static_cast<int>(std::count_if(codes.begin(), codes.end(), IsAnsweredCode));
    const double fixed = update.split.firstTickWait + kTargetWaitSeconds;
    const double floor = wire + sequential * roundTrip + fixed;

    // The update ends when the system goes down for its reboot; the second
    // one, like a second Start, logs in again first (not timed).
    if (!LogInAfterReboot(&server, loopback, linkPort)) {
        g_pServer = nullptr;
        std::printf("check_pass_wan_rtts: cannot log in again after the first update's reboot\n");
        return 1;
    }
    const CTimedRun checks = RunTimedUpdate(&entry, kUpdateLimit);
    g_pServer = nullptr;
    const std::vector<int> checkCodes = LoggedCodes(recordLog, checkOffset);
    const long questions = std::count_if(checkCodes.begin(), checkCodes.end(), IsQuestionCode);

    std::printf("link: round trip %.0f ms, %.0f kbit/s; release seed 1, %s scale\n", roundTrip * 1000.0,
                linkBitsPerSecond / 1000.0, options.scale == RELEASE_REAL ? "real" : "small");
    std::printf("update: %.2f s; %llu bytes up, %llu down; %d answered requests, %d of them sequential\n",
                update.seconds, upAfter - upBefore, downAfter - downBefore, answered, sequential);
    PrintSlowest(update);
    std::printf("update_wan_floor_s=%.2f (wire %.2f, round trips %.2f, fixed waits %.2f)\n", floor, wire,
                sequential * roundTrip, fixed);
    std::printf("update_wan_transfer_s=%.2f\n", update.split.transfers);
    std::printf("update_wan_checks_s=%.2f\n", update.split.checks);
    std::printf("update_wan_fixed_waits_s=%.2f\n", update.split.fixedWaits);
    std::printf("update_wan_vs_floor=%.2f\n", update.seconds / floor);
    if (!checks.succeeded) {
        std::printf("check_pass_wan_rtts: the second update did not succeed (%s)\n", checks.lastLine.c_str());
        return 1;
    }
    std::printf("second update: %.2f s; check pass %.2f s, %ld folder and file questions\n", checks.seconds,
                checks.split.checkPass, questions);
    PrintSlowest(checks);
    std::printf("check_pass_wan_s=%.2f\n", checks.split.checkPass);
    std::printf("check_pass_wan_rtts=%.1f\n", checks.split.checkPass / roundTrip);
    return 0;
}
