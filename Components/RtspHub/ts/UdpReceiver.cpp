/*
 * Receives bare TS datagrams on the RTP ports of a session's media slots on a thread of its own.
 * Consecutive datagrams of each slot are packed into packets from the receiver's own allocator,
 * and each full packet is delivered to the owner on that slot's output pin. The constructor
 * prepares the allocator and starts the thread, which binds, joins and loops until m_quit. The
 * destructor sets m_quit and waits for the thread before deactivating and releasing the allocator,
 * so no packet is requested after deactivation.
 */
#include "UdpReceiver.h"

#include <sys/socket.h>

#include <deque>
#include <vector>

#include "BaseComponentImpl.h"
#include "MediaSession.h"
#include "MetaSocket.h"
#include "MetaThread.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "RtpTrace.h"
#include "bv/MediaFormats.h"

namespace {

constexpr unsigned int kThreadPriority = 30;
constexpr unsigned int kWaitMs = 10;
// Passed as the destructor's wait on the thread.
constexpr unsigned int kInfinite = 0xFFFFFFFFu;

// Per-socket state: the packet being filled, its buffer, capacity and bytes used. drop() releases
// the receiver's reference and resets used so the next datagram starts a fresh packet.
struct Input {
    std::unique_ptr<CMetaSocket> socket;
    media_entity* slot;
    bool joined = false;
    IStreamPacket* packet = nullptr;
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    unsigned int used = 0;

    void drop()
    {
        if (packet)
            packet->Release();
        packet = nullptr;
        used = 0;
    }
};

}  // namespace

udp_receiver::udp_receiver(udp_receiver_settings const& settings) : m_settings(settings)
{
    // Reference counted: the receiver holds the reference it is made with.
    m_allocator = new CStreamPacketAllocator("TS allocator", 0, 0);
    // Packets are at least kDatagramLimit bytes so one datagram always fits; for example, a
    // ts_size of 1316 gives 2048. No packets are activated when ts_count is 0.
    unsigned int const size = settings.ts_size < kDatagramLimit ? kDatagramLimit : settings.ts_size;
    if (settings.ts_count)
        m_allocator->activate(settings.ts_count, size);
    m_thread = std::make_unique<CMetaThread>(&udp_receiver::threadRoutine, "udp receiver thread", kThreadPriority,
                                             settings.trace);
    m_thread->begin(this);
}

udp_receiver::~udp_receiver()
{
    m_quit = true;
    m_thread->wait(kInfinite);
    m_thread.reset();
    m_allocator->deactivate();
    m_allocator->Release();
}

unsigned int udp_receiver::threadRoutine(void* self)
{
    static_cast<udp_receiver*>(self)->receiver();
    return 0;
}

void udp_receiver::receiver()
{
    ITraceChannel* const trace = m_settings.trace;
    media_session& session = *m_settings.session;
    std::vector<Input> inputs;
    inputs.reserve(session.slot_count);
    // Back-channel, FEC and exchange-port slots get no socket. A failed bind or multicast join
    // stops the whole receiver, and the failing socket is not kept.
    for (unsigned int i = 0; i < session.slot_count && !m_quit; ++i) {
        media_entity& slot = session.slots[i];
        if (slot.back_channel || slot.is_fec || slot.exchange_port)
            continue;
        auto socket = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
        if (socket->bind(CMetaString(m_settings.ipv6 ? "::" : ""), slot.rtp_port, true, 0) != 0) {
            RTP_TRACE(4, "RTSP HUB: Can't bind to socket");
            m_quit = true;
            break;
        }
        RTP_TRACE(2, "RTSP HUB: bound to port %hu", slot.rtp_port);
        int const wanted = static_cast<int>(m_settings.receive_buffer);
        // The receive buffer size comes from the settings; the result is not checked.
        socket->setOptions(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<signed char const*>(&wanted), sizeof wanted);
        Input input{std::move(socket), &slot};
        if (CMetaSocket::isMulticastIP(slot.address)) {
            if (input.socket->joinMulticastGroup(slot.address, slot.network_interface.name) != 0) {
                RTP_TRACE(4, "RTSP HUB: Can't join to multicast group");
                m_quit = true;
                break;
            }
            input.joined = true;
            RTP_TRACE(2, "RTSP HUB: joined %s to %s", slot.address.charArray(),
                  slot.network_interface.address.charArray());
        }
        inputs.push_back(std::move(input));
    }
    // With no eligible slot the thread ends at once.
    if (!m_quit && inputs.empty()) {
        RTP_TRACE(2, "RTSP HUB: have no sockets for receive");
        m_quit = true;
    }
    // Sockets are listed in the same order as inputs, so the index reported by the wait selects
    // the matching Input.
    std::deque<CMetaSocket*> sockets;
    for (Input& input : inputs)
        sockets.push_back(input.socket.get());
    while (!m_quit) {
        unsigned int index = 0xFFFFFFFFu;
        int const waited = CMetaSocket::waitOnMultipleSocket(&sockets, kWaitMs, &index);
        // A result of 6, or an index outside inputs, goes back to waiting; any other nonzero
        // result ends the thread.
        if (waited == 6 || (waited == 0 && index >= inputs.size()))
            continue;
        if (waited != 0) {
            RTP_TRACE(4, "RTSP HUB: error on wait for socket");
            break;
        }
        Input& input = inputs[index];
        // A packet is taken only when the input has none in progress; failing to get one ends the
        // thread.
        if (!input.packet) {
            if (m_allocator->getFreePacket(&input.packet) != BV_OK || !input.packet) {
                input.packet = nullptr;
                RTP_TRACE(4, "RTSP HUB: can't get packet from the allocator");
                break;
            }
            input.packet->getPointer(&input.buffer);
            input.packet->getSize(&input.size);
            input.used = 0;
        }
        unsigned int got = 0;
        // Writes at buffer + used; the room check below guarantees kDatagramLimit bytes are free
        // there. On a receive error the partly filled packet is dropped undelivered.
        if (input.socket->receive(reinterpret_cast<char*>(input.buffer + input.used), kDatagramLimit, kWaitMs,
                                  &got) != 0) {
            RTP_TRACE(4, "RTSP HUB: error while receiving TS/UDP packet");
            input.drop();
            continue;
        }
        input.used += got;
        // Filling continues while another full datagram fits. For example, with size 8192 and
        // 1316-byte datagrams, four give 5264 used and 2928 free, so filling continues. Five give
        // 6580 used and 1612 free, so the packet is delivered.
        if (input.size - input.used >= kDatagramLimit)
            continue;
        input.packet->putFormatID(static_cast<int>(FID_TS_188));
        input.packet->putActualDataLength(input.used);
        // The owner receives the packet; drop() then releases the receiver's own reference.
        m_settings.owner->Deliver(static_cast<int>(input.slot->output_pin), input.packet);
        input.drop();
    }
    // On exit, packets still being filled are released undelivered and multicast groups are left.
    for (Input& input : inputs) {
        input.drop();
        if (input.joined)
            input.socket->leaveMulticastGroup(input.slot->address, input.slot->network_interface.name);
    }
    inputs.clear();
    RTP_TRACE(2, "RTSP HUB: stop udp receiver thread");
}
