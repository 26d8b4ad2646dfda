// The receive engine's life cycle, thread and sockets.

#include "RtpReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <vector>

#include "BaseComponentImpl.h"
#include "IBvParameter.h"
#include "IxParameter.h"
#include "MetaThread.h"
#include "MetaTime.h"
#include "RtpFormats.h"
#include "RtpSlotOutput.h"
#include "StreamPacketAllocator.h"
#include "bv/ITraceChannel.h"

namespace {

constexpr unsigned int kThreadPriority = 40;
// Each socket wait is bounded by this, so queues and statistics are serviced at least this often
// even without traffic.
constexpr unsigned int kWaitMs = 10;

IStreamPacketAllocator* makeAllocator(char const* name, unsigned int count, unsigned int size)
{
    // Reference counted: the engine holds the one reference it is made with.
    IStreamPacketAllocator* allocator = new CStreamPacketAllocator(name, 0, 0);
    // A count or size of 0 leaves the pool inactive.
    if (count && size)
        allocator->activate(count, size);
    return allocator;
}

void dropAllocator(IStreamPacketAllocator*& allocator, bool own)
{
    if (!allocator)
        return;
    // Only a pool made here is deactivated. A pool supplied from outside just loses this
    // reference.
    if (own)
        allocator->deactivate();
    allocator->Release();
    allocator = nullptr;
}

// What the depacketizer of a slot needs from its description.
MediaStreamSetup streamSetup(media_entity const& slot)
{
    MediaStreamSetup setup;
    setup.rtpFormat = slot.format_id;
    setup.clockRate = slot.clock_rate;
    setup.channels = slot.channels;
    setup.aacConfig = slot.aac_config;
    setup.latmCpresent = slot.latm_cpresent;
    // Each copy is cut to the fixed array's size, so a stored length above it takes no more than
    // the array holds.
    auto const bytes = [](std::uint8_t const* data, std::uint32_t length, std::size_t capacity) {
        return std::vector<std::uint8_t>(data, data + std::min<std::size_t>(length, capacity));
    };
    setup.latmConfig = bytes(slot.latm_config, slot.latm_config_length, sizeof slot.latm_config);
    setup.parameterSetsPending = slot.parameter_sets_pending != 0;
    setup.vps = bytes(slot.vps, slot.vps_length, sizeof slot.vps);
    setup.sps = bytes(slot.sps, slot.sps_length, sizeof slot.sps);
    setup.pps = bytes(slot.pps, slot.pps_length, sizeof slot.pps);
    return setup;
}

}  // namespace

std::uint64_t rtp_receiver::now()
{
    // The result is metaTick scaled down by 1000; the statistics deadline starts from it.
    return metaTick() / 1000;
}

void rtp_receiver::trace(unsigned char level, char const* format, ...)
{
    // This does nothing without a trace channel. Otherwise it forwards the variadic arguments with
    // this file and function as the origin.
    if (!m_settings.trace)
        return;
    va_list args;
    va_start(args, format);
    m_settings.trace->TraceV(0, level, 1, __LINE__, __FILE__, __func__, format, args);
    va_end(args);
}

rtp_receiver::rtp_receiver(rtp_receiver_settings const& settings)
    : m_settings(settings), m_session(*settings.session)
{
    m_thread = std::make_unique<CMetaThread>(&rtp_receiver::threadRoutine, "rtp receiver thread",
                                             kThreadPriority, settings.trace);
    m_audioAllocator = makeAllocator("Audio allocator", settings.audio_count, settings.audio_size);
    m_videoAllocator = makeAllocator("Video allocator", settings.video_count, settings.video_size);
    if (settings.external_ts_allocator) {
        m_tsAllocator = settings.external_ts_allocator;
        m_tsAllocator->AddRef();
        m_externalTs = true;
    } else {
        m_tsAllocator = makeAllocator("TS allocator", settings.ts_count, settings.ts_size);
    }

    IBaseComponentImpl* owner = settings.owner;
    IxParameter* required = nullptr;
    // A required latency below 100 ms is raised to 100 and written back, so the parameter shows
    // the value in use. Without the parameter, m_requiredLatency keeps its default.
    if (owner && owner->get_Parameter(CMetaString("Required latency, ms"), &required) == BV_OK && required) {
        int value = 0;
        required->get_Value(&value);
        if (value < 100) {
            value = 100;
            required->put_Value(value);
        }
        m_requiredLatency = static_cast<std::uint32_t>(value);
    }
    IxParameter* actual = nullptr;
    if (owner && owner->get_Parameter(CMetaString("Actual latency, ms"), &actual) == BV_OK && actual)
        actual->QueryInterface(BVIID_IBvParameterInt64, reinterpret_cast<void**>(&m_actualLatency));
    if (owner)
        owner->get_Parameter(CMetaString("FEC is coming"), &m_fecIsComing);
    if (settings.trace)
        m_hasCounter = settings.trace->CreateCounter("RTP Receiver/Latency", 0, 5000, 3000, true,
                                                     &m_latencyCounter);
    m_nextStatistics = now();

    // With payload_replace every output goes to pin 256 instead of the slot's own pin.
    int const pin = settings.payload_replace ? 256 : -1;
    for (unsigned int i = 0; i < m_session.slot_count && i < kMediaSessionSlots; ++i) {
        media_entity& slot = m_session.slots[i];
        IStreamPacketAllocator* allocator = m_tsAllocator;
        // Video and audio formats draw from their own pools; every other format uses the TS pool.
        switch (rtpOutputPool(slot.format_id)) {
        case RtpOutputPool::Video: allocator = m_videoAllocator; break;
        case RtpOutputPool::Audio: allocator = m_audioAllocator; break;
        case RtpOutputPool::Ts: break;
        }
        m_outputs[i] = std::make_unique<RtpSlotOutput>(owner, allocator, settings.trace, slot.name,
                                                       pin >= 0 ? pin : static_cast<int>(slot.output_pin),
                                                       streamSetup(slot));
    }
}

rtp_receiver::~rtp_receiver()
{
    // The thread is joined first, so the loop no longer touches outputs or pools. Outputs are then
    // reset before the allocators they were given are dropped.
    stop();
    m_thread.reset();
    for (auto& output : m_outputs)
        output.reset();
    dropAllocator(m_audioAllocator, true);
    dropAllocator(m_videoAllocator, true);
    // An external TS allocator is only released, never deactivated.
    dropAllocator(m_tsAllocator, !m_externalTs);
    if (m_actualLatency)
        m_actualLatency->Release();
}

void rtp_receiver::start()
{
    // Calling this twice has no further effect. It also clears the quit flag left by an earlier
    // stop, so the thread can run again.
    if (m_started)
        return;
    m_started = true;
    m_quit = false;
    m_averageLatency = 0;
    // The FEC flag goes back to 0 on every start.
    if (m_fecIsComing)
        m_fecIsComing->put_Value(0);
    m_thread->begin(this);
}

void rtp_receiver::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_quit = true;
    // This blocks until the thread routine returns, which is after drainSlots and closeSockets.
    m_thread->wait(0xFFFFFFFE);
}

unsigned int rtp_receiver::threadRoutine(void* self)
{
    // Entry point for CMetaThread; self is the receiver passed to begin().
    static_cast<rtp_receiver*>(self)->receiver();
    return 0;
}

void rtp_receiver::receiver()
{
    // Takes no lock: everything it touches belongs to this thread until
    // stop() has joined it.
    setupSockets();
    // This is a snapshot of the registered sockets; setup is finished before it is taken. A failed
    // setup has set m_quit, so the loop below does not run and only cleanup follows.
    std::deque<CMetaSocket*> sockets;
    for (Registered const& r : m_sockets)
        sockets.push_back(r.socket.get());
    std::deque<CMetaSocket*> ready;
    while (!m_quit) {
        ready.clear();
        int const result = CMetaSocket::waitOnMultipleSockets(&sockets, kWaitMs, &ready);
        // Queues are serviced after every wait, timed out or not, so packets that come due leave
        // without new traffic.
        handleRTPQueues(static_cast<unsigned int>(ready.size()));
        update_statistics();
        // On result 6 no socket is read this round; only queues and statistics were serviced.
        if (result == 6)
            continue;
        if (result == 1) {
            trace(4, "RTSP HUB: error on wait for socket");
            break;
        }
        handleReadySockets(ready);
    }
    // Queued packets are delivered before the sockets close.
    drainSlots();
    closeSockets();
    trace(2, "RTSP HUB: stop rtp receiver thread");
}

void rtp_receiver::drainSlots()
{
    for (unsigned int i = 0; i < m_session.slot_count && i < kMediaSessionSlots; ++i) {
        media_entity& slot = m_session.slots[i];
        if (slot.back_channel)
            continue;
        // FEC slots only have their queue cleared; nothing in them is delivered.
        if (slot.is_fec) {
            slot.fec_queue::clear();
            continue;
        }
        std::vector<rtp_queue_item> items;
        slot.take_all(items);
        // Everything still queued, due or not, is handed over in sequence order, then the output
        // is flushed.
        handleReadyPackets(i, items, true);
        m_outputs[i]->flush();
    }
}

bool rtp_receiver::setupSockets()
{
    bool exchangeDone = false;
    for (unsigned int i = 0; i < m_session.slot_count && i < kMediaSessionSlots && !m_quit; ++i) {
        media_entity& slot = m_session.slots[i];
        // Every slot gets the traces, back-channel slots included; only receiving slots get the
        // latency and sockets.
        slot.setQueueTrace(m_settings.trace);
        slot.setFecTrace(m_settings.trace);
        if (slot.back_channel)
            continue;
        trace(2, "RTSP HUB: configure %s", slot.name);
        slot.setLatency(m_requiredLatency);
        // With exchange_port 0, media arrives on the slot's own UDP ports; otherwise it arrives
        // over the TCP exchange connection.
        if (slot.exchange_port == 0) {
            auto rtp = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
            if (!InitSocket(*rtp, slot.address, slot.rtp_port, slot.network_interface)) {
                // Any failure sets m_quit and ends the scan, which also keeps the receive loop
                // from starting.
                m_quit = true;
                break;
            }
            m_sockets.push_back({std::move(rtp), KIND_RTP, i});
            if (slot.rtcp_port != 0) {
                auto rtcp = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
                if (!InitSocket(*rtcp, slot.address, slot.rtcp_port, slot.network_interface)) {
                    m_quit = true;
                    break;
                }
                m_sockets.push_back({std::move(rtcp), KIND_RTCP, i});
                // A single NACK socket serves every slot. It is made with the first slot that has
                // an RTCP port and bound to port 0, so the system picks the port.
                if (!m_nackSocketReady) {
                    _NetworkInterface any;
                    if (!InitSocket(m_nackSocket, CMetaString(""), 0, any)) {
                        m_quit = true;
                        break;
                    }
                    m_nackSocketReady = true;
                }
            }
        } else if (!exchangeDone) {
            // Only the first slot with an exchange port connects; later such slots add no socket.
            exchangeDone = true;
            auto exchange = std::make_unique<CMetaSocket>(CMetaSocket::TCP);
            char const* address = slot.address.charArray();
            if (exchange->connect(slot.address, slot.exchange_port, slot.scope_id, 0) != 0) {
                trace(4, "RTSP HUB: %s: can't connect to exchange socket %s:%d", slot.name, address,
                      slot.exchange_port);
                m_quit = true;
                break;
            }
            trace(2, "RTSP HUB: %s: connected to exchange socket %s:%d", slot.name, address,
                  slot.exchange_port);
            m_sockets.push_back({std::move(exchange), KIND_EXCHANGE, i});
        }
    }
    // Having no socket at all is also a reason to quit.
    if (!m_quit && m_sockets.empty()) {
        trace(2, "RTSP HUB: have no sockets for receive");
        m_quit = true;
    }
    return !m_quit;
}

bool rtp_receiver::InitSocket(CMetaSocket& socket, CMetaString const& address, unsigned short port,
                              _NetworkInterface const& networkInterface)
{
    // An empty address never counts as multicast.
    bool const multicast = !address.isEmpty() && CMetaSocket::isMulticastIP(address);
    char const* interfaceAddress = networkInterface.address.charArray();
    // IPv4 multicast only: the multicast interface is set to the configured address, or INADDR_ANY
    // when none is given. Failure is only traced.
    if (multicast && !m_settings.ipv6) {
        in_addr local{};
        local.s_addr = htonl(INADDR_ANY);
        if (!networkInterface.address.isEmpty())
            inet_pton(AF_INET, interfaceAddress, &local);
        if (socket.setOptions(IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<signed char const*>(&local),
                              sizeof local) == 0)
            trace(2, "RTSP HUB: set multicast interface %s", interfaceAddress);
        else
            trace(3, "RTSP HUB: unable to set multicast interface %s", interfaceAddress);
    }
    CMetaString const bindAddress(m_settings.ipv6 ? "::" : "");
    // Under IPv6 the port is bound on the unspecified address ::; the group, if any, is joined
    // afterwards.
    if (socket.bind(bindAddress, port, true, 0) != 0) {
        trace(4, "RTSP HUB: unable to bind receiver to :%hu", port);
        return false;
    }
    trace(2, "RTSP HUB: bound receiver to :%hu", port);
    // The receive buffer is sized before the group is joined.
    set_SO_RCVBUF_value(socket);
    if (multicast) {
        // Without an interface name the group is joined on "any"; closeSockets leaves it with the
        // same name.
        CMetaString const name = !networkInterface.name.isEmpty() ? networkInterface.name : CMetaString("any");
        if (socket.joinMulticastGroup(address, name) != 0) {
            trace(4, "RTSP HUB: can't join to multicast group %s at %s", address.charArray(), interfaceAddress);
            return false;
        }
        trace(2, "RTSP HUB: joined %s at %s", address.charArray(), interfaceAddress);
    }
    return true;
}

void rtp_receiver::set_SO_RCVBUF_value(CMetaSocket& socket)
{
    // The system may grant a size other than the one asked (Linux, for one, reports double the
    // value set). So the value is read back, and a difference is only traced.
    int requested = static_cast<int>(m_settings.receive_buffer);
    if (socket.setOptions(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<signed char const*>(&requested),
                          sizeof requested) != 0)
        trace(3, "RTSP HUB: Couldn't set SO_RCVBUF value to %d", requested);
    int actual = 0;
    int length = sizeof actual;
    if (socket.getOptions(SOL_SOCKET, SO_RCVBUF, reinterpret_cast<signed char*>(&actual), &length) != 0) {
        trace(3, "RTSP HUB: Couldn't check SO_RCVBUF value");
        return;
    }
    if (actual == requested)
        trace(2, "RTSP HUB: set SO_RCVBUF value to %d", actual);
    else
        trace(3, "RTSP HUB: SO_RCVBUF value is %d instead requested %d", actual, requested);
}

void rtp_receiver::closeSockets()
{
    for (Registered& r : m_sockets) {
        media_entity const& slot = m_session.slots[r.slot];
        // Exchange sockets never joined a group. UDP sockets of a multicast slot leave it, using
        // the interface name that was used to join.
        if (r.kind != KIND_EXCHANGE && !slot.address.isEmpty() && CMetaSocket::isMulticastIP(slot.address))
            r.socket->leaveMulticastGroup(slot.address, !slot.network_interface.name.isEmpty()
                                                            ? slot.network_interface.name
                                                            : CMetaString("any"));
        r.socket->close();
    }
    // Clearing the list destroys the sockets, since each is owned by its entry.
    m_sockets.clear();
}
