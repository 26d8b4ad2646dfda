/*
 * Sends each received packet at once on the caller's thread, as UDP datagrams of at most the
 * configured payload, with no queue or pacing. The socket exists from OnStart until OnStop or
 * UnInitialize. m_SocketLock keeps OnReceive from sending while ApplyParameter, OnStart, OnStop or
 * UnInitialize replace or reset the socket.
 */
#include "UdpSenderSync.h"

#include "UdpDatagrams.h"
#include "UdpTrace.h"
#include "bv/IStreamPacket.h"

CUdpSenderSync::CUdpSenderSync()
{
    IxParameter* const table[] = {&m_EnableDebugInfo, &m_UdpPort, &m_IpAddress,
                                  &m_MulticastLoop,   &m_Ttl,     &m_MaxPacketSize};
    for (IxParameter* parameter : table)
        AddParameter(parameter);
    addMulticastInterfaceList(*this, m_MulticastInterface, m_Interfaces);
}

void CUdpSenderSync::copyDestination()
{
    m_IpAddress.get_Text(m_Destination);
    m_Port = static_cast<unsigned short>(m_UdpPort.getValue64());
}

BVRESULT CUdpSenderSync::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        return result;
    copyDestination();
    return BV_OK;
}

BVRESULT CUdpSenderSync::UnInitialize(IXmlEntry* entry)
{
    {
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        m_Socket.reset();
    }
    return IBaseComponentImpl::UnInitialize(entry);
}

int CUdpSenderSync::makeSocket()
{
    return udplink::makeSenderSocket(m_Socket, m_Destination, m_Port, m_MulticastLoop.getValue(),
                                     m_Ttl.getValue(), m_MulticastInterface.get(), m_Interfaces,
                                     m_pTraceChannel);
}

BVRESULT CUdpSenderSync::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    if (IBaseComponentImpl::ApplyParameter(parameter, value) != BV_OK)
        return BV_FAIL;
    copyDestination();
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    // A socket is remade only while one exists, between OnStart and OnStop; otherwise the new
    // destination takes effect at the next OnStart. A failed remake returns BV_FAIL after the
    // parameter and destination are already applied.
    if (m_Socket && makeSocket() != 0)
        return BV_FAIL;
    return BV_OK;
}

BVRESULT CUdpSenderSync::OnStart()
{
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    if (udplink::datagramPayload(m_MaxPacketSize.getValue64(), 0) < m_MaxPacketSize.getValue64())
        UDP_TRACE(m_pTraceChannel, BV_TRACE_WARNING,
                  "UDP Sender Sync: datagrams held to %u bytes, the most UDP carries",
                  udplink::kMaxUdpPayload);
    // A socket that cannot be made fails the start.
    return makeSocket() == 0 ? BV_OK : BV_FAIL;
}

BVRESULT CUdpSenderSync::OnStop()
{
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    m_Socket.reset();
    return BV_OK;
}

BVRESULT CUdpSenderSync::OnReceive(int, IStreamPacket* packet)
{
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    if (!m_Socket) {
        UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG,
                  "UDP Sender Sync: Send Receive : error on socket (%p)",
                  static_cast<void*>(m_Socket.get()));
        // Without a socket, before OnStart or after OnStop, the packet is refused with BV_FAIL.
        return BV_FAIL;
    }
    unsigned char* data = nullptr;
    unsigned int length = 0;
    // A packet with no data or a length of 0 is skipped and reported as a success.
    if (!packet || packet->getPointer(&data) != BV_OK || !data)
        return BV_OK;
    if (packet->getActualDataLength(&length) != BV_OK || length == 0)
        return BV_OK;
    // The packet's flags are not passed on: bit 0 (a discontinuity) would
    // ask the send for MSG_MORE and glue the datagrams together.
    unsigned int const chunk = udplink::datagramPayload(m_MaxPacketSize.getValue64(), 0);
    udplink::SendResult const result = udplink::sendUdpChunks(*m_Socket, data, length, chunk);
    // A partly sent packet is only traced, and the call still returns BV_OK.
    if (!result.complete)
        UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR,
                  "UDP Sender Sync: ERROR: packet content not sent on UDP (%d bytes sent).",
                  static_cast<int>(result.failed));
    return BV_OK;
}
