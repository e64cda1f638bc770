#include "brick/FlashBrick.h"

#include "brick/BrickFinder.h"
#include "brick/Download.h"
#include "brick/Firmware.h"
#include "common/Elapsed.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "ui/Dialog.h"
#include "update/NVFile.h"
#include "update/UpdateHost.h"
#include "update/WindowAliveSink.h"

#include <cstdio>
#include <optional>

namespace {

// Up to 10 s: the window answers meanwhile.
std::optional<BrickConfig> WaitForConfig(CBrickFinder& finder, uint32_t address)
{
    const uint32_t start = GetTickCountMs();
    for (;;) {
        finder.PollConfigs();
        if (const BrickConfig* config = finder.FindConfigForAddress(address))
            return *config;
        if (ElapsedMs(start) >= CFlashBrick::kConfigWaitMs)
            return std::nullopt;
        NvDispatchOneMessage();
        SleepMs(1);
    }
}

bool CanOpen(const std::string& path)
{
    CNVFile file(path);
    if (!file.Open(NVFILE_READ, NVFILE_SHARE_READ))
        return false;
    file.Close();
    return true;
}

}  // namespace

void CFlashBrick::PingLoaders(CDownload& download) const
{
    if (m_target.address == INADDR_BROADCAST) {
        download.PingBoards("", false, true);
        return;
    }
    in_addr address{};
    address.s_addr = m_target.address;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    download.PingBoards(text, false, false);
}

// A dot on the last line and a fresh loader query once a second.
void CFlashBrick::DotAndPing(CUpdateHost& dlg, CDownload& download, uint32_t& lastDot) const
{
    if (ElapsedMs(lastDot) > kDotSpacingMs) {
        dlg.AppendToLastLine(".");
        PingLoaders(download);
        lastDot = GetTickCountMs();
    }
}

int CFlashBrick::Execute(CUpdateHost& dlg)
{
    const CSystemEntry& entry = dlg.GetSystemEntry();
    if (IsGatewayPc(entry))
        return 0;

    // Every wait of the step dispatches window messages, this first one too:
    // the runner's ticks must find the step running from here on.
    m_running = 1;
    dlg.AddLine("Getting Brick Config...");
    CBrickFinder finder(m_target.address, m_target.configPort);
    const std::optional<BrickConfig> config = WaitForConfig(finder, entry.address);
    if (!config) {
        dlg.AddLine("ERROR: Cannot get Brick Config");
        Finish(true);
        return 0;
    }
    dlg.AddLine("Got Brick Config OK");
    char mac[64];
    std::snprintf(mac, sizeof mac, "MAC: %s", FormatMac(*config).c_str());
    dlg.AddLine(mac);

    CDownload download(&dlg);
    download.SetLoaderPort(m_target.loaderPort);
    uint32_t start = GetTickCountMs();
    uint32_t lastDot = start;
    PingLoaders(download);
    dlg.AddLine("Connecting UDP Downloader...");
    int index;
    while ((index = download.FindBoard(entry.address)) < 0) {
        download.PollReply();
        DotAndPing(dlg, download, lastDot);
        if (ElapsedMs(start) > kLoaderWaitMs) {
            dlg.AddLine("ERROR: Cannot Connect via UPD");
            Finish(true);
            return 0;
        }
        PumpAndSleep();
    }
    const std::string id = download.GetBoard(index).id;
    dlg.AddLine("FOUND: " + id);

    const std::string path = entry.brickKind != 0 ? FirmwareFileForCode(entry.brickKind) : FirmwareFileForId(dlg, id);
    if (!CanOpen(path)) {
        if (!dlg.ShutdownWhenDone())
            NvMessageBox("ERROR: Can't open file: " + path, "NVUPDATE", MB_OK);
        Finish(true);
        return 0;
    }

    // A programming run that stopped (its own lines and boxes say why) left
    // the old firmware or half a new one on the board. The board still
    // answers afterwards, so waiting for it would pass the step and the
    // update would end as a success.
    if (!download.ProgramBoard("", path, index, false)) {
        Finish(true);
        return 0;
    }

    start = GetTickCountMs();
    download.ClearBoards();
    int attempts = 0;
    while (download.FindBoard(entry.address) < 0) {
        download.PollReply();
        DotAndPing(dlg, download, lastDot);
        if (ElapsedMs(start) > kReturnWaitMs) {
            if (attempts >= kConfigResends) {
                dlg.AddLine("ERROR: Cannot Connect via UPD");
                Finish(true);
                return 0;
            }
            dlg.AddLine("WARNING: Cannot Connect via UPD");
            dlg.AddLine("Sending Config Packet...");
            finder.SendConfigPacket(*config);
            start = GetTickCountMs();
            ++attempts;
        }
        PumpAndSleep();
    }
    Finish(false);
    return 1;
}
