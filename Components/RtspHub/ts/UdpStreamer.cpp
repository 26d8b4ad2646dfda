/*
 * Sends each media packet whole as one UDP datagram to every connected destination. add_connection
 * reuses an existing connection with the same end and ports by counting references, and
 * del_connection removes one reference and erases the connection at zero. perform_packet sends
 * only between resume() and pause(). A single mutex guards the list, the reference counts and the
 * sending flag, so the calls may come from different threads.
 */
#include "UdpStreamer.h"

#include <arpa/inet.h>
#include <netinet/in.h>


#include "MediaSession.h"
#include "MetaSocket.h"
#include "RtpStreamer.h"
#include "RtspTrace.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"

udp_streamer::udp_streamer(ITraceChannel* trace) : m_trace(trace) {}

udp_streamer::~udp_streamer() = default;

streamer_connection* udp_streamer::add_connection(connection_parameters const& destination)
{
    // Only media destinations are accepted; any other kind gets null.
    if (destination.kind != connection_parameters::KIND_MEDIA) {
        RTSP_TRACE(m_trace, 3, "RTSP HUB: UDP: FEC not supported");
        return nullptr;
    }
    CMetaAutoMutex hold(&m_mutex);
    for (auto& c : m_connections) {
        connection_parameters const& p = c->asked;
        // The end matches on the exchange socket when the destination has one, otherwise on the
        // address; both ports must match as well. A match adds a reference and returns the same
        // object.
        bool const sameEnd = destination.exchange_socket ? p.exchange_socket == destination.exchange_socket
                                                         : p.address == destination.address;
        if (sameEnd && p.rtp_port == destination.rtp_port && p.rtcp_port == destination.rtcp_port) {
            ++c->references;
            RTSP_TRACE(m_trace, 2, "RTSP HUB: UDP: increased ref_counter = %u", c->references);
            return c.get();
        }
    }
    auto c = std::make_unique<streamer_connection>();
    // asked keeps the request for later matching.
    c->asked = c->params = destination;
    c->rtp = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
    if (CMetaSocket::isMulticastIP(destination.address)) {
        c->multicast = true;
        char const* const nic = destination.network_interface.address.charArray();
        in_addr address{};
        // The interface address is parsed as IPv4 and stays zero-initialised when the text does
        // not parse. A failure to set the interface or the TTL is only traced, and the connection
        // still proceeds.
        inet_pton(AF_INET, nic ? nic : "", &address);
        if (c->rtp->setOptions(IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<signed char const*>(&address),
                               sizeof address) == 0)
            RTSP_TRACE(m_trace, 2, "RTSP HUB: UDP: multicast ip = %s", nic ? nic : "");
        else
            RTSP_TRACE(m_trace, 3, "RTSP HUB: UDP: unable to set multicast interface");
        unsigned char const ttl = destination.ttl;
        // The TTL is passed as a single byte.
        if (c->rtp->setOptions(IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<signed char const*>(&ttl), 1) == 0)
            RTSP_TRACE(m_trace, 2, "RTSP HUB: UDP: TTL = %hhu", ttl);
        else
            RTSP_TRACE(m_trace, 3, "RTSP HUB: UDP: unable to set TTL to %hhu", ttl);
    }
    char const* const host = destination.address.charArray() ? destination.address.charArray() : "";
    // On connect failure the new connection is destroyed rather than listed, and null is returned.
    if (c->rtp->connect(destination.address, destination.rtp_port, destination.scope_id, 0) != 0) {
        RTSP_TRACE(m_trace, 4, "RTSP HUB: UDP: unable to connect to %s:%hu", host, destination.rtp_port);
        return nullptr;
    }
    RTSP_TRACE(m_trace, 2, "RTSP HUB: UDP: connected to %s:%hu", host, destination.rtp_port);
    m_connections.push_back(std::move(c));
    return m_connections.back().get();
}

void udp_streamer::del_connection(streamer_connection* connection)
{
    CMetaAutoMutex hold(&m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != connection)
            continue;
        // Erasing destroys the connection and its socket; a pointer not in the list is ignored.
        if (--connection->references == 0)
            m_connections.erase(it);
        else
            RTSP_TRACE(m_trace, 2, "RTSP HUB: UDP: decreased ref_counter = %u", connection->references);
        return;
    }
}

int udp_streamer::perform_packet(IStreamPacket* packet)
{
    CMetaAutoMutex hold(&m_mutex);
    // Returns 0 when paused, when there are no destinations, or when the packet or its data is
    // null. It returns 1 once every connection has been tried, even if sends failed.
    if (!m_sending || m_connections.empty() || !packet)
        return 0;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    if (!data)
        return 0;
    for (auto& c : m_connections) {
        unsigned int sent = 0;
        int const result = c->rtp->send(reinterpret_cast<char const*>(data), length, &sent, 0);
        // Only successful sends are counted; a failure is traced and the remaining destinations
        // are still served.
        if (result == 0) {
            ++c->packets;
            c->octets += length;
        } else {
            RTSP_TRACE(m_trace, 3, "RTSP HUB: error in send(): socket = %d, res = %u, size = %u, sent = %u",
                       c->rtp->getSocketFd(), static_cast<unsigned int>(result), length, sent);
        }
    }
    return 1;
}

void udp_streamer::resume()
{
    CMetaAutoMutex hold(&m_mutex);
    // m_sending starts false, so nothing goes out until the first resume().
    m_sending = true;
}

void udp_streamer::pause()
{
    CMetaAutoMutex hold(&m_mutex);
    m_sending = false;
}
