#include "protocol/NVServer.h"

#include "platform/Inet.h"
#include "protocol/NVMSG.h"
#include "protocol/NVSocket.h"

CNVServer* g_pServer = nullptr;

CNVServer::CNVServer() : CSocketSink(0), m_socket(std::make_unique<CNVSocket>(this))
{
    // Records that carry sink number 0 reach the session and end here.
    RegisterSink(this);
}

CNVServer::~CNVServer()
{
    m_socket.reset();
    UnregisterSink(this);
    for (CNVMSG* record : m_pending)
        delete record;
    m_pending.RemoveAll();
    // Sinks that outlive the session must not reach it through the pointer.
    if (g_pServer == this)
        g_pServer = nullptr;
}

int16_t CNVServer::NextSinkNumber()
{
    // 0 belongs to the session and 0x7FFF addresses every sink: neither is
    // handed out.
    if (m_nextSinkNumber == 0x7FFE)
        m_nextSinkNumber = 1;
    else
        ++m_nextSinkNumber;
    return m_nextSinkNumber;
}

bool CNVServer::RegisterSink(CSocketSink* sink)
{
    if (!sink || m_sinks.Contains(sink))
        return false;
    m_sinks.AddTail(sink);
    return true;
}

void CNVServer::UnregisterSink(CSocketSink* sink)
{
    m_sinks.Remove(sink);
}

CSocketSink* CNVServer::FindSink(int16_t sinkNumber) const
{
    for (CSocketSink* sink : m_sinks)
        if (sink->GetSinkNumber() == sinkNumber)
            return sink;
    return nullptr;
}

bool CNVServer::IsConnected() const
{
    return m_socket && m_socket->IsConnected();
}

void CNVServer::SetSendWaitSink(CStatusSink* sink)
{
    m_socket->SetSendWaitSink(sink);
}

bool CNVServer::SendMessage(CNVMSG* record)
{
    if (!m_socket || !record)
        return false;
    const uint8_t* image = record->GetWireImage();
    return m_socket->SendAll(record->GetWireSize(), image);
}

bool CNVServer::SendStreamMessage(CNVMSG* record)
{
    if (!m_socket || !record)
        return false;
    return m_socket->SendStream(record->GetWireSize(), record->GetWireImage());
}

bool CNVServer::HasStoredAddress() const
{
    return m_storedAddress.sin_addr.s_addr != 0 || m_storedAddress.sin_port != 0;
}

bool CNVServer::ReconnectByWay(CStatusSink* sink)
{
    return m_reconnectWay && m_reconnectWay->Reconnect(*this, sink);
}

bool CNVServer::ConnectAgain(CStatusSink* sink)
{
    if (IsConnected())
        return true;
    // A session reached over the Internet may have a stored address too (the
    // public one the address server named), but when the relay had to carry
    // it that address refuses: only its own way reaches the system again.
    if (m_reconnectWay)
        return ReconnectByWay(sink);
    if (!HasStoredAddress())
        return false;
    // The reconnection is announced by the hello; no new challenge.
    if (m_socket->Connect(m_storedAddress, true, kNoSocket, -1, sink))
        MarkStateChanged();
    return IsConnected();
}

bool CNVServer::TakePending(int16_t sinkNumber)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (sinkNumber != CNVMSG::kAllSinks && (*it)->GetSinkNumber() != sinkNumber)
            continue;
        // Off the list before delivery: the sink may poll again from inside.
        std::unique_ptr<CNVMSG> record(*it);
        m_pending.Erase(it);
        Dispatch(*record);
        return true;
    }
    return false;
}

int CNVServer::Poll(CStatusSink* statusSink, int16_t sinkNumber, uint32_t waitMs)
{
    const bool general = sinkNumber == CNVMSG::kAllSinks;
    const bool tellsSinks = general || sinkNumber == 0;

    if (TakePending(sinkNumber))
        return NV_POLL_HANDLED;

    if (IsConnected()) {
        // Only the general loop keeps the connection alive; a query never does.
        if (general && m_socket->KeepAlive()) {
            m_socket->Disconnect();
            return NV_POLL_LOST;
        }
    } else {
        if (m_stateChanged && tellsSinks) {
            NotifyConnection(false);
            m_stateChanged = false;
        }
        if (!tellsSinks)
            return NV_POLL_LOST;  // a query never reconnects
        // A system reached over the Internet comes back only by its own way
        // (the reconnect step, a copy step's pause), never by a hello to the
        // address it was first looked up at nor by a search of the local
        // network.
        if (m_reconnectWay)
            return NV_POLL_LOST;
        if (HasStoredAddress()) {
            ConnectAgain(nullptr);
        } else {
            if (!m_connectRequested)
                return NV_POLL_NOTHING;
            if (!m_socket->LocateAndConnect(std::string(), statusSink))
                return NV_POLL_LOST;
        }
    }

    if (m_stateChanged && tellsSinks) {
        NotifyConnection(IsConnected());
        m_stateChanged = false;
    }

    switch (m_socket->ReadMessage(waitMs)) {
    case NV_READ_READY:
        break;
    case NV_READ_PROGRESS:
        return NV_POLL_HANDLED;
    case NV_READ_NOTHING:
        return NV_POLL_NOTHING;
    default:  // lost, which is also how a failed reconnection ends
        return NV_POLL_LOST;
    }

    const uint32_t serial = m_socket->GetConnectionSerial();
    const uint8_t* image = m_socket->TakeMessage();
    if (!image) {
        m_socket->Disconnect();
        return NV_POLL_LOST;
    }
    CNVMSG record(image);
    const int32_t size = record.GetWireSize();
    if (general || record.GetSinkNumber() == sinkNumber) {
        Dispatch(record);
    } else if (record.GetSinkNumber() >= 0) {
        // Negative numbers are never delivered, so they are not kept. A copy
        // that cannot be made is lost like a record for an unknown sink; a
        // null in the list would be delivered later.
        if (CNVMSG* copy = record.Clone())
            m_pending.AddTail(copy);
    }
    // A sink may have lost the connection from inside; then the buffer was
    // emptied already and must not lose the bytes of a newer connection.
    if (m_socket->GetConnectionSerial() == serial)
        m_socket->RemoveMessage(image, size);
    return NV_POLL_HANDLED;
}

bool CNVServer::KeepAliveWhileTakingIn()
{
    if (!IsConnected())
        return false;
    if (m_socket->KeepAliveWhileTakingIn()) {
        m_socket->Disconnect();
        return false;
    }
    return true;
}

int CNVServer::PumpMessages(uint32_t waitMs)
{
    return Poll(nullptr, CNVMSG::kAllSinks, waitMs);
}

void CNVServer::Dispatch(CNVMSG& record)
{
    const int16_t number = record.GetSinkNumber();
    if (number < 0)
        return;
    if (number == CNVMSG::kAllSinks) {
        // By index and looked up afresh for every call: sinks may unregister
        // (or be destroyed) from inside OnMessage.
        for (int i = 0; i < m_sinks.GetCount(); ++i) {
            CSocketSink* sink = m_sinks.GetAt(i);
            if (!sink)
                break;
            record.Rewind();
            sink->OnMessage(record);
        }
        return;
    }
    if (CSocketSink* sink = FindSink(number))
        sink->OnMessage(record);
}

void CNVServer::NotifyConnection(bool connected)
{
    for (int i = 0; i < m_sinks.GetCount(); ++i) {
        CSocketSink* sink = m_sinks.GetAt(i);
        if (!sink)
            break;
        sink->OnConnectionChange(connected);
    }
}
