/*
 * Sends each input packet either at once on the caller's thread or through m_Worker, which is
 * given this object as its udplink::ISendHost. Settings are copied into plain fields at Initialize
 * and OnStart; ApplyParameter later recopies only destination and port. m_SocketLock guards
 * m_Socket across the caller's thread, the worker callbacks and parameter changes. m_InterfaceLock
 * guards the interface enum and table, and makeSocket takes it while m_SocketLock is held, so that
 * lock order must be kept.
 */
#include "UdpStreamer.h"

#include "MetaRandom.h"
#include "UdpFormatRate.h"
#include "UdpTrace.h"
#include "bv/IStreamPacket.h"

namespace {

// The pin whose upstream format gives the data rate for shaping.
constexpr int kInputPin = 1;
// Matches the value of the "RTP" item of m_StreamFormat.
constexpr int kFormatRtp = 1;

} // namespace

CUdpStreamer::CUdpStreamer()
{
    m_DataRate.setAccessFlags(BV_ACCESS_READONLY | BV_ACCESS_HIDDEN);
    IxParameter* const table[] = {
        &m_Enable,       &m_StreamFormat,    &m_UdpPort,          &m_RefreshInterfaces,
        &m_IpAddress,    &m_MulticastLoop,   &m_Ttl,              &m_MaxPacketSize,
        &m_DataRate,     &m_Sync,            &m_Shaping,          &m_ShapingLoop,
        &m_ShapingInterval, &m_ShapingRate,  &m_ShapingPercentage, &m_ShapingDropping,
    };
    for (IxParameter* parameter : table)
        AddParameter(parameter);
    addMulticastInterfaceList(*this, m_MulticastInterface, m_Interfaces);
    // From the kernel, so that no two starts and no two appliances share an
    // RTP identity.
    m_RtpStream.sequence = metaRandom16();
    m_RtpStream.ssrc = metaRandom32();
}

CUdpStreamer::~CUdpStreamer()
{
    // The worker goes first: members are destroyed in reverse order, so m_Socket and m_SocketLock
    // would otherwise be gone before the worker is.
    m_Worker.destroy();
}

void CUdpStreamer::copySettings()
{
    m_IpAddress.get_Text(m_Destination);
    // The parameter's range, 0 to 65535, fits unsigned short.
    m_Port = static_cast<unsigned short>(m_UdpPort.getValue64());
    m_Enabled = m_Enable.getValue() != 0;
    m_Synchronous = m_Sync.getValue() != 0;
    m_Rtp = m_StreamFormat.getValue() == kFormatRtp;
    unsigned int const header = m_Rtp ? udplink::kRtpHeaderSize : 0;
    m_Chunk = udplink::datagramPayload(m_MaxPacketSize.getValue64(), header);
}

BVRESULT CUdpStreamer::Initialize(IXmlEntry* entry)
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: Initialize");
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK) {
        UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR, "UDP Sender: FAIL TO INIT IBASECOMPONENTIMPL");
        return result;
    }
    m_Worker.create(m_Name.charArray(), m_pTraceChannel);
    copySettings();
    return BV_OK;
}

BVRESULT CUdpStreamer::UnInitialize(IXmlEntry* entry)
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: Uninitialize");
    // The worker is destroyed before the socket is freed, so its thread no longer uses the socket.
    m_Worker.destroy();
    {
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        m_Socket.reset();
    }
    return IBaseComponentImpl::UnInitialize(entry);
}

BVRESULT CUdpStreamer::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: Apply Parameter");
    if (IBaseComponentImpl::ApplyParameter(parameter, value) != BV_OK)
        return BV_FAIL;
    if (parameter == &m_RefreshInterfaces) {
        std::lock_guard<std::mutex> const hold(m_InterfaceLock);
        if (!rebuildMulticastInterfaceList(*this, m_MulticastInterface, m_Interfaces)) {
            TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Failed to recreate interface list");
            return BV_FAIL;
        }
    }
    // A running worker takes the new destination by being stopped and started again with the
    // current pacing. Format, chunk size and "Sync processing" still change only at the next
    // OnStart.
    bool const restart = m_Worker.hasThread();
    if (restart)
        m_Worker.stop();
    m_IpAddress.get_Text(m_Destination);
    m_Port = static_cast<unsigned short>(m_UdpPort.getValue64());
    if (restart) {
        m_Worker.start(pacing());
        return BV_OK;
    }
    // Otherwise a socket is remade only when one already exists. The lock keeps a synchronous send
    // from using it meanwhile.
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    if (m_Socket && makeSocket() != 0)
        return BV_FAIL;
    return BV_OK;
}

udplink::Pacing CUdpStreamer::pacing()
{
    return udplink::bucketPacing(m_Chunk, m_Shaping.getValue() != 0,
                                 m_ShapingLoop.getValue() != 0, m_ShapingInterval.getValue64(),
                                 m_ShapingRate.getValue64());
}

BVRESULT CUdpStreamer::OnStart()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onStart");
    copySettings();
    // m_Enabled is set here, so a disabled component also keeps OnStop, OnPause and OnResume idle
    // until the next start.
    if (!m_Enabled)
        return BV_OK;
    unsigned int const header = m_Rtp ? udplink::kRtpHeaderSize : 0;
    // m_Chunk came out smaller than the setting asks, so datagrams are capped at
    // udplink::kMaxUdpPayload.
    if (m_Chunk + header < m_MaxPacketSize.getValue64())
        UDP_TRACE(m_pTraceChannel, BV_TRACE_WARNING,
                  "UDP Sender: datagrams held to %u bytes, the most UDP carries",
                  udplink::kMaxUdpPayload);
    if (m_Synchronous) {
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        return makeSocket() == 0 ? BV_OK : BV_FAIL;
    }
    // Shaping applies only to the worker, since synchronous starts have returned above.
    if (m_Shaping.getValue()) {
        IStreamPacket* format = nullptr;
        if (QueryOutputFormatUpstream(kInputPin, &format) != BV_OK)
            format = nullptr;
        std::uint64_t const found = udplink::formatDataRate(format, false, m_pTraceChannel);
        if (format)
            format->Release();
        if (found > 0)
            m_DataRate.setValue64(static_cast<long long>(found));
        long long const percentage = m_ShapingPercentage.getValue64();
        // The measured rate plus the percentage as headroom: 10,000,000 bit/s at 20 gives
        // 12,000,000. Without a measured rate the configured shaping rate stays.
        if (percentage > 0 && found > 0)
            m_ShapingRate.setValue64(static_cast<long long>(found + found * percentage / 100));
        UDP_TRACE(m_pTraceChannel, BV_TRACE_INFO, "Traffic shaping : data rate %d bps",
                  m_ShapingRate.getValue());
    }
    // Started after the shaping rate is settled, so pacing() reads the new value.
    m_Worker.start(pacing());
    return BV_OK;
}

BVRESULT CUdpStreamer::OnStop()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onStop");
    if (!m_Enabled)
        return BV_OK;
    // The worker stops before the socket is reset.
    m_Worker.stop();
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    m_Socket.reset();
    return BV_OK;
}

BVRESULT CUdpStreamer::OnPause()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onPause");
    if (m_Enabled)
        m_Worker.pause();
    return BV_OK;
}

BVRESULT CUdpStreamer::OnResume()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onResume");
    if (m_Enabled)
        m_Worker.resume();
    return BV_OK;
}

BVRESULT CUdpStreamer::Receive(int pin, IStreamPacket* packet)
{
    if (!m_Synchronous)
        return IBaseComponentImpl::Receive(pin, packet);
    // Synchronous packets bypass the base class's receive path, so the running check is made here.
    if (!IsRunning())
        return BV_FAIL;
    return OnReceive(pin, packet);
}

BVRESULT CUdpStreamer::OnReceive(int, IStreamPacket* packet)
{
    if (!m_Enabled || !packet)
        return BV_OK;
    if (!m_Synchronous) {
        m_Worker.queue(packet);
        return BV_OK;
    }
    unsigned char* data = nullptr;
    unsigned int length = 0;
    if (packet->getPointer(&data) != BV_OK || !data ||
        packet->getActualDataLength(&length) != BV_OK || length == 0)
        return BV_OK;
    // The lock keeps ApplyParameter from replacing the socket during a send.
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    sendPacket(packet, data, length);
    return BV_OK;
}

int CUdpStreamer::makeSocket()
{
    // Taken inside m_SocketLock, so Refresh Interfaces cannot rebuild the enum and table while the
    // socket is made from them.
    std::lock_guard<std::mutex> const hold(m_InterfaceLock);
    return udplink::makeSenderSocket(m_Socket, m_Destination, m_Port, m_MulticastLoop.getValue(),
                                     m_Ttl.getValue(), m_MulticastInterface.get(), m_Interfaces,
                                     m_pTraceChannel);
}

// Packet flags never reach a send: bit 0 (a discontinuity) would ask for
// MSG_MORE and glue datagrams together.
bool CUdpStreamer::sendPacket(IStreamPacket* packet, std::uint8_t const* data, unsigned int length)
{
    if (!m_Socket)
        return false;
    udplink::SendResult result;
    if (m_Rtp) {
        long long pts = 0;
        packet->getPTS(&pts);
        // The PTS is cut to its low 32 bits to serve as the RTP timestamp.
        result = udplink::sendRtpChunks(*m_Socket, m_RtpStream, static_cast<std::uint32_t>(pts),
                                        data, length, m_Chunk);
    } else {
        result = udplink::sendUdpChunks(*m_Socket, data, length, m_Chunk);
    }
    if (!result.complete)
        UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR,
                  "UDP Sender: ERROR: packet content not sent on UDP (%d bytes sent).",
                  static_cast<int>(result.failed));
    return result.complete;
}

// The three udplink::ISendHost callbacks each take m_SocketLock themselves, unlike sendPacket and
// makeSocket.
bool CUdpStreamer::openSocket()
{
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    return makeSocket() == 0;
}

void CUdpStreamer::closeSocket()
{
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    m_Socket.reset();
}

bool CUdpStreamer::sendChunk(IStreamPacket* packet, std::uint8_t const* data, unsigned int length)
{
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    return sendPacket(packet, data, length);
}
