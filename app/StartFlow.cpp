// What Start does: confirm, connect and log in, check the system's version,
// then run the update dialog. Until that flow is built here, Start does
// nothing, and the list and the session are left as they are.
#include "app/NVUPDATEDlg.h"

void CNVUPDATEDlg::OnStart() {}
