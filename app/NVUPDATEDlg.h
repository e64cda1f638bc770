// The main window: the technician picks the system to update (a system found
// on the local network, a system on the Internet by name and password, or
// this computer) and presses Start. The general edition uses template 102;
// the OEM edition template 132, which has only the list of local systems.
//
// The dialog also runs local discovery: its constructor opens one ping socket
// per address of each small local subnet, and its 1000 ms timer pings them,
// lists every system that answers and drops those silent for 30 s. The list
// items own their CSystemEntry records; OnCancel frees them.
#pragma once

#include "app/PingSocket.h"
#include "res/Template.h"
#include "ui/Dialog.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDownload;
class CStatusSink;
class CSystemEntry;
struct NvIpAddrRow;

// Templates and controls of the main dialog.
enum : int {
    IDD_NVUPDATE_DIALOG = 102,
    IDD_OEM_DIALOG = 132,
    IDC_LIST_SYSTEMS = 1001,
    IDC_TARGET_LOCAL = 1002,
    IDC_TARGET_INTERNET = 1003,
    IDC_SYSTEM_NAME = 1004,
    IDC_PASSWORD = 1005,
    IDC_TARGET_THIS_COMPUTER = 1010,
    IDC_SHUTDOWN_WHEN_DONE = 1012,
    IDM_ABOUTBOX = 16,
    ID_DISCOVERY_TIMER = 1,
};

// Values of m_nTarget.
enum : int { TARGET_LOCAL = 0, TARGET_INTERNET = 1, TARGET_THIS_COMPUTER = 2 };

constexpr const char* kUpgradeWarningText =
    "WARNING: About to upgrade version.\n\n"
    "System configuration will not be changed by the procedure.\n"
    "However, it is strongly recommended that a backup be performed using\n"
    "the configator if not done so already.\n\n"
    "Are you sure you want to continue?\n";
constexpr const char* kCannotConnectText = "ERROR: Cannot Create Connection to System";

constexpr uint16_t kDiscoveryPort = 444;
constexpr uint16_t kDiscoveryAltPort = 1444;
constexpr uint32_t kPingPeriodMs = 500;       // pings go out when more than this has passed
constexpr uint32_t kEntryLifetimeMs = 30000;  // an entry silent for more than this goes
constexpr uint32_t kTimerPeriodMs = 1000;

class CNVUPDATEDlg : public CDialog {
public:
    // Pings the subnets of the computer's own interfaces.
    explicit CNVUPDATEDlg(int templateId);
    // Pings the subnets of the given address table (rows in network order).
    CNVUPDATEDlg(int templateId, const std::vector<NvIpAddrRow>& addressTable);
    ~CNVUPDATEDlg() override;

    // The edition follows the template, which the application object chose
    // with IsOemEdition; so a dialog can never mix one edition's controls
    // with the other's behaviour.
    bool IsOem() const { return GetTemplateId() == IDD_OEM_DIALOG; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnCancel() override;
    void OnTimer(int timerId) override;
    void OnCommand(int controlId, NvNotify code) override;
    void OnSysCommand(int commandId) override;

    void OnTargetLocal();
    void OnTargetInternet();
    void OnTargetThisComputer();
    void OnSystemNameChange();
    void OnSystemSelChange();
    void OnStart();
    // The upgrade warning (general edition); true when the user goes on.
    bool ConfirmUpgrade();
    // Reaches m_strSystemName through the discovery service and hands the
    // logged-in connection to g_pServer; true when it did.
    bool ConnectViaDiscovery(CStatusSink* sink);

    void SetTargetMode(int mode);
    void UpdateStartButton();

    // Takes one datagram of socket; true when the caller should look again.
    bool HandlePingReply(CPingSocket& socket);

    const std::vector<std::unique_ptr<CPingSocket>>& PingSockets() const { return m_pingSockets; }

    // Members, in the order the dialog has always had them; the Start flow
    // works on them directly.
    uint32_t lastPingTick;
    int m_hIcon = IDR_MAINFRAME;
    CListBox m_listSystems;
    std::string m_strSystemName;
    std::string m_strPassword;
    int m_nTarget = TARGET_LOCAL;
    int shutdownWhenDone = 1;
    int busy = 0;
    CDownload* m_pLoaderFinder = nullptr;   // owned; see LoaderListing.cpp
    std::vector<std::unique_ptr<CPingSocket>> m_pingSockets;

    // What the last Start came to, and the report it left ("" for none):
    // the command line reads them after pressing Start.
    enum class EStartResult { None, NotStarted, ConnectionFailed, VersionRefused, NoRelease, Succeeded, Failed, Cancelled };
    EStartResult m_lastStart = EStartResult::None;
    std::string m_lastReportPath;
    // Why the last Start found no release (NoRelease), for a caller that
    // does not let the user choose a folder.
    std::string m_releaseProblem;

    // Whether Start lets the user choose the release folder when the current
    // one holds no release (the window), or only notes the problem and ends
    // the Start (the command line, where the folder is an argument).
    void SetAskForReleaseFolder(bool ask) { m_askForReleaseFolder = ask; }

    // What Start does once the system is logged into and its version
    // accepted, in place of the update: the command line's plan preview
    // puts its own here. Such a Start asks no confirmation and leaves no
    // report, since it changes nothing; the session stays current for the
    // action. An empty action restores the update.
    using StartAction = std::function<void(const CSystemEntry& system, const std::string& version)>;
    void SetStartAction(StartAction action) { m_startAction = std::move(action); }

private:
    // The window was closed while a Start reached its system (the waits
    // dispatch window messages): the update does not start then.
    bool m_closedWhileStarting = false;
    // Of the Start under way, for its report.
    std::time_t m_startTime = 0;
    std::string m_reachedAs;
    std::string m_versionFound;
    StartAction m_startAction;
    // Set while a Start runs: the connecting dialog dispatches window
    // messages while it waits, and a second Start then would delete the
    // session under the first.
    bool m_inStart = false;
    // What OnStart does, once m_inStart keeps a second Start out.
    void RunStart();
    bool m_askForReleaseFolder = true;

    void CreatePingSockets(const std::vector<NvIpAddrRow>& addressTable);
    // Brick boards running their RAM loader join the list from the tick.
    void ListRamLoaders();
    void DeleteLoaderFinder();
    // The steps of Start (StartFlow.cpp); each false ends the flow.
    bool OpenListedSystem(std::unique_ptr<CSystemEntry>* entry);
    bool OpenInternetSystem();
    bool CheckSystemVersion(std::unique_ptr<CSystemEntry>* entry);
    // Before anything of the update is sent: true when the release folder
    // holds a release for system, if need be after the user chose another
    // folder (ReleaseChoice.cpp); false ends the Start, noted as NoRelease.
    bool EnsureRelease(const CSystemEntry& system);
    void RunUpdate(CSystemEntry& entry);
    // Ends a Start: notes result and leaves the report (UpdateReport.h).
    void EndStart(EStartResult result, const CSystemEntry* entry, const std::string& resultLine,
                  const std::vector<std::string>& lines);
    // Frees every list item's record and empties the list.
    void EmptyList();
    void TakePingReplies();
    void ExpireOneEntry();
    // Removes item index from the list and frees its record.
    void DeleteItem(int index);
};
