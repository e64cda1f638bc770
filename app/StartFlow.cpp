// What Start does: confirm, connect and log in, check the system's version,
// then run the update dialog on the chosen system, and afterwards empty the
// list so that discovery fills it afresh.
//
// A new session becomes g_pServer on every Start. A failed connection, a
// refused version or a release folder without a release for the system
// (ReleaseChoice.cpp) deletes it again; a declined warning or a cancelled
// brick-type choice leaves the new, unconnected one current. After an update
// the session stays until the next Start or the end of the dialog.
#include "app/NVUPDATEDlg.h"

#include "app/VersionGate.h"
#include "brick/FixBrickDlg.h"
#include "brick/FlashBrick.h"
#include "common/DottedAddress.h"
#include "common/SystemEntry.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "protocol/NVQuery.h"
#include "protocol/NVServer.h"
#include "protocol/ReleaseName.h"
#include "remote/ConnectDlg.h"
#include "remote/InternetReconnect.h"
#include "update/UpdateDlg.h"
#include "update/UpdateReport.h"
#include "update/WindowAliveSink.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace {

constexpr const char* kBoxCaption = "NVUPDATE";
constexpr const char* kLocalMachineName = "LOCALMACHINE";

constexpr int kDirectClientType = 3;
// The address server's way asks for the gateway's default client type.
constexpr int kRemoteClientType = -1;
// Subtype 12 (a pool edge brick, an NC12 controller) starts without the
// warning.
constexpr uint8_t kNoWarningSubtype = 12;
// A board listed from its RAM-loader answer (LoaderListing.cpp).
constexpr uint8_t kRamLoaderSubtype = 255;
// How long the connecting dialog's last line stays after a failed attempt.
constexpr uint32_t kInternetFailurePauseMs = 5000;

void DeleteSession()
{
    delete g_pServer;
    g_pServer = nullptr;
}

// Asks the current session for the system's version text (8120 -> 8121).
// When entry is still none (the Internet target), the answer's type and
// subtype make it. False when nothing, or nothing readable, came back.
bool AskVersion(const std::string& systemName, std::unique_ptr<CSystemEntry>* entry, std::string* version)
{
    CNVQuery query;
    CNVMSG request(0, NV_MSG_GET_VERSION);
    CNVMSG* answer = nullptr;
    CWindowAliveSink alive;
    if (!query.Ask(&answer, request, &alive))
        return false;
    answer->Rewind();
    if (!answer->GetString(version))
        return false;
    if (!*entry) {
        // Type, four integers nobody needs, subtype; missing fields stay 0.
        int32_t type = 0;
        int32_t unused = 0;
        int32_t subtype = 0;
        answer->GetInt(&type);
        for (int i = 0; i < 4; ++i)
            answer->GetInt(&unused);
        answer->GetInt(&subtype);
        *entry = std::make_unique<CSystemEntry>(systemName, 0, 0, static_cast<uint8_t>(type & 0xFF),
                                                static_cast<uint8_t>(subtype & 0xFF));
    }
    return true;
}

// While the warning or the brick-type dialog waits for the user, the
// discovery tick goes on as it always has; busy is back when they close.
class CTicksWhileAsking {
public:
    explicit CTicksWhileAsking(int& busy) : m_busy(busy), m_was(busy) { m_busy = 0; }
    ~CTicksWhileAsking() { m_busy = m_was; }
    CTicksWhileAsking(const CTicksWhileAsking&) = delete;
    CTicksWhileAsking& operator=(const CTicksWhileAsking&) = delete;

private:
    int& m_busy;
    const int m_was;
};

}  // namespace

void CNVUPDATEDlg::OnStart()
{
    if (m_inStart)
        return;
    m_inStart = true;
    // Reaching the system dispatches window messages; busy keeps the
    // discovery tick out of the list and off the network until Start ends,
    // but for the boxes that wait for the user (CTicksWhileAsking).
    busy = 1;
    RunStart();
    busy = 0;
    m_inStart = false;
}

void CNVUPDATEDlg::RunStart()
{
    m_closedWhileStarting = false;
    UpdateData(true);
    // The flash step runs a downloader of its own; the next tick makes a new
    // finder once the list is in use again.
    DeleteLoaderFinder();
    DeleteSession();
    UpdateData(true);

    g_pServer = new CNVServer();
    m_lastStart = EStartResult::None;
    m_lastReportPath.clear();
    m_startTime = std::time(nullptr);
    m_reachedAs.clear();
    m_versionFound.clear();
    m_releaseProblem.clear();
    std::unique_ptr<CSystemEntry> entry;
    if (m_nTarget == TARGET_LOCAL && !OpenListedSystem(&entry))
        return;
    if (m_nTarget == TARGET_INTERNET && !OpenInternetSystem())
        return;
    if (!CheckSystemVersion(&entry) || !entry) {
        if (m_lastStart == EStartResult::None)
            m_lastStart = EStartResult::ConnectionFailed;
        return;
    }
    // The window was closed while the system was being reached.
    if (m_closedWhileStarting) {
        DeleteSession();
        m_lastStart = EStartResult::NotStarted;
        return;
    }
    // The system has been asked its version (an Internet system's type is
    // known only from that answer) and nothing else: the first step would
    // stop its programs and clean its files, so a folder without a release
    // ends the Start here, and the logged-in session with it.
    if (!EnsureRelease(*entry)) {
        DeleteSession();
        return;
    }

    if (m_startAction) {
        m_startAction(*entry, m_versionFound);
        m_lastStart = EStartResult::Succeeded;
        return;
    }
    RunUpdate(*entry);
    entry.reset();
    EmptyList();
    if (shutdownWhenDone)
        EndDialog(0);
}

bool CNVUPDATEDlg::ConfirmUpgrade()
{
    // Only an update changes the system.
    if (IsOem() || m_startAction)
        return true;
    CTicksWhileAsking ticks(busy);
    return MessageBox(kUpgradeWarningText, kBoxCaption, MB_YESNO | MB_ICONERROR) == IDYES;
}

bool CNVUPDATEDlg::OpenListedSystem(std::unique_ptr<CSystemEntry>* entry)
{
    const int selected = m_listSystems.GetCurSel();
    const auto* listed =
        selected == LB_ERR ? nullptr : static_cast<const CSystemEntry*>(m_listSystems.GetItemDataPtr(selected));
    if (!listed) {
        DeleteSession();
        m_lastStart = EStartResult::NotStarted;
        return false;
    }
    // The flow works on a copy: the discovery timer keeps ticking while the
    // warning or the brick-type dialog is open and may drop the list item
    // (a loader entry goes 30 s after it was listed, whatever the user does).
    *entry = std::make_unique<CSystemEntry>(*listed);
    CSystemEntry& system = **entry;
    m_reachedAs = AddressWithPort(system);

    if (system.type == kTypeRamLoader && system.subtype == kRamLoaderSubtype) {
        CFixBrickDlg brickType(system, this);
        CTicksWhileAsking ticks(busy);
        if (brickType.DoModal() == IDOK)
            return true;
        m_lastStart = EStartResult::NotStarted;
        return false;
    }
    if (system.subtype != kNoWarningSubtype && !ConfirmUpgrade()) {
        m_lastStart = EStartResult::NotStarted;
        return false;
    }
    if (system.type == kTypePassthrough)
        return true;

    g_pServer->SetPassword(m_strPassword);
    // Up to 10 s to connect and 5 s for each answer: the window answers.
    CWindowAliveSink alive;
    if (!g_pServer->OpenDirect(system.address, system.port, kDirectClientType, &alive)) {
        MessageBox(kCannotConnectText, kBoxCaption, MB_OK);
        DeleteSession();
        // A mistyped password ends here too: the technician's record says so.
        EndStart(EStartResult::ConnectionFailed, &system, kCannotConnectText, {});
        return false;
    }
    return true;
}

bool CNVUPDATEDlg::OpenInternetSystem()
{
    if (!ConfirmUpgrade()) {
        m_lastStart = EStartResult::NotStarted;
        return false;
    }
    CConnectDlg connecting;
    connecting.Create(this);
    connecting.ShowWindow(true);
    // A name that already is an address with a port skips the discovery
    // service; the address server's way is tried whenever that one fails.
    // Closing the connecting dialog cancels: the ways stop at their next
    // wait, and a connection that came up meanwhile is not used.
    const bool viaDiscovery = !LooksLikeAddressWithPort(m_strSystemName) && ConnectViaDiscovery(&connecting);
    const bool connected =
        viaDiscovery || (!connecting.WasCancelled() &&
                         g_pServer->ConnectRemote(m_strSystemName, m_strPassword, &connecting, kRemoteClientType));
    if (!connected || connecting.WasCancelled()) {
        // The last line stays for a person to read, unless they closed it.
        if (!connecting.WasCancelled())
            KeepWindowAliveFor(kInternetFailurePauseMs);
        connecting.EndDialog(0);
        DeleteSession();
        m_lastStart = connecting.WasCancelled() ? EStartResult::Cancelled : EStartResult::ConnectionFailed;
        return false;
    }
    m_reachedAs = "Internet, as \"" + m_strSystemName + "\" through the " +
                  (viaDiscovery ? "discovery service" : "address server");
    // After a reboot the system is reached again by the route that worked
    // (the discovery way remembers itself).
    if (!viaDiscovery)
        g_pServer->SetReconnectWay(
            std::make_unique<CAddressServerReconnect>(m_strSystemName, m_strPassword, kRemoteClientType));
    connecting.EndDialog(0);
    return true;
}

bool CNVUPDATEDlg::CheckSystemVersion(std::unique_ptr<CSystemEntry>* entry)
{
    // A brick has no gateway program whose version could be asked.
    if (*entry && !IsGatewayPc(**entry))
        return true;
    if (m_nTarget == TARGET_THIS_COMPUTER) {
        *entry = std::make_unique<CSystemEntry>(kLocalMachineName, 0, 0, kTypeLocalMachine, 0);
        m_reachedAs = "this computer";
        return true;
    }

    std::string version;
    if (!AskVersion(m_strSystemName, entry, &version)) {
        DeleteSession();
        return false;
    }
    m_versionFound = version;
    if (!IsUpgradableVersion(version)) {
        MessageBox(VersionRefusalText(version), kBoxCaption, MB_OK);
        DeleteSession();
        EndStart(EStartResult::VersionRefused, entry->get(), VersionRefusalText(version), {});
        return false;
    }
    return true;
}

void CNVUPDATEDlg::RunUpdate(CSystemEntry& entry)
{
    // busy keeps the discovery tick out of the list while the update runs.
    busy = 1;
    {
        CUpdateDlg update(this, &entry, shutdownWhenDone, [] { return new CFlashBrick(); });
        update.SetEndedHandler([this, &entry](CUpdateDlg& ended) {
            const std::vector<std::string>& lines = ended.LogLines();
            if (ended.Outcome() == CUpdateDlg::EOutcome::Succeeded)
                EndStart(EStartResult::Succeeded, &entry, lines.empty() ? std::string() : lines.back(), lines);
            else
                EndStart(EStartResult::Failed, &entry, kUpdateFailedLine, lines);
        });
        update.DoModal();
        // Closed while the update still ran.
        if (update.Outcome() == CUpdateDlg::EOutcome::Cancelled)
            EndStart(EStartResult::Cancelled, &entry, "Cancelled before the update ended", update.LogLines());
    }
    busy = 0;
}

void CNVUPDATEDlg::EndStart(EStartResult result, const CSystemEntry* entry, const std::string& resultLine,
                            const std::vector<std::string>& lines)
{
    m_lastStart = result;
    if (!entry || m_startAction)
        return;
    CUpdateReport report;
    report.systemName = entry->name;
    report.typeName = SystemTypeName(entry->type, entry->subtype);
    report.reachedAs = m_reachedAs;
    report.versionBefore = m_versionFound;
    report.release = kReleaseName;
    report.started = m_startTime;
    report.ended = std::time(nullptr);
    report.result = resultLine;
    report.lines = lines;
    m_lastReportPath = WriteUpdateReport(report);
}

void CNVUPDATEDlg::EmptyList()
{
    for (int i = 0; i < m_listSystems.GetCount(); ++i) {
        delete static_cast<CSystemEntry*>(m_listSystems.GetItemDataPtr(i));
        m_listSystems.SetItemDataPtr(i, nullptr);
    }
    m_listSystems.ResetContent();
}
