/*
 * Forwards each received packet over UDP, either plain or as RTP, and can feed an FEC encoder
 * whose packets go out on one or two further sockets. OnStart copies the parameters into members,
 * builds the encoder, arms the kernel shaper in the HTB modes, and then either opens the sockets
 * for direct sending or starts the worker. The worker calls back openSocket, sendChunk and
 * closeSocket. The sockets with the encoder, the shaper, and the duration state each sit behind
 * their own mutex, because the engine's thread, the upstream thread and the worker all reach them.
 * OnStop stops the worker, closes the sockets, drops the encoder, disables the shaper and removes
 * the SDP file.
 */
#include "Streamer.h"

#include <unistd.h>

#include <cstdio>

#include "MetaRandom.h"
#include "UdpFormatRate.h"
#include "UdpTrace.h"
#include "bv/IStreamPacket.h"

namespace {

// The pin whose upstream format upstreamBitrate asks for a data rate.
constexpr int kInputPin = 1;
// Values of "Stream Format"; 0 is plain UDP, which adds no header.
constexpr int kFormatRtp = 1;
constexpr int kFormatRtpFec = 2;
// The "FEC B" value of "FEC Mode", which adds row FEC and a second FEC socket.
constexpr int kFecModeRows = 1;
constexpr long long kFecMinimum = 4;
constexpr long long kFecMaximum = 20;

// The parameters keep what they are given: the matrix is held to the range
// the encoder's buffers are counted for.
unsigned int fecDimension(long long value)
{
    // Example: 2 gives 4, 30 gives 20 and 10 stays 10; negative values also give 4.
    if (value < kFecMinimum)
        return kFecMinimum;
    return static_cast<unsigned int>(value > kFecMaximum ? kFecMaximum : value);
}

} // namespace

CStreamer::CStreamer()
{
    // Data Rate is written only by tolmarPacing and Duration only by UpdateDuration, so both are
    // locked against user writes.
    m_DataRate.setAccessFlags(BV_ACCESS_READONLY | BV_ACCESS_HIDDEN);
    m_Duration.setAccessFlags(BV_ACCESS_READONLY);
    // Every parameter in this table is registered with the base in one loop; the multicast
    // interface enum is added separately because it is built from the current interface list.
    IxParameter* const table[] = {
        &m_Enable,           &m_StreamFormat,    &m_FecMode,          &m_UdpPort,
        &m_RefreshInterfaces, &m_IpAddress,      &m_MulticastLoop,    &m_Ttl,
        &m_MaxPayloadSize,   &m_DataRate,        &m_Sync,             &m_LatencyTraces,
        &m_Shaping,          &m_ShapingLoop,     &m_ShapingInterval,  &m_ShapingRate,
        &m_ShapingPercentage, &m_HtbOverhead,    &m_HtbMaxBandwidth,  &m_ShapingDropping,
        &m_FecL,             &m_FecD,            &m_FecPortA,         &m_FecPortB,
        &m_LossSimulation,   &m_Duration,        &m_SdpFileName,      &m_PseudoConnect,
    };
    for (IxParameter* parameter : table)
        AddParameter(parameter);
    addMulticastInterfaceList(*this, m_MulticastInterface, m_Interfaces);
    // From the kernel, so that no two starts and no two appliances share an
    // RTP identity.
    m_RtpStream.sequence = metaRandom16();
    m_RtpStream.ssrc = metaRandom32();
}

CStreamer::~CStreamer()
{
    // The worker is destroyed in the body so its thread ends before the sockets and encoder it
    // calls into are destroyed as members.
    m_Worker.destroy();
}

void CStreamer::copySettings()
{
    // Snapshots the destination, ports, flags and format, so a change made while running reaches
    // the send path only at the next start or Initialize.
    m_IpAddress.get_Text(m_Destination);
    m_Port = static_cast<unsigned short>(m_UdpPort.getValue64());
    m_PortA = static_cast<unsigned short>(m_FecPortA.getValue64());
    m_PortB = static_cast<unsigned short>(m_FecPortB.getValue64());
    m_Enabled = m_Enable.getValue() != 0;
    m_Synchronous = m_Sync.getValue() != 0;
    m_Format = static_cast<int>(m_StreamFormat.getValue());
    // With FEC the FEC packets, 16 bytes longer than the media packets,
    // must fit UDP too.
    unsigned int const header = m_Format == kFormatRtpFec ? CFecEncoder::kFecOverhead
                                : m_Format == kFormatRtp  ? udplink::kRtpHeaderSize
                                                          : 0;
    // m_Payload is the size packets are cut into on both send paths, and the size the FEC encoder
    // is built for.
    m_Payload = udplink::datagramPayload(m_MaxPayloadSize.getValue64(), header);
}

BVRESULT CStreamer::Initialize(IXmlEntry* entry)
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: Initialize");
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK) {
        UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR, "UDP Sender: FAIL TO INIT IBASECOMPONENTIMPL");
        return result;
    }
    // The worker is created here but started only by startSending; both UnInitialize and the
    // destructor destroy it.
    m_Worker.create(m_Name.charArray(), m_pTraceChannel);
    copySettings();
    // Configured under the shaper lock because NotifyFormat may restart the shaper from the
    // upstream thread.
    std::lock_guard<std::mutex> const hold(m_ShaperLock);
    m_Shaper.setTraceChannel(m_pTraceChannel);
    m_Shaper.setDestination(m_Destination);
    m_Shaper.setPort(m_Port);
    return BV_OK;
}

BVRESULT CStreamer::UnInitialize(IXmlEntry* entry)
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: Uninitialize");
    // Stopping first means no send is in flight when the sockets below are closed and the encoder
    // is dropped.
    m_Worker.stop();
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    m_Worker.destroy();
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    closeSockets();
    m_Fec.reset();
    return result;
}

BVRESULT CStreamer::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    if (IBaseComponentImpl::ApplyParameter(parameter, value) != BV_OK)
        return BV_FAIL;
    // Only "Refresh Interfaces" needs more than the base's handling. It rebuilds the interface
    // enum under the same lock that createAndInitSocket holds, so a socket is never made from a
    // half-rebuilt list.
    if (parameter != &m_RefreshInterfaces)
        return BV_OK;
    std::lock_guard<std::mutex> const hold(m_InterfaceLock);
    if (!rebuildMulticastInterfaceList(*this, m_MulticastInterface, m_Interfaces))
        TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Failed to recreate interface list");
    // A failed rebuild is only traced; the parameter change itself still reports success.
    return BV_OK;
}

std::uint64_t CStreamer::getBitrate(IStreamPacket* format)
{
    if (!format)
        return 0;
    // Example: 10000000 bit/s in plain HTB with overhead 95 gives 10000000 + 9500000 = 19500000.
    // In "LINUX HTB LIMIT MAX BANDWIDTH" no overhead is added.
    std::uint64_t rate = udplink::formatDataRate(format, true, m_pTraceChannel);
    long long const overhead = m_HtbOverhead.getValue64();
    if (m_Shaping.getValue() == SHAPING_HTB && overhead > 0)
        rate += rate * static_cast<std::uint64_t>(overhead) / 100;
    return rate;
}

std::uint64_t CStreamer::upstreamBitrate()
{
    IStreamPacket* format = nullptr;
    // A failed query counts as no format, which gives a rate of 0.
    if (QueryOutputFormatUpstream(kInputPin, &format) != BV_OK)
        format = nullptr;
    std::uint64_t const rate = getBitrate(format);
    // Released once the rate is read; getBitrate keeps no pointer to the format.
    if (format)
        format->Release();
    return rate;
}

// A rate of 0 (no upstream format) leaves the shaper without a rate: it
// then puts no class in place.
void CStreamer::enableShaper(std::uint64_t rate)
{
    std::lock_guard<std::mutex> const hold(m_ShaperLock);
    // Port and destination are set again because copySettings at start may have changed them since
    // Initialize.
    m_Shaper.setPort(m_Port);
    m_Shaper.setDestination(m_Destination);
    m_Shaper.setRate(rate);
    m_Shaper.enable();
}

BVRESULT CStreamer::NotifyFormat(__BV_CONNECTION*, IStreamPacket* format)
{
    // Only plain HTB follows format changes. The max-bandwidth mode uses a fixed value, and TOLMAR
    // keeps the rate fixed at start.
    if (m_Shaping.getValue() != SHAPING_HTB)
        return BV_OK;
    std::uint64_t const rate = getBitrate(format);
    // A format without a rate leaves the current class untouched.
    if (rate == 0)
        return BV_OK;
    std::lock_guard<std::mutex> const hold(m_ShaperLock);
    m_Shaper.setRate(rate);
    // A running class takes the new rate through disable and enable. When the shaper is not
    // enabled, the stored rate applies at its next enable.
    if (m_Shaper.enabled()) {
        UDP_TRACE(m_pTraceChannel, BV_TRACE_INFO,
                  "Traffic shaping : Restarting with new total data rate : %u bits/sec",
                  static_cast<unsigned int>(rate));
        m_Shaper.disable();
        m_Shaper.enable();
    }
    return BV_OK;
}

// The upstream rate sets "Data Rate" and, with a percentage, the bucket
// rate; without an upstream rate the bucket keeps "Traffic Shaping Data
// Rate", as a percentage of nothing would stop the stream.
udplink::Pacing CStreamer::tolmarPacing(std::uint64_t upstream)
{
    // Example: with upstream 10000000 and percentage 10, the bucket rate becomes 11000000 bit/s.
    // Percentage 0 keeps the user's "Traffic Shaping Data Rate".
    m_DataRate.setValue64(static_cast<long long>(upstream));
    long long const percentage = m_ShapingPercentage.getValue64();
    if (percentage >= 1 && upstream > 0)
        m_ShapingRate.setValue64(
            static_cast<long long>(upstream + upstream * static_cast<std::uint64_t>(percentage) / 100));
    long long const rate = m_ShapingRate.getValue64();
    udplink::BucketSetup const setup = udplink::bucketSetup(
        rate > 0 ? static_cast<std::uint64_t>(rate) : 0, m_ShapingInterval.getValue64(), m_Payload);
    // When bucketSetup reports the bucket too small for the current payload, m_Payload shrinks for
    // the rest of the run, including the chunks sendPacket cuts.
    if (setup.payloadCut) {
        m_Payload = setup.payload;
        UDP_TRACE(m_pTraceChannel, BV_TRACE_WARNING,
                  "Traffic shaping : bucket max too low, decrease payload size to %d",
                  static_cast<int>(m_Payload));
    }
    bool const loop = m_ShapingLoop.getValue() != 0;
    UDP_TRACE(m_pTraceChannel, BV_TRACE_WARNING,
              "Traffic shaping : DataRate=%d bps, BucketSize=%d bytes, Period=%d ms, Loop=%s, "
              "Trunks=%d, TokenIncr=%d",
              static_cast<int>(rate), static_cast<int>(setup.size),
              static_cast<int>(setup.periodMs), loop ? "On" : "Off",
              static_cast<int>(setup.trunk), static_cast<int>(setup.increment));
    udplink::Pacing pacing;
    // The worker's chunk is the bucket's trunk, not m_Payload.
    pacing.chunk = static_cast<unsigned int>(setup.trunk);
    pacing.shaping = true;
    pacing.loop = loop;
    pacing.dropping = m_ShapingDropping.getValue() != 0;
    pacing.periodMs = setup.periodMs;
    pacing.rate = static_cast<std::uint64_t>(rate > 0 ? rate : 0);
    pacing.capacity = setup.maximum;
    return pacing;
}

BVRESULT CStreamer::OnStart()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onStart");
    {
        std::lock_guard<std::mutex> const hold(m_DurationLock);
        // Duration restarts with each run, and the first packet after start only sets the
        // reference stamp.
        m_Duration.setValue64(0);
        m_HasLastTime = false;
        m_ClockWarned = false;
    }
    // Copied again so that parameter changes made since Initialize apply to this run.
    copySettings();
    BVRESULT result = BV_OK;
    if (m_Enabled)
        result = startSending();
    // The SDP file is created even when sending is disabled.
    touchSdpFile(true);
    return result;
}

BVRESULT CStreamer::startSending()
{
    if (m_Payload < m_MaxPayloadSize.getValue64())
        UDP_TRACE(m_pTraceChannel, BV_TRACE_WARNING,
                  "UDP Sender: payload held to %u bytes, the most UDP carries", m_Payload);
    // The encoder exists only in RTP + FEC. sendPacket passes this as the hook only while m_Fec is
    // set, so onRtpSent always finds an encoder.
    if (m_Format == kFormatRtpFec) {
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        CMetaString const name = m_Name + ":FEC";
        m_Fec = std::make_unique<CFecEncoder>(name.charArray(), m_Payload,
                                              fecDimension(m_FecL.getValue64()),
                                              fecDimension(m_FecD.getValue64()),
                                              m_FecMode.getValue() == kFecModeRows,
                                              m_pTraceChannel);
    }
    long long const shaping = m_Shaping.getValue();
    bool const htb = shaping == SHAPING_HTB || shaping == SHAPING_HTB_MAX;
    // The upstream rate is queried for both HTB modes and for queued TOLMAR; every other case
    // passes 0.
    std::uint64_t const upstream = (htb || (!m_Synchronous && shaping == SHAPING_TOLMAR))
                                       ? upstreamBitrate()
                                       : 0;
    if (htb)
        enableShaper(shaping == SHAPING_HTB
                         ? upstream
                         : static_cast<std::uint64_t>(m_HtbMaxBandwidth.getValue64()));
    // In synchronous mode the sockets open now and the worker never starts, so TOLMAR pacing
    // applies only to the queued mode.
    if (m_Synchronous) {
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        return createAndInitSocket() == 0 ? BV_OK : BV_FAIL;
    }
    // Without TOLMAR the worker sends chunks of m_Payload, with Pacing's other fields left at
    // their defaults.
    udplink::Pacing pacing;
    pacing.chunk = m_Payload;
    if (shaping == SHAPING_TOLMAR)
        pacing = tolmarPacing(upstream);
    m_Worker.start(pacing);
    return BV_OK;
}

BVRESULT CStreamer::OnStop()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onStop");
    // The worker runs only when sending is enabled and asynchronous; after it stops, releaseQueued
    // hands back the packets still queued.
    if (m_Enabled && !m_Synchronous) {
        m_Worker.stop();
        m_Worker.releaseQueued();
    }
    {
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        // Closed in both modes, since sockets also exist in synchronous mode or after a lazy open.
        closeSockets();
        m_Fec.reset();
    }
    {
        std::lock_guard<std::mutex> const hold(m_ShaperLock);
        m_Shaper.disable();
    }
    touchSdpFile(false);
    return BV_OK;
}

BVRESULT CStreamer::OnPause()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onPause");
    {
        std::lock_guard<std::mutex> const hold(m_DurationLock);
        // Forgetting the last stamp keeps the time spent paused out of Duration.
        m_HasLastTime = false;
    }
    if (m_Enabled)
        m_Worker.pause();
    return BV_OK;
}

BVRESULT CStreamer::OnResume()
{
    UDP_TRACE(m_pTraceChannel, BV_TRACE_DEBUG, "UDP Sender: onResume");
    if (m_Enabled)
        m_Worker.resume();
    return BV_OK;
}

BVRESULT CStreamer::Receive(int pin, IStreamPacket* packet)
{
    // Queued mode takes the base's path; synchronous mode calls OnReceive itself and refuses
    // packets unless the component is running.
    if (!m_Synchronous)
        return IBaseComponentImpl::Receive(pin, packet);
    if (!IsRunning())
        return BV_FAIL;
    return OnReceive(pin, packet);
}

BVRESULT CStreamer::OnReceive(int, IStreamPacket* packet)
{
    // A disabled stream still accepts packets and reports success, so upstream is not refused.
    if (!m_Enabled || !packet)
        return BV_OK;
    UpdateDuration(packet);
    if (m_Synchronous)
        SynchronousSend(packet);
    else
        m_Worker.queue(packet);
    return BV_OK;
}

// Time stamps in any clock, "Duration" in microseconds; the product is
// split so that a time stamp of many days does not overflow.
void CStreamer::UpdateDuration(IStreamPacket* packet)
{
    long long pts = 0;
    long long rate = 0;
    packet->getPTS(&pts);
    packet->getClockRate(&rate);
    if (rate <= 0) {
        // Once a run: a source without a clock would repeat it for every
        // packet.
        std::lock_guard<std::mutex> const hold(m_DurationLock);
        if (!m_ClockWarned)
            UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR, "PTS time base is equal to 0");
        m_ClockWarned = true;
        return;
    }
    // A packet without a time stamp (the demultiplexer's all ones) says
    // nothing of the time; scaled, it would pass for a step of tens of
    // thousands of years and hold every later stamp back.
    if (pts == BV_PACKET_NO_TIME)
        return;
    // Example: pts 900000 at a 90000 Hz clock gives 10 s with remainder 0, so 10000000 us. Adding
    // clock/2 rounds the remainder to the nearest microsecond.
    std::uint64_t const ticks = static_cast<std::uint64_t>(pts);
    std::uint64_t const clock = static_cast<std::uint64_t>(rate);
    std::uint64_t const us =
        ticks / clock * 1000000 + ((ticks % clock) * 1000000 + clock / 2) / clock;
    std::lock_guard<std::mutex> const hold(m_DurationLock);
    // Only forward steps add to Duration. A stamp that goes back adds nothing, and the reference
    // stays at the highest stamp seen. Example: stamps of 10, 12, 11 and 13 s add 2 s and then 1
    // s.
    if (m_HasLastTime && us > m_LastTime)
        m_Duration.setValue64(m_Duration.getValue64() + static_cast<long long>(us - m_LastTime));
    if (!m_HasLastTime || us > m_LastTime)
        m_LastTime = us;
    m_HasLastTime = true;
}

void CStreamer::SynchronousSend(IStreamPacket* packet)
{
    unsigned char* data = nullptr;
    unsigned int length = 0;
    // Packets without data, or of zero length, are dropped silently.
    if (packet->getPointer(&data) != BV_OK || !data ||
        packet->getActualDataLength(&length) != BV_OK || length == 0)
        return;
    if (m_LatencyTraces.getValue()) {
        long long pts = 0;
        packet->getPTS(&pts);
        UDP_TRACE(m_pTraceChannel, BV_TRACE_INFO, "UDP_SENDER send pts: %lld size %d", pts,
                  static_cast<int>(length));
    }
    // The socket lock also covers the FEC encoder, which sendPacket feeds through onRtpSent.
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    sendPacket(packet, data, length);
}

int CStreamer::createAndInitSocket()
{
    // Callers already hold m_SocketLock, so the lock order is socket lock first, then interface
    // lock.
    std::lock_guard<std::mutex> const hold(m_InterfaceLock);
    unsigned long const pseudo = m_PseudoConnect.getValue() ? 1 : 0;
    auto const make = [&](std::unique_ptr<CMetaSocket>& socket, unsigned short port) {
        return udplink::makeSenderSocket(socket, m_Destination, port, m_MulticastLoop.getValue(),
                                         m_Ttl.getValue(), m_MulticastInterface.get(),
                                         m_Interfaces, m_pTraceChannel, pseudo);
    };
    int result = make(m_Socket, m_Port);
    // The FEC A socket uses m_PortA in both FEC modes; the FEC B socket on m_PortB exists only in
    // row mode.
    if (m_Format == kFormatRtpFec) {
        result = make(m_FecSocketA, m_PortA);
        if (m_FecMode.getValue() == kFecModeRows)
            result = make(m_FecSocketB, m_PortB);
    }
    return result;
}

void CStreamer::closeSockets()
{
    m_Socket.reset();
    m_FecSocketA.reset();
    m_FecSocketB.reset();
}

// Packet flags never reach a send: bit 0 (a discontinuity) would ask for
// MSG_MORE and glue datagrams together.
bool CStreamer::sendPacket(IStreamPacket* packet, std::uint8_t const* data, unsigned int length)
{
    // A missing socket is made on the first send, for example when it could not be made at start.
    if (!m_Socket) {
        createAndInitSocket();
        if (!m_Socket) {
            UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR, "SendUdp: Socket is NULL");
            return false;
        }
    }
    udplink::SendResult result;
    // Both RTP formats share this path. The RTP timestamp is the packet's PTS cut to its low 32
    // bits.
    if (m_Format == kFormatRtp || m_Format == kFormatRtpFec) {
        long long pts = 0;
        packet->getPTS(&pts);
        result = udplink::sendRtpChunks(*m_Socket, m_RtpStream, static_cast<std::uint32_t>(pts),
                                        data, length, m_Payload, m_Fec ? this : nullptr);
    } else {
        result = udplink::sendUdpChunks(*m_Socket, data, length, m_Payload);
    }
    if (!result.complete)
        UDP_TRACE(m_pTraceChannel, BV_TRACE_ERROR,
                  "UDP Sender: ERROR: packet content not sent on UDP (%d bytes sent).",
                  static_cast<int>(result.sent));
    return result.complete;
}

void CStreamer::onRtpSent(std::uint8_t const* header, std::uint8_t const* payload,
                          unsigned int length)
{
    // Every RTP datagram enters the FEC matrix. An FEC packet goes out only when the encoder has
    // one ready and its socket exists; the encoder advances either way.
    m_Fec->addData(header, payload, length);
    std::uint8_t const* fec = nullptr;
    unsigned int size = 0;
    unsigned int sent = 0;
    if (m_Fec->getFecA(&fec, &size, udplink::kRtpHeaderSize) && m_FecSocketA)
        m_FecSocketA->send(reinterpret_cast<char const*>(fec), size, &sent, 0);
    if (m_FecMode.getValue() == kFecModeRows &&
        m_Fec->getFecB(&fec, &size, udplink::kRtpHeaderSize) && m_FecSocketB)
        m_FecSocketB->send(reinterpret_cast<char const*>(fec), size, &sent, 0);
}

bool CStreamer::openSocket()
{
    // Called from the worker thread, under the same lock the synchronous path uses.
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    createAndInitSocket();
    return static_cast<bool>(m_Socket);
}

void CStreamer::closeSocket()
{
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    closeSockets();
}

bool CStreamer::sendChunk(IStreamPacket* packet, std::uint8_t const* data, unsigned int length)
{
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    return sendPacket(packet, data, length);
}

// An empty file named by "SDP File Name" stands while the stream runs.
void CStreamer::touchSdpFile(bool create)
{
    CMetaString name;
    m_SdpFileName.get_Text(name);
    if (name.isEmpty())
        return;
    if (create) {
        // Mode "w" creates the file or truncates an existing one, so it is always empty.
        if (FILE* file = std::fopen(name.charArray(), "w"))
            std::fclose(file);
        return;
    }
    // Nothing is done when no such file exists.
    if (access(name.charArray(), F_OK) == 0)
        unlink(name.charArray());
}
