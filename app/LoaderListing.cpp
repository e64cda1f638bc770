// Brick boards that run their RAM loader answer the brick downloader, not the
// discovery ping; the timer lists them through m_pLoaderFinder, a downloader
// without an update dialog that lives from the first tick to the next Start
// (or the end of the dialog). Each tick sends one broadcast loader query and
// takes at most one answer; a board whose address no entry has yet is listed
// as "RAM LOADER(a.b.c.d)" with type and subtype 255, and expires like any
// other entry.
#include "app/NVUPDATEDlg.h"

#include "brick/Download.h"
#include "common/DottedAddress.h"
#include "common/SystemEntry.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kLoaderEntryPort = 80;
constexpr uint8_t kLoaderSubtype = 255;

bool ListHasAddress(CListBox& list, uint32_t address)
{
    for (int i = 0; i < list.GetCount(); ++i) {
        const auto* entry = static_cast<const CSystemEntry*>(list.GetItemDataPtr(i));
        if (entry && entry->address == address)
            return true;
    }
    return false;
}

}  // namespace

void CNVUPDATEDlg::ListRamLoaders()
{
    if (!m_pLoaderFinder)
        m_pLoaderFinder = new CDownload(nullptr);
    m_pLoaderFinder->PingBoards("", false, true);
    m_pLoaderFinder->PollReply();

    for (int i = 0; i < m_pLoaderFinder->GetBoardCount(); ++i) {
        uint8_t octet[4];
        if (!ParseDottedAddress(m_pLoaderFinder->GetBoard(i).address, "", octet, nullptr))
            continue;
        uint32_t address = 0;
        std::memcpy(&address, octet, sizeof address);   // first octet in the lowest byte
        if (ListHasAddress(m_listSystems, address))
            continue;
        char name[64];
        std::snprintf(name, sizeof name, "RAM LOADER(%d.%d.%d.%d)", octet[0], octet[1], octet[2], octet[3]);
        const int index = m_listSystems.AddString(name);
        if (index == LB_ERR)
            continue;
        m_listSystems.SetItemDataPtr(
            index, new CSystemEntry(name, address, kLoaderEntryPort, kTypeRamLoader, kLoaderSubtype));
        UpdateWindow();
    }
}

void CNVUPDATEDlg::DeleteLoaderFinder()
{
    delete m_pLoaderFinder;
    m_pLoaderFinder = nullptr;
}
