/*
 * Runs the main dialog's discovery list. The timer pings every local address through one socket
 * per address, turns the replies into CSystemEntry items owned by the list, refreshes them while
 * they keep answering, and drops one stale item per tick. DeleteItem and OnCancel delete the
 * list's item pointers, and HandlePingReply replaces an entry when its address reports a new name.
 * Controls and members are kept in step through UpdateData, so handlers read the controls before
 * changing members and write them back afterwards. In the OEM edition the name, password, target
 * and shutdown controls are skipped.
 */
#include "app/NVUPDATEDlg.h"

#include "app/PingTargets.h"
#include "app/SystemFacts.h"
#include "common/Elapsed.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "platform/Interfaces.h"
#include "protocol/NVServer.h"
#include "protocol/ReleaseName.h"
#include "res/Template.h"

#include <cstdio>

namespace {

std::vector<NvIpAddrRow> ReadAddressTable()
{
    std::vector<NvIpAddrRow> table;
    // A failed read gives an empty table, so CreatePingSockets makes no sockets and discovery
    // simply finds nothing.
    if (!NvGetIPv4Table(&table))
        table.clear();
    return table;
}

std::string DisplayText(const CSystemEntry& entry)
{
    // Example: an entry named BOX is shown as "BOX (" plus AddressWithPort plus ")", the form that
    // list-text targets are compared against.
    return entry.name + " (" + AddressWithPort(entry) + ")";
}

}  // namespace

CNVUPDATEDlg::CNVUPDATEDlg(int templateId) : CNVUPDATEDlg(templateId, ReadAddressTable()) {}

CNVUPDATEDlg::CNVUPDATEDlg(int templateId, const std::vector<NvIpAddrRow>& addressTable)
    : CDialog(templateId, nullptr), lastPingTick(GetTickCountMs())
{
    // The shutdown check box starts checked in the general edition and unchecked in the OEM
    // edition.
    shutdownWhenDone = IsOem() ? 0 : 1;
    CreatePingSockets(addressTable);
}

CNVUPDATEDlg::~CNVUPDATEDlg()
{
    DeleteLoaderFinder();
    delete g_pServer;
    g_pServer = nullptr;
    m_pingSockets.clear();
}

void CNVUPDATEDlg::CreatePingSockets(const std::vector<NvIpAddrRow>& addressTable)
{
    const std::vector<uint32_t> targets = PingTargetsFromTable(addressTable);
    if (targets.empty())
        return;
    // Two /23 subnets already need more than a desktop's usual 1024 files.
    const uint32_t limit = NvRaiseOpenFileLimit(static_cast<uint32_t>(targets.size()) + kReservedDescriptors);
    const size_t budget = PingSocketBudget(targets.size(), limit, OpenDescriptorCount());
    if (budget < targets.size())
        std::fprintf(stderr,
                     "nvupdate: the open-file limit is %u; discovery pings %zu of %zu local addresses so that %u "
                     "descriptors stay free\n",
                     limit, budget, targets.size(), kReservedDescriptors);
    m_pingSockets.reserve(budget);
    // Sockets go to the first budget targets in table order; the remaining targets are never
    // pinged.
    for (size_t i = 0; i < budget; ++i)
        m_pingSockets.push_back(std::make_unique<CPingSocket>(targets[i]));
}

bool CNVUPDATEDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    const char* about = LoadStringResource(IDS_ABOUTBOX);
    if (about && *about)
        AppendSystemMenu(IDM_ABOUTBOX, about);
    SetIcon(m_hIcon);
    SetTargetMode(TARGET_LOCAL);
    // Starting the timer starts discovery; each tick then lists loaders, takes replies, pings when
    // due and expires entries.
    SetTimer(ID_DISCOVERY_TIMER, kTimerPeriodMs);
    if (!IsOem()) {
        char title[128];
        std::snprintf(title, sizeof title, "OrvoUpdate : %s", kReleaseName);
        SetWindowText(title);
    }
    return true;
}

void CNVUPDATEDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_LIST_SYSTEMS, m_listSystems);
    // In the OEM edition only the list is exchanged, so the name, password, target and shutdown
    // members keep their values.
    if (IsOem())
        return;
    DDX_Text(dx, IDC_SYSTEM_NAME, m_strSystemName);
    DDX_Text(dx, IDC_PASSWORD, m_strPassword);
    DDX_Radio(dx, IDC_TARGET_LOCAL, m_nTarget);
    DDX_Check(dx, IDC_SHUTDOWN_WHEN_DONE, shutdownWhenDone);
}

void CNVUPDATEDlg::OnCommand(int controlId, NvNotify code)
{
    switch (controlId) {
    case IDC_TARGET_LOCAL:
        if (code == NvNotify::Clicked)
            OnTargetLocal();
        break;
    case IDC_TARGET_INTERNET:
        if (code == NvNotify::Clicked)
            OnTargetInternet();
        break;
    case IDC_TARGET_THIS_COMPUTER:
        if (code == NvNotify::Clicked)
            OnTargetThisComputer();
        break;
    case IDC_SYSTEM_NAME:
        if (code == NvNotify::EditChange)
            OnSystemNameChange();
        break;
    case IDC_LIST_SYSTEMS:
        if (code == NvNotify::SelChange)
            OnSystemSelChange();
        break;
    case IDOK:
        if (code == NvNotify::Clicked)
            OnStart();
        break;
    default:
        CDialog::OnCommand(controlId, code);
        break;
    }
}

void CNVUPDATEDlg::OnSysCommand(int commandId)
{
    if (commandId == IDM_ABOUTBOX) {
        CDialog about(IDD_ABOUTBOX, this);
        about.DoModal();
        return;
    }
    CDialog::OnSysCommand(commandId);
}

void CNVUPDATEDlg::OnTargetLocal() { SetTargetMode(TARGET_LOCAL); }
void CNVUPDATEDlg::OnTargetInternet() { SetTargetMode(TARGET_INTERNET); }
void CNVUPDATEDlg::OnTargetThisComputer() { SetTargetMode(TARGET_THIS_COMPUTER); }

void CNVUPDATEDlg::OnSystemNameChange()
{
    UpdateData(true);
    UpdateStartButton();
}

void CNVUPDATEDlg::OnSystemSelChange()
{
    UpdateData(true);
    const int sel = m_listSystems.GetCurSel();
    if (sel != LB_ERR) {
        if (const auto* entry = static_cast<const CSystemEntry*>(m_listSystems.GetItemDataPtr(sel))) {
            // Choosing a row copies its entry's name into m_strSystemName and back into the edit,
            // so the name field shows the chosen system.
            m_strSystemName = entry->name;
            UpdateData(false);
        }
    }
    UpdateStartButton();
}

void CNVUPDATEDlg::SetTargetMode(int mode)
{
    EnableControl(IDC_LIST_SYSTEMS, mode == TARGET_LOCAL);
    if (!IsOem()) {
        EnableControl(IDC_SYSTEM_NAME, mode == TARGET_INTERNET);
        EnableControl(IDC_PASSWORD, mode == TARGET_LOCAL || mode == TARGET_INTERNET);
    }
    // Take in what was typed first: the password edit reports no changes, so
    // writing the members back unread would wipe a password typed before the
    // target was changed.
    UpdateData(true);
    m_nTarget = mode;
    UpdateData(false);
    UpdateStartButton();
}

void CNVUPDATEDlg::UpdateStartButton()
{
    UpdateData(true);
    bool enable = false;
    switch (m_nTarget) {
    case TARGET_LOCAL:
        // Local needs a selected row and Internet a typed name; this computer is always allowed,
        // and any other m_nTarget value leaves Start disabled.
        enable = m_listSystems.GetCurSel() != LB_ERR;
        break;
    case TARGET_INTERNET:
        enable = !m_strSystemName.empty();
        break;
    case TARGET_THIS_COMPUTER:
        enable = true;
        break;
    default:
        break;
    }
    EnableControl(IDOK, enable);
}

void CNVUPDATEDlg::OnCancel()
{
    // A close during a Start is recorded in m_closedWhileStarting before the list and the dialog
    // are torn down.
    if (m_inStart)
        m_closedWhileStarting = true;
    KillTimer(ID_DISCOVERY_TIMER);
    const int count = m_listSystems.GetCount();
    for (int i = 0; i < count; ++i) {
        // Each entry is deleted and its pointer nulled before the base close, so the list holds no
        // freed pointer; the destructor does not walk the list.
        delete static_cast<CSystemEntry*>(m_listSystems.GetItemDataPtr(i));
        m_listSystems.SetItemDataPtr(i, nullptr);
    }
    CDialog::OnCancel();
}

void CNVUPDATEDlg::OnTimer(int /*timerId: every timer does the same*/)
{
    // While busy is set the whole tick is skipped: no loaders, no replies, no pings and no expiry.
    if (busy)
        return;

    ListRamLoaders();

    TakePingReplies();

    // Replies are read on every tick, but pings go out only once kPingPeriodMs has passed since
    // the last round.
    if (ElapsedMs(lastPingTick) > kPingPeriodMs) {
        SendPingsFromAll(m_pingSockets, kDiscoveryPort, kDiscoveryAltPort);
        lastPingTick = GetTickCountMs();
    }

    // At most one stale entry is removed per tick, so a long stale list empties over several
    // ticks.
    ExpireOneEntry();
}

void CNVUPDATEDlg::TakePingReplies()
{
    // One look at every socket first: with a thousand of them, asking each
    // in turn would cost thousands of system calls a tick for nothing.
    std::vector<NvSocket> handles;
    handles.reserve(m_pingSockets.size());
    for (const auto& socket : m_pingSockets)
        handles.push_back(socket->Handle());
    std::vector<size_t> ready;
    // If the readiness check fails, every socket counts as ready, so replies are still drained at
    // the cost of one receive per socket.
    if (!NvReadableNow(handles, &ready)) {
        ready.resize(m_pingSockets.size());
        for (size_t i = 0; i < ready.size(); ++i)
            ready[i] = i;
    }
    for (size_t i : ready) {
        // Each ready socket is drained until it reports nothing; a dropped datagram returns true,
        // so the loop keeps reading.
        while (HandlePingReply(*m_pingSockets[i])) {
        }
    }
}

void CNVUPDATEDlg::ExpireOneEntry()
{
    const int count = m_listSystems.GetCount();
    for (int i = 0; i < count; ++i) {
        const auto* entry = static_cast<const CSystemEntry*>(m_listSystems.GetItemDataPtr(i));
        // The scan stops at the first entry not refreshed within kEntryLifetimeMs, and only that
        // one is deleted.
        if (entry && ElapsedMs(entry->timeFound) > kEntryLifetimeMs) {
            DeleteItem(i);
            return;
        }
    }
}

void CNVUPDATEDlg::DeleteItem(int index)
{
    auto* entry = static_cast<CSystemEntry*>(m_listSystems.GetItemDataPtr(index));
    // The row is removed before its entry is freed, so the list never points at freed memory.
    m_listSystems.DeleteString(index);
    delete entry;
}

bool CNVUPDATEDlg::HandlePingReply(CPingSocket& socket)
{
    uint8_t reply[kPingReplySize];
    uint32_t sender = 0;
    switch (socket.ReceiveReply(reply, &sender)) {
    case PING_NOTHING:
        return false;
    case PING_DROPPED:
        return true;
    default:
        break;
    }

    // The address is always the datagram's sender, never what the reply says.
    auto fresh = std::make_unique<CSystemEntry>(reply, static_cast<int>(sizeof reply), sender);
    bool matched = false;
    // Every row is checked, not only the first match, so all rows from this sender are refreshed
    // or replaced; i advances only when no row was deleted.
    for (int i = 0; i < m_listSystems.GetCount();) {
        auto* entry = static_cast<CSystemEntry*>(m_listSystems.GetItemDataPtr(i));
        if (entry && entry->address == sender) {
            if (entry->name != fresh->name) {
                // A new name from the same address replaces the old entry;
                // the next item has moved into place i.
                DeleteItem(i);
                continue;
            }
            entry->timeFound = GetTickCountMs();
            matched = true;
        }
        ++i;
    }
    // A matched sender keeps its existing row, and fresh is freed as it leaves scope.
    if (matched)
        return true;

    const int index = m_listSystems.AddString(DisplayText(*fresh));
    if (index != LB_ERR) {
        // Ownership passes to the list only when the row was added; if AddString fails, fresh is
        // freed on return.
        m_listSystems.SetItemDataPtr(index, fresh.release());
        UpdateWindow();
    }
    return true;
}
