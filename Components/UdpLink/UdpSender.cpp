#include "UdpSender.h"

#include "UdpTrace.h"
#include "bv/IStreamPacket.h"

CUdpSender::CUdpSender()
{
    IxParameter* const table[] = {&m_EnableDebugInfo, &m_UdpPort,         &m_IpAddress,
                                  &m_MulticastLoop,   &m_Ttl,             &m_MaxPacketSize,
                                  &m_Shaping,         &m_ShapingLoop,     &m_ShapingInterval,
                                  &m_ShapingRate};
    for (IxParameter* parameter : table)
        AddParameter(parameter);
    createMulticastInterfaceList(nullptr, m_MulticastInterface, m_Interfaces);
    if (m_MulticastInterface)
        AddParameter(m_MulticastInterface.get());
}

CUdpSender::~CUdpSender()
{
    m_Worker.destroy();
}

void CUdpSender::copyDestination()
{
    m_IpAddress.get_Text(m_Destination);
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
    if (restart)
        m_Worker.stop();
    copyDestination();
    if (restart)
        m_Worker.start(pacing());
    return BV_OK;
}

udplink::Pacing CUdpSender::pacing()
{
    udplink::Pacing pacing;
    pacing.chunk = udplink::datagramPayload(m_MaxPacketSize.getValue64(), 0);
    pacing.shaping = m_Shaping.getValue() != 0;
    pacing.loop = m_ShapingLoop.getValue() != 0;
    long long const interval = m_ShapingInterval.getValue64();
    // A period of 0 or below would leave the bucket empty; 1 ms is the
    // shortest the thread's wait keeps.
    pacing.periodMs = interval > 0 ? static_cast<unsigned int>(interval) : 1;
    pacing.rate = static_cast<std::uint64_t>(m_ShapingRate.getValue64());
    // A bucket smaller than a datagram would never send one.
    std::uint64_t const size = udplink::TokenBucket::sizeFor(pacing.rate, pacing.periodMs);
    pacing.capacity = size > pacing.chunk ? size : pacing.chunk;
    return pacing;
}

BVRESULT CUdpSender::OnStart()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onStart");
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
    if (createUdpSocket(m_Socket, m_Destination, m_Port, m_MulticastLoop.getValue(),
                        m_Ttl.getValue(), m_MulticastInterface.get(), m_Interfaces, 0) != 0) {
        m_Socket.reset();
        UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR, "Socket creation failed, invalidate pointer");
    }
    return static_cast<bool>(m_Socket);
}

void CUdpSender::closeSocket()
{
    m_Socket.reset();
}

bool CUdpSender::sendChunk(IStreamPacket*, std::uint8_t const* data, unsigned int length)
{
    if (m_HasCounter)
        m_pTraceChannel->AddSample(m_DataSentCounter, length);
    unsigned int sent = 0;
    // Never the packet's flags: bit 0 would glue this datagram to the next.
    return m_Socket && m_Socket->send(reinterpret_cast<char const*>(data), length, &sent, 0) == 0;
}
