/*
 * Runs the UDP receiver component's lifecycle. Parameters are registered at construction, and the
 * output allocator is chosen as pins are wired. The host's start, stop, pause and resume hooks
 * drive one worker thread through semaphore slots, and startThread refuses to run without an
 * allocator. m_StartMutex serializes starting and stopping, while m_SocketLock guards only the
 * socket pointer.
 */
#include "UdpReceiver.h"

#include <cstdarg>

#include "RingPacketAllocator.h"
#include "StreamPacket.h"
#include "UdpFormatRate.h"
#include "UdpReceivePolicy.h"
#include "bv/BvConnection.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"

namespace {

constexpr int kDataTypeTs = 1;
constexpr int kStartFailed = 5;

} // namespace

CUdpReceiver::CUdpReceiver()
{
    // The byte counters are read-only for the host, and the receive buffer size stays hidden.
    m_BytesReceived.setAccessFlags(BV_ACCESS_READONLY);
    m_BytesReceivedKiB.setAccessFlags(BV_ACCESS_READONLY);
    m_ReceiveBufferSize.setAccessFlags(BV_ACCESS_HIDDEN | BV_ENTRY_UPDATE_ONLY);
    IxParameter* const table[] = {
        &m_EnableDebugInfo, &m_UdpPort,         &m_ListeningIp,       &m_AllocatorSize,
        &m_PacketSize,      &m_PacketsNumber,   &m_BytesReceived,     &m_BytesReceivedKiB,
        &m_EnableBuffering, &m_BufferingTime,   &m_RefreshInterfaces, &m_ReceiveBufferSize,
        &m_DataType,
    };
    for (IxParameter* parameter : table)
        AddParameter(parameter);
    addMulticastInterfaceList(*this, m_MulticastInterface, m_Interfaces);
}

CUdpReceiver::~CUdpReceiver()
{
    stopThread();
    dropAllocators();
}

void CUdpReceiver::trace(unsigned char level, char const* file, unsigned int line,
                         char const* function, char const* format, ...)
{
    if (!m_pTraceChannel)
        return;
    va_list args;
    va_start(args, format);
    m_pTraceChannel->TraceV(0, level, 1, line, file, function, format, args);
    va_end(args);
}

BVRESULT CUdpReceiver::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "FAIL TO INIT IBASECOMPONENTIMPL");
    return result;
}

BVRESULT CUdpReceiver::UnInitialize(IXmlEntry* entry)
{
    stopThread();
    {
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        m_Socket.reset();
    }
    dropAllocators();
    return IBaseComponentImpl::UnInitialize(entry);
}

BVRESULT CUdpReceiver::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    BVRESULT const result = IBaseComponentImpl::ApplyParameter(parameter, value);
    // Only "Refresh Interfaces" triggers a rebuild, and only once the base class has accepted the
    // value.
    if (result != BV_OK || parameter != &m_RefreshInterfaces)
        return result;
    std::lock_guard<std::mutex> const hold(m_InterfaceLock);
    if (rebuildMulticastInterfaceList(*this, m_MulticastInterface, m_Interfaces))
        return BV_OK;
    TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Failed to recreate interface list");
    return BV_FAIL;
}

BVRESULT CUdpReceiver::QueryOutputFormat(__BV_CONNECTION*, IStreamPacket** format)
{
    // Only Data Type TS (1) has an output format; RAW and RTP get BV_FAIL.
    if (!format || m_DataType.getValue() != kDataTypeTs)
        return BV_FAIL;
    *format = udplink::newTsFormat();
    return BV_OK;
}

// ---------------------------------------------------------------------------
// Wiring

BVRESULT CUdpReceiver::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (!peer)
        return BV_OK;
    // The own ring is made only when no allocator exists yet. With Allocator Size 0, 16 packets of
    // 1472 bytes give a 23552-byte ring.
    if (pin == kOutputPin && !m_OwnAllocator && !m_LinkedAllocator) {
        unsigned int const total = udplink::ownAllocatorSize(
            m_PacketsNumber.getValue64(), m_PacketSize.getValue64(), m_AllocatorSize.getValue64());
        CRefHolder<CRingPacketAllocator> ring(new CRingPacketAllocator(m_Name.charArray(), 0));
        if (ring->activate(static_cast<unsigned int>(m_PacketsNumber.getValue64()), total,
                           static_cast<unsigned int>(m_PacketSize.getValue64())) == BV_OK) {
            // On a failed activation the holder frees the ring, so m_OwnAllocator stays empty and
            // a later start is refused.
            m_OwnAllocator = std::move(ring);
        } else {
            // An allocator without packets would let the branch start and
            // never deliver; without one the start is refused.
            TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Cannot activate the allocator");
        }
    } else if (pin == kAllocatorLinkPin) {
        CRefHolder<IStreamPacketAllocator> linked;
        if (QueryPeerAllocator(peer, peerPin, linked.receive()) == BV_OK && linked) {
            m_LinkedAllocator = std::move(linked);
            // A linked allocator replaces the own ring; allocator() would prefer the linked one
            // anyway.
            if (m_OwnAllocator) {
                m_OwnAllocator->deactivate();
                m_OwnAllocator.reset();
            }
        }
    }
    return BV_OK;
}

BVRESULT CUdpReceiver::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (pin != kAllocatorLinkPin || !peer)
        return BV_OK;
    CRefHolder<IStreamPacketAllocator> linked;
    // Both allocators are dropped, so a start returns kStartFailed until a pin is wired again.
    if (QueryPeerAllocator(peer, peerPin, linked.receive()) == BV_OK && linked)
        dropAllocators();
    return BV_OK;
}

void CUdpReceiver::dropAllocators()
{
    if (m_OwnAllocator)
        m_OwnAllocator->deactivate();
    m_OwnAllocator.reset();
    m_LinkedAllocator.reset();
}

// ---------------------------------------------------------------------------
// Run control

BVRESULT CUdpReceiver::OnStart()
{
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "OnStart");
    m_BytesReceived.put_Value(0);
    m_BytesReceivedKiB.put_Value(0);
    return startThread();
}

BVRESULT CUdpReceiver::OnStop()
{
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "OnStop");
    // The thread is not joined here, only told to end; OnCompleteStop joins it.
    m_Exit = true;
    wakeReceiver();
    return BV_OK;
}

BVRESULT CUdpReceiver::OnCompleteStop()
{
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "OnCompleteStop");
    stopThread();
    return BV_OK;
}

BVRESULT CUdpReceiver::OnPause()
{
    m_Paused = true;
    // Before the first start, or after a stop, there is no semaphore and only the flag changes.
    if (m_Semaphore)
        m_Semaphore->signal(SLOT_PAUSE);
    return BV_OK;
}

BVRESULT CUdpReceiver::OnResume()
{
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "OnResume");
    m_Paused = false;
    if (!m_Semaphore)
        return BV_OK;
    // The consumers drop what they hold from before the pause.
    CRefHolder<CStreamPacket> flush(new CStreamPacket(0, nullptr, 0));
    flush->putActualDataLength(0);
    flush->putFlags(BV_SPF_FLUSH_QUEUES);
    flush->putOriginalStreamId(kOutputPin);
    // The flush is delivered before SLOT_RESUME wakes the worker, so it reaches the consumers
    // ahead of any new data.
    Deliver(flush.get());
    m_Semaphore->signal(SLOT_RESUME);
    return BV_OK;
}

int CUdpReceiver::startThread()
{
    m_Exit = false;
    m_Paused = false;
    CMetaAutoMutex const hold(&m_StartMutex);
    if (!m_OwnAllocator && !m_LinkedAllocator) {
        trace(BV_TRACE_WARNING, __FILE__, __LINE__, __func__,
              "UDP Receiver: Allocator is not been attached.");
        // This returns 5, not BV_OK, as the start's result.
        return kStartFailed;
    }
    m_LargestDatagram = 0;
    m_Draining = false;
    m_SkippedDeliveries = 0;
    if (!m_Semaphore)
        m_Semaphore = std::make_unique<CMetaSemaphore>(255, SLOT_COUNT, m_Name.charArray(),
                                                       m_pTraceChannel);
    if (!m_Thread)
        m_Thread = std::make_unique<CMetaThread>(&CUdpReceiver::processInputDataRoutine,
                                                 m_Name.charArray(), 30, m_pTraceChannel);
    m_Thread->begin(this);
    // SLOT_START wakes the worker from its infinite wait and sets it running.
    m_Semaphore->signal(SLOT_START);
    return BV_OK;
}

void CUdpReceiver::stopThread()
{
    CMetaAutoMutex const hold(&m_StartMutex);
    // The flag, the exit slot and the closed socket each end a different wait of the worker. The
    // wait below must finish before the semaphore is deleted.
    m_Exit = true;
    if (m_Semaphore)
        m_Semaphore->signal(SLOT_EXIT);
    wakeReceiver();
    if (m_Thread)
        m_Thread->wait(BV_INFINITE);
    m_Thread.reset();
    m_Semaphore.reset();
}

void CUdpReceiver::wakeReceiver()
{
    // Holding the lock means the socket is never closed while the worker makes or deletes it.
    std::lock_guard<std::mutex> const hold(m_SocketLock);
    if (m_Socket)
        m_Socket->close();
}
