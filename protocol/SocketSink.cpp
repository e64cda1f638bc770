#include "protocol/SocketSink.h"

#include "protocol/NVServer.h"

CSocketSink::CSocketSink() : m_sinkNumber(g_pServer ? g_pServer->NextSinkNumber() : 0)
{
}

CSocketSink::~CSocketSink()
{
    // A sink that died still registered would be called through a dangling
    // pointer by the next dispatch.
    if (g_pServer && g_pServer != this)
        g_pServer->UnregisterSink(this);
}
