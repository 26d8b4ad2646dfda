/*
 * A UDP sender component that hands received packets to a SendWorker and sends them from the
 * worker's thread. Initialize makes the optional data-sent counter and the worker's semaphore, and
 * copies the destination. The lifecycle hooks forward to the worker, which calls back through
 * ISendHost to open the socket on its own thread, send each chunk and close the socket.
 */
#include "UdpSender.h"

#include "UdpTrace.h"
#include "bv/IStreamPacket.h"

CUdpSender::CUdpSender()
{
    // Parameters are registered in this order, and the multicast interface list is added after
    // them.
    IxParameter* const table[] = {&m_EnableDebugInfo, &m_UdpPort,         &m_IpAddress,
                                  &m_MulticastLoop,   &m_Ttl,             &m_MaxPacketSize,
                                  &m_Shaping,         &m_ShapingLoop,     &m_ShapingInterval,
                                  &m_ShapingRate};
    for (IxParameter* parameter : table)
        AddParameter(parameter);
    addMulticastInterfaceList(*this, m_MulticastInterface, m_Interfaces);
}

CUdpSender::~CUdpSender()
{
    // This runs in the destructor body, so the thread is joined while every member it uses still
    // exists.
    m_Worker.destroy();
}

void CUdpSender::copyDestination()
{
    m_IpAddress.get_Text(m_Destination);
    // The port parameter is limited to 0..65535, so the cast keeps its value.
    m_Port = static_cast<unsigned short>(m_UdpPort.getValue64());
}

BVRESULT CUdpSender::Initialize(IXmlEntry* entry)
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: Initialize");
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK) {
        UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR, "UDP Sender: FAIL TO INIT IBASECOMPONENTIMPL");
        return result;
    }
    if (m_pTraceChannel) {
        CMetaString const name = m_Name + " : Data Sent";
        // The counter exists only with a trace channel; m_HasCounter guards the one place a sample
        // is added, in sendChunk.
        m_HasCounter = m_pTraceChannel->CreateCounter(name.charArray(), 0, 10000, 20000, false,
                                                      &m_DataSentCounter);
    }
    m_Worker.create(m_Name.charArray(), m_pTraceChannel);
    copyDestination();
    return BV_OK;
}

BVRESULT CUdpSender::UnInitialize(IXmlEntry* entry)
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: Uninitialize");
    // The thread is joined first, so the reset below never overlaps the thread's own closeSocket.
    m_Worker.destroy();
    m_Socket.reset();
    return IBaseComponentImpl::UnInitialize(entry);
}

BVRESULT CUdpSender::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: Apply Parameter");
    if (IBaseComponentImpl::ApplyParameter(parameter, value) != BV_OK)
        return BV_FAIL;
    // The thread makes its socket when it starts: a running one is
    // restarted so that it sends to the new destination.
    bool const restart = m_Worker.hasThread();
    // stop keeps queued packets, so they go to the new destination after the restart; only the
    // packet in progress is released.
    if (restart)
        m_Worker.stop();
    copyDestination();
    if (restart)
        m_Worker.start(pacing());
    return BV_OK;
}

udplink::Pacing CUdpSender::pacing()
{
    return udplink::bucketPacing(udplink::datagramPayload(m_MaxPacketSize.getValue64(), 0),
                                 m_Shaping.getValue() != 0, m_ShapingLoop.getValue() != 0,
                                 m_ShapingInterval.getValue64(), m_ShapingRate.getValue64());
}

BVRESULT CUdpSender::OnStart()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onStart");
    // The parameter allows up to 65595 bytes, and the warning is given whenever datagramPayload
    // returns less than the setting.
    if (udplink::datagramPayload(m_MaxPacketSize.getValue64(), 0) < m_MaxPacketSize.getValue64())
        UDP_TRACE(m_pTraceChannel, BV_TRACE_WARNING,
                  "UDP Sender: datagrams held to %u bytes, the most UDP carries",
                  udplink::kMaxUdpPayload);
    m_Worker.start(pacing());
    return BV_OK;
}

BVRESULT CUdpSender::OnStop()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onStop");
    m_Worker.stop();
    return BV_OK;
}

BVRESULT CUdpSender::OnPause()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onPause");
    m_Worker.pause();
    return BV_OK;
}

BVRESULT CUdpSender::OnResume()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onResume");
    m_Worker.resume();
    return BV_OK;
}

BVRESULT CUdpSender::OnReceive(int, IStreamPacket* packet)
{
    m_Worker.queue(packet);
    return BV_OK;
}

bool CUdpSender::openSocket()
{
    // Runs on the worker thread when it starts; a result of 0 from makeSenderSocket counts as
    // success.
    return udplink::makeSenderSocket(m_Socket, m_Destination, m_Port, m_MulticastLoop.getValue(),
                                     m_Ttl.getValue(), m_MulticastInterface.get(), m_Interfaces,
                                     m_pTraceChannel) == 0;
}

void CUdpSender::closeSocket()
{
    m_Socket.reset();
}

bool CUdpSender::sendChunk(IStreamPacket*, std::uint8_t const* data, unsigned int length)
{
    // The sample is added before the send, so it counts the bytes handed over whether or not they
    // were sent.
    if (m_HasCounter)
        m_pTraceChannel->AddSample(m_DataSentCounter, length);
    unsigned int sent = 0;
    // Never the packet's flags: bit 0 would glue this datagram to the next.
    return m_Socket && m_Socket->send(reinterpret_cast<char const*>(data), length, &sent, 0) == 0;
}
