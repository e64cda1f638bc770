// nvupdate, the windowed program: the application object on the wxWidgets
// back end.
#include "app/NVUPDATEApp.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "ui/wx/WxUi.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Discovery pings every address of the local subnets. On the host's own
    // network that is a real LAN, so the program only starts inside the lab's
    // namespaces unless the setting says otherwise.
    if (NvInHostNetwork() && NvGetSettingUInt("Network", "AllowHostNetwork") == 0) {
        std::fprintf(stderr,
                     "nvupdate must run inside the lab network (see README: scripts/run.sh); "
                     "set Network/AllowHostNetwork=1 in %s to use this computer's own network.\n",
                     NvSettingsFilePath().c_str());
        return 2;
    }
    return NvRunWxProgram(argc, argv, [] {
        CNVUPDATEApp app;
        app.InitInstance();
        return 0;
    });
}
