// The worker thread of CUdpReceiver: socket set-up, the receive loop and the
// gathering of datagrams into output packets.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "MetaTime.h"
#include "RingPacketAllocator.h"
#include "StreamPacketAllocator.h"
#include "UdpReceivePolicy.h"
#include "UdpReceiver.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"

namespace {


constexpr unsigned int kReceiveWaitMs = 100;
constexpr unsigned int kNoPacketWaitMs = 10;
constexpr unsigned int kPausedWaitMs = 10;
constexpr int kDataTypeTs = 1;

template <class T>
int setOption(CMetaSocket& socket, int level, int name, T const& value)
{
    return socket.setOptions(level, name, reinterpret_cast<signed char const*>(&value),
                             sizeof(value));
}

} // namespace

unsigned int CUdpReceiver::processInputDataRoutine(void* self)
{
    static_cast<CUdpReceiver*>(self)->receiveLoop();
    return 0;
}

CUdpReceiver::Binding CUdpReceiver::chooseInterface()
{
    Binding chosen;
    std::lock_guard<std::mutex> const hold(m_InterfaceLock);
    refreshInterfaceAddresses(m_MulticastInterface.get(), m_Interfaces);
    _NetworkInterface const* entry =
        selectedInterface(m_MulticastInterface.get(), m_Interfaces, &chosen.index);
    if (!entry)
        return chosen;
    chosen.selected = true;
    // Entry 0 ("any") binds to no device.
    if (chosen.index != 0)
        std::strncpy(chosen.device, entry->name.charArray(), sizeof(chosen.device) - 1);
    chosen.name = entry->name;
    chosen.address = entry->address;
    return chosen;
}

void CUdpReceiver::setMulticastInterface(Binding const& chosen, bool v6)
{
    int failed;
    if (v6) {
        int const index = chosen.index == 0 ? 0 : static_cast<int>(if_nametoindex(chosen.device));
        failed = setOption(*m_Socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, index);
    } else {
        in_addr address{};
        if (chosen.index != 0)
            inet_pton(AF_INET, chosen.address.charArray(), &address);
        failed = setOption(*m_Socket, IPPROTO_IP, IP_MULTICAST_IF, address);
    }
    if (failed)
        trace(BV_TRACE_ERROR, __FILE__, __LINE__, __func__,
              "UDP Receiver: Error : Set multicast interface");
}

int CUdpReceiver::initSocket()
{
    Binding const chosen = chooseInterface();
    m_ListeningIp.get_Text(m_ListeningAddress);
    bool const v6 = isIPv6Address(m_ListeningAddress);
    bool const multicast = CMetaSocket::isMulticastIP(m_ListeningAddress) != 0;
    CMetaString const bindAddress = multicast ? CMetaString(v6 ? "::" : "") : m_ListeningAddress;
    unsigned int scope = 0;
    if (multicast && chosen.selected)
        setMulticastInterface(chosen, v6);
    else if (!multicast && chosen.device[0] && isLinkLocalIPv6Address(m_ListeningAddress))
        scope = if_nametoindex(chosen.device);
    auto const port = static_cast<unsigned short>(m_UdpPort.getValue64());
    int const bound = m_Socket->bind(bindAddress, port, true, scope);
    if (bound != 0) {
        trace(BV_TRACE_ERROR, __FILE__, __LINE__, __func__,
              "UDP Receiver: Error : Bind socket to address %s", m_ListeningAddress.charArray());
        return bound;
    }
    int const onDevice = m_Socket->setOptions(
        SOL_SOCKET, SO_BINDTODEVICE, reinterpret_cast<signed char const*>(chosen.device),
        static_cast<int>(sizeof(chosen.device)));
    if (onDevice != 0) {
        trace(BV_TRACE_ERROR, __FILE__, __LINE__, __func__,
              "UDP Receiver: Error : Bind socket to interface %s", chosen.device);
        return onDevice;
    }
    if (!multicast || !chosen.selected || m_Joined)
        return 0;
    if (m_Socket->joinMulticastGroup(m_ListeningAddress, chosen.name) != 0) {
        trace(BV_TRACE_ERROR, __FILE__, __LINE__, __func__,
              "UDP Receiver: Error : Join multicast group");
        return 1;
    }
    m_Joined = true;
    m_GroupAddress = m_ListeningAddress;
    m_GroupName = chosen.name;
    return 0;
}

void CUdpReceiver::configureReceiveBuffer()
{
    int current = 0;
    int length = sizeof(current);
    if (m_Socket->getOptions(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<signed char*>(&current),
                             &length) != 0) {
        trace(BV_TRACE_WARNING, __FILE__, __LINE__, __func__,
              "UDP Receiver: Couldn't get SO_RCVBUF value");
        return;
    }
    int const wanted = m_ReceiveBufferSize.getValue();
    if (current >= wanted)
        return;
    if (setOption(*m_Socket, SOL_SOCKET, SO_RCVBUF, wanted) != 0) {
        trace(BV_TRACE_WARNING, __FILE__, __LINE__, __func__,
              "UDP Receiver: Couldn't set SO_RCVBUF value to %d", wanted);
        return;
    }
    length = sizeof(current);
    if (m_Socket->getOptions(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<signed char*>(&current),
                             &length) != 0) {
        trace(BV_TRACE_WARNING, __FILE__, __LINE__, __func__,
              "UDP Receiver: Couldn't check SO_RCVBUF value");
        return;
    }
    if (current < wanted)
        trace(BV_TRACE_WARNING, __FILE__, __LINE__, __func__,
              "UDP Receiver: SO_RCVBUF value is %d instead requested %d", current, wanted);
}

void CUdpReceiver::receiveLoop()
{
    unsigned int timeout = BV_INFINITE;
    bool running = false;
    Gathering current;
    while (!m_Exit && m_Semaphore) {
        int const slot = CMetaThread::waitSem(m_Semaphore.get(), timeout);
        if (slot == SLOT_EXIT || slot == SLOT_END) {
            m_Exit = true;
            break;
        }
        if (slot == SLOT_START || slot == SLOT_RESUME || slot == SLOT_PAUSE) {
            // Pause or resume: the state is that of the last call, whichever
            // slot comes out first.
            m_Exit = false;
            running = !m_Paused;
            timeout = running ? 0 : kPausedWaitMs;
            // What came while paused or before the socket was read is
            // likely queued: the first receive need not wait.
            m_Draining = running;
            if (!running)
                dropPacket(current);
        }
        if (!running || m_Exit)
            continue;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> const hold(m_SocketLock);
            if (!m_Socket) {
                m_Socket = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
                fresh = true;
            }
        }
        if (fresh) {
            if (initSocket() == 1) {
                TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Error : initSocket, closing thread");
                leaveGroupAndCloseSocket();
                dropPacket(current);
                return;
            }
            configureReceiveBuffer();
        }
        receivePass(current);
    }
    leaveGroupAndCloseSocket();
    dropPacket(current);
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "processInputDataRoutine() : exiting");
}

void CUdpReceiver::leaveGroupAndCloseSocket()
{
    std::unique_ptr<CMetaSocket> socket;
    {
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        socket = std::move(m_Socket);
    }
    if (socket && m_Joined)
        socket->leaveMulticastGroup(m_GroupAddress, m_GroupName);
    // The membership goes with the socket even when leaving failed (a socket
    // closed by a stop has none left), so the next run joins again.
    m_Joined = false;
}

IStreamPacketAllocator* CUdpReceiver::allocator() const
{
    return m_LinkedAllocator ? m_LinkedAllocator.get()
                             : static_cast<IStreamPacketAllocator*>(m_OwnAllocator.get());
}

bool CUdpReceiver::takePacket(Gathering& current, unsigned int waitMs)
{
    IStreamPacketAllocator* const from = allocator();
    IStreamPacket* packet = nullptr;
    BVRESULT const result =
        !from ? BV_FAIL : waitMs ? WaitForFreePacket(from, &packet, waitMs) : from->getFreePacket(&packet);
    if (result != BV_OK || !packet)
        return false;
    adoptPacket(current, packet, from);
    return true;
}

void CUdpReceiver::adoptPacket(Gathering& current, IStreamPacket* packet,
                               IStreamPacketAllocator* from)
{
    unsigned char* data = nullptr;
    unsigned int size = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    current.packet = packet;
    current.from = from;
    current.data = data;
    current.capacity = data ? size : 0;
    current.written = 0;
    current.firstTick = 0;
}

unsigned int CUdpReceiver::takeMorePackets(IStreamPacketAllocator* from, Gathering* more,
                                           unsigned int count)
{
    std::array<IStreamPacket*, kBatch> packets{};
    count = std::min<unsigned int>(count, kBatch);
    unsigned int taken = 0;
    if (auto* own = dynamic_cast<CStreamPacketAllocator*>(from)) {
        taken = own->getFreePackets(packets.data(), count, 1);
    } else {
        int free = 0;
        if (from->getFreeCount(&free) == BV_OK && free > 1)
            count = std::min<unsigned int>(count, static_cast<unsigned int>(free - 1));
        else
            count = 0;
        while (taken < count && from->getFreePacket(&packets[taken]) == BV_OK && packets[taken])
            ++taken;
    }
    for (unsigned int i = 0; i < taken; ++i)
        adoptPacket(more[i], packets[i], from);
    return taken;
}

void CUdpReceiver::dropPacket(Gathering& current)
{
    if (current.packet)
        current.packet->Release();
    current = Gathering();
}

void CUdpReceiver::receivePass(Gathering& current)
{
    // While the consumer holds every packet the pass waits for one, briefly
    // so that a stop or pause is still seen at once, rather than spinning.
    if (!current.packet && !takePacket(current, kNoPacketWaitMs))
        return;
    bool const buffering = m_EnableBuffering.getValue() != 0;
    std::uint64_t const limit = udplink::bufferingLimitNs(m_BufferingTime.getValue64());
    bool const packetPerDatagram = !buffering || limit == 0;
    // After a full batch, or a start or resume, data is likely queued: it is
    // taken without the wait's system calls, until a batch comes back short.
    if (m_Draining && packetPerDatagram && current.written == 0) {
        m_Draining = receiveQueued(current, false);
        if (m_Draining || !takePacket(current))
            return;
    }
    unsigned int const room = current.capacity - current.written;
    unsigned int received = 0;
    bool const got = m_Socket->receive(reinterpret_cast<char*>(current.data + current.written),
                                       room, kReceiveWaitMs, &received) == 0;
    // One datagram a packet needs no time: its packet closes at once.
    if (got)
        addDatagram(current, received, !packetPerDatagram);
    std::uint64_t const elapsed = current.firstTick ? metaTick() - current.firstTick : 0;
    if (udplink::keepPacketOpen(buffering, elapsed, limit, m_LargestDatagram,
                                current.capacity - current.written) ||
        current.written == 0)
        return;
    // Every datagram closes its packet here, so those queued behind this one
    // can be taken in one call, each into a packet of its own.
    if (got && current.written == received && packetPerDatagram)
        m_Draining = receiveQueued(current, true);
    else
        closePacket(current, true);
}

void CUdpReceiver::addDatagram(Gathering& current, unsigned int length, bool timed)
{
    if (timed && current.firstTick == 0)
        current.firstTick = metaTick();
    current.written += length;
    if (length > m_LargestDatagram)
        m_LargestDatagram = length;
}

bool CUdpReceiver::receiveQueued(Gathering& first, bool firstFilled)
{
    std::array<Gathering, kBatch> batch;
    std::array<iovec, kBatch> vectors{};
    std::array<mmsghdr, kBatch> messages{};
    batch[0] = first;
    first = Gathering();
    unsigned int const skip = firstFilled ? 1 : 0;
    // Each packet taken leaves one free, so every packet filled here is
    // delivered, as it would be when taken one by one. A pause that came
    // while the first datagram was awaited leaves the rest queued.
    unsigned int taken = 1;
    if (!m_Paused)
        taken += takeMorePackets(batch[0].from, &batch[1], kBatch - 1);
    for (unsigned int i = skip; i < taken; ++i) {
        vectors[i - skip] = {batch[i].data, batch[i].capacity};
        messages[i - skip].msg_hdr.msg_iov = &vectors[i - skip];
        messages[i - skip].msg_hdr.msg_iovlen = 1;
    }
    unsigned int const asked = taken - skip;
    int received = 0;
    if (asked > 0) {
        // Under the lock a stop cannot close the descriptor in between; the
        // call never waits.
        std::lock_guard<std::mutex> const hold(m_SocketLock);
        int const fd = m_Socket ? m_Socket->getSocketFd() : -1;
        if (fd >= 0)
            received = recvmmsg(fd, messages.data(), asked, MSG_DONTWAIT, nullptr);
    }
    for (int i = 0; i < received; ++i)
        addDatagram(batch[i + skip], messages[i].msg_len, false);
    // Only this worker takes from its own ring, and taking the packets
    // beyond the first left one free: none of them can find the ring empty
    // at delivery. The first alone was taken without that rule.
    bool const checkFree = batch[0].from != m_OwnAllocator.get() || taken == 1;
    for (unsigned int i = 0; i < taken; ++i) {
        if (batch[i].written > 0)
            closePacket(batch[i], checkFree);
        // What is left goes back: packets no datagram came for, and one
        // whose delivery was skipped (taking it again next is the same).
        dropPacket(batch[i]);
    }
    return asked > 0 && received == static_cast<int>(asked);
}

void CUdpReceiver::closePacket(Gathering& current, bool checkFree)
{
    long long const total = m_BytesReceived.getValue64() + current.written;
    m_BytesReceived.store(total);
    m_BytesReceivedKiB.store(total >> 10);
    current.packet->putActualDataLength(current.written);
    if (m_DataType.getValue() == kDataTypeTs)
        current.packet->putFormatID(FID_TS_188);
    int free = 1;
    if (checkFree)
        current.from->getFreeCount(&free);
    if (free <= 0) {
        // Skipping lasts while the consumers hold every packet, often for
        // many datagrams in a row: one line when it starts and one when
        // delivery resumes, as a line for each would fill the log.
        if (m_SkippedDeliveries++ == 0)
            trace(BV_TRACE_WARNING, __FILE__, __LINE__, __func__, "UDP Receiver: Skipped Delivery()");
        current.written = 0;
        current.firstTick = 0;
        return;
    }
    if (m_SkippedDeliveries > 0) {
        trace(BV_TRACE_INFO, __FILE__, __LINE__, __func__,
              "UDP Receiver: Delivery resumed after %u skipped packets", m_SkippedDeliveries);
        m_SkippedDeliveries = 0;
    }
    Deliver(kOutputPin, current.packet);
    dropPacket(current);
}
