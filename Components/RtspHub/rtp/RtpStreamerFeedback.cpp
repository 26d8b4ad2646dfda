// The feedback side of the RTP send engine: RTCP NACKs read every 10 ms and
// answered from the retransmission cache.

#include <cstring>
#include <utility>

#include "MetaThread.h"
#include "MetaTime.h"
#include "RtpParser.h"
#include "RtpStreamer.h"

namespace {

// Sleep between passes, taken outside the lock.
constexpr unsigned int kPassMs = 10;
// Timeout for each resend.
constexpr unsigned int kSendTimeoutMs = 10;

// Pairs a socket with the destination whose NACKs it reads; it owns neither.
struct FeedbackSocket {
    CMetaSocket* socket;
    streamer_connection* connection;
};

}  // namespace

unsigned int rtp_streamer::feedbackRoutine(void* self)
{
    static_cast<rtp_streamer*>(self)->feedback();
    return 0;
}

// Runs on the feedback thread under the read lock. It drops the old receivers and replaces the
// resend socket. Only multicast UDP destinations with an RTCP port get a receiver here: bound to
// that port, joined to the group and tagged with its destination. The first such destination
// prepares the resend socket; a failed bind or join skips one destination.
void rtp_streamer::rebuildFeedback(std::vector<std::unique_ptr<CMetaSocket>>& own)
{
    own.clear();
    // Resends leave from the thread's own socket: to a group it needs the
    // interface and TTL the stream goes out with, else only the local
    // network would see them.
    m_feedbackSocket = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
    bool prepared = false;
    for (auto& c : m_connections) {
        connection_parameters const& p = c->params;
        if (p.exchange_socket || !p.rtcp_port)
            continue;
        if (!c->multicast)
            continue;  // its own RTCP socket is read
        if (!prepared) {
            unsigned short port = p.rtp_port;
            prepared = InitSocket(*m_feedbackSocket, port, p, p.rtp_port);
        }
        auto socket = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
        bool const v6 = p.address.charArray() && std::strchr(p.address.charArray(), ':');
        if (socket->bind(CMetaString(v6 ? "::" : ""), p.rtcp_port, true, p.scope_id) != 0) {
            trace(3, "RTSP HUB: unable to bind RTCP feedback receiver to :%hu, scope %d", p.rtcp_port,
                  int(p.scope_id));
            continue;
        }
        trace(2, "RTSP HUB: bound RTCP feedback receiver to :%hu", p.rtcp_port);
        if (socket->joinMulticastGroup(p.address, p.network_interface.name) != 0) {
            trace(3, "RTSP HUB: unable to join to multicast group %s at %s", p.address.charArray(),
                  p.network_interface.name.charArray());
            continue;
        }
        trace(2, "RTSP HUB: joined %s at %s", p.address.charArray(), p.network_interface.name.charArray());
        socket->setUserData(c.get());
        own.push_back(std::move(socket));
    }
}

// Each add or delete sets m_changed under the write lock, so the next pass rebuilds before reading
// and never reads for an erased destination. Unicast UDP destinations are read on their own RTCP
// sockets. The sleep is outside the lock so writers can get in.
void rtp_streamer::feedback()
{
    std::vector<std::unique_ptr<CMetaSocket>> own;
    std::vector<FeedbackSocket> sockets;
    while (!m_quit) {
        {
            CMetaAutoLockRead hold(&m_lock);
            if (m_changed.exchange(false)) {
                rebuildFeedback(own);
                sockets.clear();
                for (auto& s : own)
                    sockets.push_back({s.get(), static_cast<streamer_connection*>(s->getUserData())});
                for (auto& c : m_connections) {
                    if (!c->params.exchange_socket && c->params.rtcp_port && !c->multicast && c->rtcp)
                        sockets.push_back({c->rtcp.get(), c.get()});
                }
            }
            for (FeedbackSocket const& s : sockets)
                readFeedback(*s.socket, *s.connection);
        }
        metaSleep(kPassMs);
    }
}

// Drains the socket until result 6, which ends quietly, or another error, which ends with a trace.
// Reports without NACKs are skipped.
void rtp_streamer::readFeedback(CMetaSocket& socket, streamer_connection& connection)
{
    rtp_packet_buffer buffer;
    for (;;) {
        unsigned int received = 0;
        CMetaString from;
        unsigned short port = 0;
        unsigned int scope = 0;
        int const result = socket.receiveFrom(reinterpret_cast<char*>(buffer.data), sizeof buffer.data, 0, &received,
                                              from, &port, &scope);
        if (result == 6)
            return;
        if (result != 0) {
            trace(3, "RTSP HUB: sock->receive() returns %d (not BVSUCCESS or BVTIMEOUT) while receiving RTCP "
                     "feedback packet",
                  result);
            return;
        }
        rtcp_report report;
        rtcp_parse(buffer.data, received, report);
        if (report.nackCount == 0)
            continue;
        // On a unicast destination only its receiver may ask for resends.
        if (!rtp_nack_source_accepted(connection.params.address.charArray(), connection.multicast,
                                      from.charArray())) {
            trace(3, "RTSP HUB: RTCP NACK from %s ignored, the destination is %s", from.charArray(),
                  connection.params.address.charArray());
            continue;
        }
        // Each NACK resends pid, then pid + 1 + bit for each set BLP bit. Example: pid 100 and BLP
        // 0x0005 resend 100, 101 and 103. The 16-bit sum wraps, so pid 65535 with bit 0 resends 0.
        for (unsigned int i = 0; i < report.nackCount; ++i) {
            rtp_nack_entry const& nack = report.nacks[i];
            char blp[17];
            for (int bit = 0; bit < 16; ++bit)
                blp[bit] = (nack.blp >> (15 - bit)) & 1 ? '1' : '0';
            blp[16] = 0;
            trace(2, "RTSP HUB: got RTCP NACK, PID = %d, BLP = %s", int(nack.pid), blp);
            resend(connection, nack.pid);
            for (int bit = 0; bit < 16; ++bit) {
                if (nack.blp & (1u << bit))
                    resend(connection, static_cast<std::uint16_t>(nack.pid + 1 + bit));
            }
        }
    }
}

// A cache miss, or a slot holding another sequence number, is only traced. A found packet must
// pass the resend limiter, then goes by UDP from the feedback socket to the destination's RTP
// port.
void rtp_streamer::resend(streamer_connection& connection, std::uint16_t sequence)
{
    rtp_packet_buffer packet;
    std::uint16_t held = 0;
    std::uint16_t head = 0;
    std::uint16_t tail = 0;
    switch (m_cache.get(sequence, packet, &held, &head, &tail)) {
    case CRTPCache::Lookup::Missing:
        trace(3, "RTSP HUB: RTPCache.GetPacket(%d, ...) returns NULL, nHeadSN %d, nTailSN %d", int(sequence),
              int(head), int(tail));
        return;
    case CRTPCache::Lookup::OtherNumber:
        trace(3, "RTSP HUB: RTPCache.GetPacket(%d, ...) returns packet %d", int(sequence), int(held));
        return;
    case CRTPCache::Lookup::Found: break;
    }
    if (!m_resends.allow(metaTick() / 1000)) {
        trace(3, "RTSP HUB: resend of RTP packet %d refused, too many resends this second", int(sequence));
        return;
    }
    trace(2, "RTSP HUB: retranslated RTP packet %d", int(sequence));
    unsigned int sent = 0;
    int const result = m_feedbackSocket->send(reinterpret_cast<char const*>(packet.data), packet.length,
                                              connection.params.address, connection.params.rtp_port,
                                              kSendTimeoutMs, &sent);
    if (result != 0)
        trace(3, "RTSP HUB: error in send(): res = %u, size = %u, sent = %u", unsigned(result), packet.length, sent);
}
