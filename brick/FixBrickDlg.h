// The brick-type dialog: a board listed only as "RAM LOADER(a.b.c.d)" does not
// say which firmware it runs, so before its update the user picks the brick
// type. OK writes the type code into the entry's brickKind and sets the
// entry's type and subtype to the flavour's; Cancel leaves the entry alone.
//
// It is a status sink that drops every line and always lets an attempt go
// on, so it can stand wherever connection code wants one.
#pragma once

#include "protocol/StatusSink.h"
#include "ui/Dialog.h"

class CSystemEntry;

constexpr int IDD_FIX_BRICK = 131;
constexpr int IDC_BRICK_TYPES = 1011;

class CFixBrickDlg : public CDialog, public CStatusSink {
public:
    explicit CFixBrickDlg(CSystemEntry& entry, CDialog* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;

private:
    CListBox m_listTypes;
    CSystemEntry* m_entry;   // not owned
};
