/*
 * Sends one input's media as RTP to a list of destinations, each either a UDP socket pair or an
 * interleaved RTSP connection. add_connection and del_connection change that list under the write
 * lock, reusing an equal, unbroken destination by reference count. perform_packet runs under the
 * read lock plus m_send and picks a packetizer by format ID. The packetizers call back into
 * sendRtp, which updates the media clock anchor, fans the packet out, caches it for UDP resends
 * and feeds FEC; FEC output returns through sendFec. After each sent media packet, any due sender
 * reports go out, and the feedback thread started in the constructor reads the same list under the
 * read lock.
 */
#include "RtpStreamer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstring>

#include "MetaMutex.h"
#include "MetaRandom.h"
#include "MetaThread.h"
#include "MetaTime.h"
#include "RtpFormats.h"
#include "RtpMediaPayloaders.h"
#include "RtpParser.h"
#include "RtspExchange.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"

namespace {

// Passed to the feedback thread as its priority.
constexpr unsigned int kFeedbackPriority = 20;
// Timeout for each UDP send, the same value the feedback file uses for resends.
constexpr unsigned int kSendTimeoutMs = 10;
// The only two format block lengths performAudio accepts; only the 100-byte block is read for word
// 7, the AAC kind.
constexpr unsigned int kAudioBlockSize = 100;
constexpr unsigned int kAudioInfoSize = 28;

// Used for next_rtcp, which counts microseconds against kReportInterval.
std::uint64_t monotonicMicros() { return metaTick() / 1000; }

// Reads the index-th 32-bit word in host order; memcpy avoids an unaligned load. For example,
// index 3 reads bytes 12 to 15.
std::uint32_t word(unsigned char const* block, int index)
{
    std::uint32_t v;
    std::memcpy(&v, block + 4 * index, 4);
    return v;  // little-endian words, as the framework stores them
}

// Any colon marks an IPv6 literal; a null text gives false.
bool ipv6Text(CMetaString const& address) { return address.charArray() && std::strchr(address.charArray(), ':'); }

}  // namespace

// SSRC, first sequence number, RTP time offset and both FEC sequence starts are random. The thread
// is begun last in the body, so every member it reads already exists.
rtp_streamer::rtp_streamer(ITraceChannel* trace)
    : m_trace(trace), m_writer(metaRandom32(), metaRandom16()), m_offset(metaRandom32()),
      m_fecSequence{metaRandom16(), metaRandom16()}
{
    m_thread = std::make_unique<CMetaThread>(&rtp_streamer::feedbackRoutine, "rtp streamer feedback thread",
                                             kFeedbackPriority, trace);
    m_thread->begin(this);
}

// m_quit is set first so the feedback loop, which checks it on each pass, can end; the thread
// object goes before the members its loop reads.
rtp_streamer::~rtp_streamer()
{
    m_quit = true;
    m_thread.reset();
}

void rtp_streamer::trace(unsigned char level, char const* format, ...)
{
    if (!m_trace)
        return;
    va_list args;
    va_start(args, format);
    m_trace->TraceV(0, level, 1, __LINE__, __FILE__, __func__, format, args);
    va_end(args);
}

// The write lock keeps senders out while the writer and FEC generator change. Any earlier FEC
// generator is dropped, and a new one restarts from the constructor's random sequence numbers.
void rtp_streamer::configure(unsigned int packetSize, rtp_fec_settings const& fec, bool ntp64)
{
    CMetaAutoLockWrite hold(&m_lock);
    m_fec.reset();
    if (fec.on) {
        m_fec = std::make_unique<FecGenerator>(fec.columns, fec.rows, m_fecSequence[0], m_fecSequence[1]);
        // Leaves room for the FEC header, so 1400 becomes 1400 minus kFecHeaderSize; a size not
        // above the header gives 0.
        packetSize = packetSize > kFecHeaderSize ? packetSize - static_cast<unsigned int>(kFecHeaderSize) : 0;
    }
    m_writer.setLimit(packetSize);
    m_writer.setNtp64(ntp64);
}

// For a multicast group, this only sets the outgoing interface and TTL and binds nothing. Failures
// there are only traced, it still returns true, and it reports the destination port as the local
// one. For unicast, it binds one above the given local port, or lets the system choose when that
// is 0, then reads back the bound port and local host.
bool rtp_streamer::InitSocket(CMetaSocket& socket, unsigned short& localPort, connection_parameters const& to,
                              unsigned short destinationPort)
{
    if (CMetaSocket::isMulticastIP(to.address)) {
        in_addr group{};
        inet_pton(AF_INET, to.network_interface.address.charArray() ? to.network_interface.address.charArray() : "",
                  &group);
        if (socket.setOptions(IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<signed char const*>(&group),
                              sizeof group) == 0)
            trace(2, "RTSP HUB: set multicast interface %s", to.network_interface.address.charArray());
        else
            trace(3, "RTSP HUB: unable to set multicast interface %s", to.network_interface.address.charArray());
        unsigned char const ttl = to.ttl;
        if (socket.setOptions(IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<signed char const*>(&ttl), 1) == 0)
            trace(2, "RTSP HUB: set TTL %hhu", ttl);
        else
            trace(3, "RTSP HUB: unable to set TTL %hhu", ttl);
        localPort = destinationPort;
        return true;
    }
    // Example: localPort 5000 binds 5001, and localPort 0 binds 0, so the system chooses.
    unsigned short const port = localPort ? static_cast<unsigned short>(localPort + 1) : 0;
    if (socket.bind(CMetaString(ipv6Text(to.address) ? "::" : ""), port, true, to.scope_id) != 0) {
        trace(4, "RTSP HUB: unable to bind RTP streamer to :%hu, scope %d", port, int(to.scope_id));
        return false;
    }
    CMetaString host;
    unsigned short bound = 0;
    unsigned int scope = 0;
    socket.getLocalInfo(host, &bound, &scope);
    // The local host becomes the CNAME in sender reports.
    m_cname = host;
    localPort = bound;
    trace(2, "RTSP HUB: bound RTP streamer to :%hu, scope %d", bound, int(to.scope_id));
    return true;
}

// A failed RTP bind ends at once. With no destination RTCP port, only the RTP socket is made. Each
// retry replaces both sockets, and retries happen only when the system chose the RTP port
// (other_rtp_port 0), up to kPairAttempts.
bool rtp_streamer::bindPair(streamer_connection& c, connection_parameters const& destination)
{
    // RTCP goes from the port above RTP's. When the system chose the RTP
    // port, the one above may be another program's: then another pair.
    constexpr int kPairAttempts = 8;
    for (int attempt = 1;; ++attempt) {
        c.rtp = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
        unsigned short local = destination.other_rtp_port;
        if (!InitSocket(*c.rtp, local, destination, destination.rtp_port))
            return false;
        c.params.other_rtp_port = local;
        if (destination.rtcp_port == 0)
            return true;
        c.rtcp = std::make_unique<CMetaSocket>(CMetaSocket::UDP);
        // RTCP binds one above the RTP port just bound: RTP on 5001 puts RTCP on 5002.
        unsigned short rtcpLocal = local;
        if (InitSocket(*c.rtcp, rtcpLocal, destination, destination.rtcp_port)) {
            c.params.other_rtcp_port = rtcpLocal;
            return true;
        }
        if (destination.other_rtp_port || attempt == kPairAttempts)
            return false;
    }
}

streamer_connection* rtp_streamer::add_connection(connection_parameters const& destination)
{
    trace(2, "RTSP HUB: configure RTP streamer for %s:%hu", destination.address.charArray(), destination.rtp_port);
    CMetaAutoLockWrite hold(&m_lock);
    // Set even on reuse or a failed bind, so the feedback thread rebuilds its socket list on its
    // next pass.
    m_changed = true;
    for (auto& c : m_connections) {
        connection_parameters const& p = c->asked;
        // Interleaved destinations match by RTSP socket, UDP ones by address; a broken one is
        // never reused.
        bool const sameEnd = destination.exchange_socket ? p.exchange_socket == destination.exchange_socket
                                                         : p.address == destination.address;
        if (sameEnd && !c->broken && p.rtp_port == destination.rtp_port && p.rtcp_port == destination.rtcp_port &&
            p.other_rtp_port == destination.other_rtp_port && p.other_rtcp_port == destination.other_rtcp_port &&
            p.kind == destination.kind) {
            ++c->references;
            trace(2, "RTSP HUB: RTP: increased ref_counter = %u", c->references);
            return c.get();
        }
    }
    auto c = std::make_unique<streamer_connection>();
    c->asked = destination;
    c->params = destination;
    // Set to now, so the first sender report goes out with the first sent media packet.
    c->next_rtcp = monotonicMicros();
    c->multicast = CMetaSocket::isMulticastIP(destination.address) != 0;
    // Interleaved destinations bind no sockets; only the CNAME is taken from the RTSP connection's
    // local address.
    if (destination.exchange_socket) {
        CMetaString host;
        unsigned short port = 0;
        unsigned int scope = 0;
        destination.exchange_socket->getLocalInfo(host, &port, &scope);
        m_cname = host;
    } else if (!bindPair(*c, destination)) {
        return nullptr;
    }
    m_connections.push_back(std::move(c));
    return m_connections.back().get();
}

// The entry, and with it its sockets, is erased only when the last reference goes. A pointer not
// in the list is ignored.
void rtp_streamer::del_connection(streamer_connection* connection)
{
    CMetaAutoLockWrite hold(&m_lock);
    m_changed = true;
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != connection)
            continue;
        if (--connection->references == 0)
            m_connections.erase(it);
        else
            trace(2, "RTSP HUB: RTP: decreased ref_counter = %u", connection->references);
        return;
    }
}

int rtp_streamer::get_rtp_info(std::uint16_t* sequence, std::uint32_t* rtpTime)
{
    CMetaAutoLockRead hold(&m_lock);
    // m_send makes the sequence and RTP time come from the same moment between packets. The result
    // is always 1.
    std::lock_guard<std::mutex> sending(m_send);
    if (sequence)
        *sequence = m_writer.nextSequence();
    if (rtpTime)
        *rtpTime = m_rtpTime;
    return 1;
}

void rtp_streamer::resume()
{
    // Packets cached before a pause are not answered after it.
    m_cache.clear();
    m_sending = true;
}

void rtp_streamer::pause() { m_sending = false; }

// Returns 0 when not sending, with no destinations or a null packet. A packet without children is
// sent as its own last packet, so it carries the marker. Results of the children are ORed.
int rtp_streamer::perform_packet(IStreamPacket* packet)
{
    CMetaAutoLockRead hold(&m_lock);
    if (!packet || !m_sending || m_connections.empty())
        return 0;
    std::lock_guard<std::mutex> sending(m_send);
    IStreamPacket* child = nullptr;
    if (packet->getFirstChild(&child) != BV_OK || !child)
        return perform_single_packet(packet, nullptr, packet);

    int format = 0;
    packet->getFormatID(&format);
    // H.264 and HEVC parents look for their low-latency child format. Any other parent uses -1, so
    // no child is marked last.
    int const childFormat = format == FID_H264 ? int(FID_H264_ULL) : format == FID_HEVC ? int(FID_HEVC_ULL) : -1;
    // The last child of the unit format carries the marker: walk once to find it.
    IStreamPacket* last = nullptr;
    // Each child handed out by getFirstChild/getNextChild is released once. This walk releases all
    // but the first, which the second walk reuses, and it holds one extra reference on the latest
    // matching child.
    for (IStreamPacket* c = child; c;) {
        int f = 0;
        c->getFormatID(&f);
        if (f == childFormat) {
            if (last)
                last->Release();
            last = c;
            last->AddRef();
        }
        IStreamPacket* next = nullptr;
        packet->getNextChild(c, &next);
        if (c != child)
            c->Release();
        c = next;
    }
    int sent = 0;
    for (IStreamPacket* c = child; c;) {
        sent |= perform_single_packet(c, packet, last);
        IStreamPacket* next = nullptr;
        packet->getNextChild(c, &next);
        c->Release();
        c = next;
    }
    if (last)
        last->Release();
    return sent;
}

// Packets lacking data, size or clock rate are skipped with a trace. Only a child matching the
// low-latency format counts as H.264 or HEVC, and a standalone packet always carries the marker.
int rtp_streamer::perform_single_packet(IStreamPacket* packet, IStreamPacket* parent, IStreamPacket* last)
{
    unsigned char* data = nullptr;
    unsigned int size = 0;
    long long rate = 0;
    long long pts = 0;
    int format = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&size);
    packet->getClockRate(&rate);
    packet->getPTS(&pts);
    packet->getFormatID(&format);
    if (!data || !size || !rate) {
        trace(3, "RTSP HUB: Skipped media packet, packet.data = %p, packet.size = %d, packet.time_base = %lli",
              static_cast<void*>(data), int(size), rate);
        return 0;
    }
    int sent = 0;
    // Computed for the 90 kHz video clock with the random offset and used only by the video
    // branches.
    std::uint32_t const video = rtp_time_of(pts, rate, 90000, m_offset);
    bool const marker = parent ? packet == last : true;
    int const h264 = parent ? FID_H264_ULL : FID_H264;
    int const hevc = parent ? FID_HEVC_ULL : FID_HEVC;
    if (format == h264) {
        m_rtpTime = video;
        sent = rtp_packetize_h264(m_writer, *this, data, size, marker, video) != 0;
    } else if (format == hevc) {
        m_rtpTime = video;
        sent = rtp_packetize_hevc(m_writer, *this, data, size, marker, video) != 0;
    } else if (format == FID_JPEG) {
        m_rtpTime = video;
        sent = rtp_packetize_jpeg(m_writer, *this, data, size, video) != 0;
    } else if (format == FID_MPEG1_VIDEO || format == FID_MPEG2_VIDEO) {
        m_rtpTime = video;
        sent = rtp_packetize_mpeg_video(m_writer, *this, data, size, video) != 0;
    } else if ((static_cast<unsigned int>(format) >> 16) == 2) {
        sent = performAudio(packet, data, size, pts, rate, format);
    } else if (format >= 0x30040 && format <= 0x3004F) {
        sent = sendGeneric({kRtpTsPayloadType, 90000, 188, false, 188}, data, size, pts, rate);
    } else if ((static_cast<unsigned int>(format) >> 16) == 0x1000) {
        sent = sendGeneric({kRtpMetadataPayloadType, 0, 1, true, 0}, data, size, pts, rate);
    }
    // Checked after each sent packet; send_rtcp_packet itself skips destinations whose report is
    // not yet due.
    if (sent)
        send_rtcp_packet();
    return sent;
}

// The format block must be 100 or 28 bytes. Words 0, 3, 4 and 6 are read as sampling rate, frame
// bytes, channels and data rate.
int rtp_streamer::performAudio(IStreamPacket* packet, std::uint8_t const* data, std::size_t size, long long pts,
                               long long rate, int format)
{
    unsigned char* block = nullptr;
    int length = 0;
    packet->getFormat(&block, &length);
    if (!block || (length != static_cast<int>(kAudioBlockSize) && length != static_cast<int>(kAudioInfoSize))) {
        trace(3, "RTSP HUB: Audio format doesn't have appropriate size");
        return 0;
    }
    std::uint32_t const sampling = word(block, 0);
    std::uint32_t const frameBytes = word(block, 3);
    std::uint32_t const channels = word(block, 4);
    std::uint32_t const dataRate = word(block, 6);
    // Matches every format sharing FID_AAC's upper bits, but only with the 100-byte block.
    if ((format & ~0xFF) == FID_AAC && length == static_cast<int>(kAudioBlockSize)) {
        std::uint32_t const kind = word(block, 7);
        // These two kinds go out generically at the block's sampling rate; other AAC is packetized
        // as ADTS at a clock read from the frame data.
        if (kind == 0x30072 || kind == 0x30073)
            return sendGeneric({99, sampling, 1, true, 0}, data, size, pts, rate);
        std::uint32_t const clock = adts_sampling(data, size);
        m_rtpTime = rtp_time_of(pts, rate, clock, m_offset);
        return rtp_packetize_adts(m_writer, *this, data, size, m_rtpTime, clock) != 0;
    }
    if (format >= 0x20100 && format <= 0x201FF) {
        // The MPEG audio header is read from the first four bytes, so a shorter packet is dropped.
        if (size < 4)
            return 0;
        std::uint32_t const clock = mpeg_audio_sampling(data, size);
        m_rtpTime = rtp_time_of(pts, rate, clock, m_offset);
        return rtp_packetize_mpeg_audio(m_writer, *this, data, size, m_rtpTime, clock) != 0;
    }
    switch (format) {
    case FID_G711_ULAW: return sendGeneric({0, 8000, 1, false, 1}, data, size, pts, rate);
    case FID_G711_ALAW: return sendGeneric({8, 8000, 1, false, 1}, data, size, pts, rate);
    case FID_G726: return sendGeneric(rtp_g726_format(dataRate), data, size, pts, rate);
    case FID_PCM_CAPTURE:
    case FID_PCM_DECODED:
        // Needs three bytes per channel: 2 channels need frameBytes 6; 2 channels with 4 bytes are
        // refused.
        if (channels == 0 || frameBytes != 3 * channels) {
            trace(3, "RTSP HUB: Only BE 24/24 supported");
            return 0;
        }
        return sendGeneric({103, sampling, frameBytes, false, 1}, data, size, pts, rate);
    default: return 0;
    }
}

int rtp_streamer::sendGeneric(GenericFormat const& format, std::uint8_t const* data, std::size_t size, long long pts,
                              long long rate)
{
    // The time uses the format's own clock, and m_rtpTime keeps it for get_rtp_info and sender
    // reports.
    std::uint32_t const rtpTime = rtp_time_of(pts, rate, format.clock, m_offset);
    m_rtpTime = rtpTime;
    return rtp_packetize_generic(m_writer, *this, format, data, size, rtpTime) != 0;
}

// The RTP timestamp is read big-endian from bytes 4 to 7 of the built packet.
void rtp_streamer::sendRtp(std::uint8_t* packet, std::size_t length, std::uint32_t clock)
{
    std::uint32_t const rtpTime = static_cast<std::uint32_t>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 |
                                  packet[7];
    m_rtpTime = rtpTime;
    // Media time follows the RTP clock from an anchor on the wall clock; a
    // jump back or forward by more than a second takes a new anchor.
    bool const follows = m_anchored && clock != 0 && static_cast<std::int32_t>(rtpTime - m_anchorRtp) >= 0 &&
                         static_cast<std::int32_t>(rtpTime - m_lastRtp) >= 0 && rtpTime - m_lastRtp <= clock;
    if (follows) {
        // Example: clock 90000, anchor at RTP 1000, packet at 46000 gives anchor wall time plus
        // 45000 * 1000000 / 90000 = 500000 us. A packet 200000 ahead of the last one takes a new
        // anchor instead.
        m_mediaWall = m_anchorWall + static_cast<std::uint64_t>(rtpTime - m_anchorRtp) * 1000000 / clock;
    } else {
        m_anchored = true;
        m_anchorRtp = rtpTime;
        m_anchorWall = m_mediaWall = metaTimeMicroseconds();
    }
    m_lastRtp = rtpTime;
    // Writes 0x17, then the NTP seconds and fraction, most significant byte first, starting four
    // bytes past the fixed header.
    if (m_writer.ntp64()) {
        NtpTime const ntp = ntp_of_microseconds(m_mediaWall);
        std::uint8_t* e = packet + kRtpFixedHeader + 4;
        e[0] = 0x17;
        for (int i = 0; i < 4; ++i) {
            e[1 + i] = static_cast<std::uint8_t>(ntp.seconds >> (24 - 8 * i));
            e[5 + i] = static_cast<std::uint8_t>(ntp.fraction >> (24 - 8 * i));
        }
    }
    bool udp = false;
    for (auto& c : m_connections) {
        // Only media-kind destinations get RTP; their packet and octet counts feed the sender
        // reports.
        if (c->params.kind != connection_parameters::KIND_MEDIA)
            continue;
        if (sendTo(*c, c->rtp.get(), c->params.rtp_port, packet, length)) {
            ++c->packets;
            c->octets += static_cast<std::uint32_t>(length);
        } else if (!c->broken) {
            trace(3, "RTSP HUB: error in send(): res = %u, size = %u, sent = %u, PT = %d, SSRC = 0x%08X, sn = %d",
                  1u, unsigned(length), 0u, packet[1] & 0x7F, m_writer.ssrc(), packet[2] << 8 | packet[3]);
        }
        udp = udp || !c->params.exchange_socket;
    }
    // Cached only if some destination is UDP, since resends leave by UDP from the feedback socket.
    if (udp)
        m_cache.put(packet, length);
    if (m_fec)
        m_fec->add(packet, length, *this);
}

// Interleaved data is framed as '$', the channel (the port's low byte) and a big-endian 16-bit
// length, then written under the connection's mutex. length must fit kRtpMaxPacket plus 32.
bool rtp_streamer::sendTo(streamer_connection& connection, CMetaSocket* socket, unsigned short port,
                          std::uint8_t* data, std::size_t length)
{
    connection_parameters const& p = connection.params;
    unsigned int sent = 0;
    if (p.exchange_socket) {
        if (connection.broken)
            return false;
        std::uint8_t frame[4 + kRtpMaxPacket + 32];
        frame[0] = '$';
        frame[1] = static_cast<std::uint8_t>(port);
        frame[2] = static_cast<std::uint8_t>(length >> 8);
        frame[3] = static_cast<std::uint8_t>(length);
        std::memcpy(frame + 4, data, length);
        int const result = rtsp_connection_write(*p.exchange_socket, p.exchange_mutex,
                                                 reinterpret_cast<char const*>(frame), length + 4);
        if (result == 0)
            return true;
        // A cut frame would garble every later one: the connection is done.
        connection.broken = true;
        trace(4, "RTSP HUB: interleaved send on channel %hu failed (%d), connection given up", port, result);
        return false;
    }
    // A null socket counts as a failure.
    return socket && socket->send(reinterpret_cast<char const*>(data), static_cast<unsigned int>(length), p.address,
                                  port, kSendTimeoutMs, &sent) == 0;
}

// Copied because sendTo takes a writable buffer. Only destinations whose kind equals the FEC kind
// get it.
void rtp_streamer::sendFec(std::uint8_t const* packet, std::size_t length, unsigned int kind)
{
    std::uint8_t copy[kRtpMaxPacket + 32];
    std::memcpy(copy, packet, length);
    for (auto& c : m_connections) {
        if (c->params.kind == kind && !sendTo(*c, c->rtp.get(), c->params.rtp_port, copy, length) && !c->broken)
            trace(3, "RTSP HUB: error in send(): res = %u, size = %u, sent = %u", 1u, unsigned(length), 0u);
    }
}

void rtp_streamer::send_rtcp_packet()
{
    std::uint64_t const now = monotonicMicros();
    for (auto& c : m_connections) {
        // Skipped without an RTCP port, when not yet due, or when broken.
        if (!c->params.rtcp_port || now < c->next_rtcp || c->broken)
            continue;
        std::uint8_t report[256];
        // Uses the media wall clock and last RTP time shared by all destinations, with this
        // destination's own counts.
        SenderReport const sr{m_writer.ssrc(), ntp_of_microseconds(m_mediaWall), m_rtpTime, c->packets, c->octets,
                              m_cname.charArray() ? m_cname.charArray() : ""};
        std::size_t const length = rtcp_write_sender_report(sr, report, sizeof report);
        // The due time advances only on success, so a failed report is retried, and traced, after
        // the next media packet.
        if (length && sendTo(*c, c->rtcp.get(), c->params.rtcp_port, report, length))
            c->next_rtcp = now + kReportInterval;
        else
            trace(3, "RTSP HUB: error in send(): res = %u, size = %u, sent = %u", 1u, unsigned(length), 0u);
    }
}
