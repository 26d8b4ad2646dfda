#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "IStreamer.h"
#include "MediaSession.h"
#include "MetaLock.h"
#include "MetaSocket.h"
#include "RtpPacketizer.h"
#include "RtpSendSupport.h"

class CMetaThread;
class ITraceChannel;

struct streamer_connection {
    connection_parameters asked;   // as the caller gave it, to find it again
    connection_parameters params;  // with the local ports bound
    unsigned int references = 1;
    std::uint32_t packets = 0;
    std::uint32_t octets = 0;
    std::uint64_t next_rtcp = 0;  // monotonic microseconds
    std::unique_ptr<CMetaSocket> rtp;
    std::unique_ptr<CMetaSocket> rtcp;
    bool multicast = false;
    // An interleaved write failed: the RTSP connection is going away and
    // nothing more is sent on it until it deletes this destination.
    bool broken = false;
};

struct rtp_fec_settings {
    bool on = false;
    unsigned int columns = 1;  // L
    unsigned int rows = 1;     // D
};

// The RTP send engine of one input: packetizes media packets, sends them to
// every destination, adds column and row FEC, sends sender reports every
// 5 s and answers NACKs from its cache on the feedback thread.
class rtp_streamer : public IStreamer, private RtpPacketSink, private FecPacketSink
{
public:
    explicit rtp_streamer(ITraceChannel* trace);
    ~rtp_streamer() override;
    rtp_streamer(rtp_streamer const&) = delete;
    rtp_streamer& operator=(rtp_streamer const&) = delete;

    void configure(unsigned int packetSize, rtp_fec_settings const& fec, bool ntp64);

    streamer_connection* add_connection(connection_parameters const& destination) override;
    void del_connection(streamer_connection* connection) override;
    int perform_packet(IStreamPacket* packet) override;
    int get_rtp_info(std::uint16_t* sequence, std::uint32_t* rtpTime) override;
    void resume() override;
    void pause() override;
    // Fixed for the streamer's life: every destination shares it.
    std::uint32_t ssrc() const { return m_writer.ssrc(); }

    static constexpr std::uint64_t kReportInterval = 5000000;  // microseconds

private:
    static unsigned int feedbackRoutine(void* self);
    void feedback();
    void rebuildFeedback(std::vector<std::unique_ptr<CMetaSocket>>& own);
    void readFeedback(CMetaSocket& socket, streamer_connection& connection);
    void resend(streamer_connection& connection, std::uint16_t sequence);

    // The RTP and RTCP sockets of a UDP destination.
    bool bindPair(streamer_connection& connection, connection_parameters const& destination);
    bool InitSocket(CMetaSocket& socket, unsigned short& localPort, connection_parameters const& to,
                    unsigned short destinationPort);
    int perform_single_packet(IStreamPacket* packet, IStreamPacket* parent, IStreamPacket* last);
    int performAudio(IStreamPacket* packet, std::uint8_t const* data, std::size_t size, long long pts,
                     long long rate, int format);
    int sendGeneric(GenericFormat const& format, std::uint8_t const* data, std::size_t size, long long pts,
                    long long rate);
    void sendRtp(std::uint8_t* packet, std::size_t length, std::uint32_t clock) override;
    void sendFec(std::uint8_t const* packet, std::size_t length, unsigned int kind) override;
    bool sendTo(streamer_connection& connection, CMetaSocket* socket, unsigned short port, std::uint8_t* data,
                std::size_t length);
    void send_rtcp_packet();

    void trace(unsigned char level, char const* format, ...) __attribute__((format(printf, 3, 4)));

    ITraceChannel* m_trace;
    CMetaLock m_lock;
    // Senders hold the read lock together; this keeps the packet counters,
    // FEC and clock state to one of them (and get_rtp_info's reading whole).
    std::mutex m_send;
    RtpPacketWriter m_writer;
    std::uint32_t m_offset;
    std::uint32_t m_rtpTime = 0;
    CMetaString m_cname;
    std::list<std::unique_ptr<streamer_connection>> m_connections;
    std::unique_ptr<FecGenerator> m_fec;
    std::uint16_t m_fecSequence[2];
    CRTPCache m_cache;
    ResendLimiter m_resends;

    bool m_anchored = false;
    std::uint32_t m_anchorRtp = 0;
    std::uint64_t m_anchorWall = 0;
    std::uint64_t m_mediaWall = 0;   // wall clock of the last media packet
    std::uint32_t m_lastRtp = 0;

    std::atomic<bool> m_sending{false};
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_quit{false};
    std::unique_ptr<CMetaSocket> m_feedbackSocket;  // the feedback thread's, for resends
    std::unique_ptr<CMetaThread> m_thread;
};
