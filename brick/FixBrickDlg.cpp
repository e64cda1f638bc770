#include "brick/FixBrickDlg.h"

#include "brick/Firmware.h"
#include "common/SystemEntry.h"

#include <cstdint>

namespace {

// The item data of a list item is the type code itself.
void* CodeAsItemData(uint8_t code)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(code));
}

int ItemDataAsCode(void* data)
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(data));
}

}  // namespace

CFixBrickDlg::CFixBrickDlg(CSystemEntry& entry, CDialog* parent) : CDialog(IDD_FIX_BRICK, parent), m_entry(&entry) {}

void CFixBrickDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_BRICK_TYPES, m_listTypes);
}

bool CFixBrickDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    for (const CBrickFlavour& flavour : BrickFlavours()) {
        const int index = m_listTypes.AddString(flavour.itemText);
        if (index != LB_ERR)
            m_listTypes.SetItemDataPtr(index, CodeAsItemData(flavour.code));
    }
    return true;
}

void CFixBrickDlg::OnOK()
{
    // With nothing chosen the list answers its error value, whose low byte
    // (255) is a code without a flavour.
    const int selected = m_listTypes.GetCurSel();
    const int code = selected == LB_ERR ? LB_ERR : ItemDataAsCode(m_listTypes.GetItemDataPtr(selected));
    m_entry->brickKind = static_cast<uint8_t>(code & 0xFF);
    const CBrickFlavour* flavour = FindBrickFlavour(m_entry->brickKind);
    m_entry->type = flavour ? flavour->type : kUnknownBrickType;
    m_entry->subtype = flavour ? flavour->subtype : kUnknownBrickSubtype;
    CDialog::OnOK();
}
