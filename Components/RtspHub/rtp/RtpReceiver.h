#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "MediaSession.h"
#include "MetaSocket.h"
#include "RtpPacketBuffer.h"

class CMetaThread;
class IBaseComponentImpl;
class IBvParameterInt64;
class IStreamPacketAllocator;
class ITraceChannel;
class IxParameter;
class RtpSlotOutput;

// How an owner sets up a receive engine.
struct rtp_receiver_settings {
    unsigned int audio_count = 0;
    unsigned int audio_size = 0;
    unsigned int video_count = 0;
    unsigned int video_size = 0;
    unsigned int ts_count = 0;
    unsigned int ts_size = 0;
    media_session* session = nullptr;
    IBaseComponentImpl* owner = nullptr;       // parameters and delivery
    ITraceChannel* trace = nullptr;
    unsigned int receive_buffer = 65536;       // SO_RCVBUF
    bool ipv6 = false;                         // bind "::"
    bool payload_replace = false;              // accept any payload type, deliver on pin 256
    IStreamPacketAllocator* external_ts_allocator = nullptr;
};

// The RTP receive engine of one media session: one thread reads the
// session's UDP sockets (or its interleaved exchange connection), orders
// the packets of each stream, asks for retransmission, runs FEC recovery
// and hands released packets to the depacketizers, which deliver through
// the owner component on this thread.
class rtp_receiver
{
public:
    explicit rtp_receiver(rtp_receiver_settings const& settings);
    ~rtp_receiver();
    rtp_receiver(rtp_receiver const&) = delete;
    rtp_receiver& operator=(rtp_receiver const&) = delete;

    void start();
    void stop();

    // Microseconds on the monotonic clock.
    static std::uint64_t now();

    static constexpr unsigned int kPacketCount = 4096;
    static constexpr unsigned int kExchangeDeadlineMs = 500;

private:
    enum SocketKind { KIND_EXCHANGE = 0, KIND_RTP = 1, KIND_RTCP = 2 };
    struct Registered {
        std::unique_ptr<CMetaSocket> socket;
        SocketKind kind;
        unsigned int slot;
    };

    static unsigned int threadRoutine(void* self);
    void receiver();
    bool setupSockets();
    bool InitSocket(CMetaSocket& socket, CMetaString const& address, unsigned short port,
                    _NetworkInterface const& networkInterface);
    void set_SO_RCVBUF_value(CMetaSocket& socket);
    void closeSockets();
    void drainSlots();

    void handleReadySockets(std::deque<CMetaSocket*> const& ready);
    bool readDatagram(Registered const& from, RtpBufferRef& packet);
    bool readInterleaved(Registered const& from, RtpBufferRef& packet, unsigned int& slot,
                         SocketKind& kind);
    bool readExactly(CMetaSocket& socket, std::uint8_t* into, unsigned int length);
    void handle_rtp(media_entity& slot, RtpBufferRef packet);
    void handle_rtcp(media_entity& slot, RtpBufferRef packet);
    void flushSlot(media_entity& slot);

    void handleRTPQueues(unsigned int ready);
    void sendNacks(media_entity& slot, std::vector<rtp_nack_entry> const& nacks);
    void reportLost(media_entity& slot, std::vector<std::uint16_t> const& lost);
    void handleReadyPackets(unsigned int slotIndex, std::vector<rtp_queue_item>& items,
                            bool discontinuity);
    void update_statistics();

    void trace(unsigned char level, char const* format, ...) __attribute__((format(printf, 3, 4)));

    rtp_receiver_settings m_settings;
    media_session& m_session;
    RtpBufferPool m_packets{kPacketCount};
    IStreamPacketAllocator* m_audioAllocator = nullptr;
    IStreamPacketAllocator* m_videoAllocator = nullptr;
    IStreamPacketAllocator* m_tsAllocator = nullptr;
    bool m_externalTs = false;
    std::unique_ptr<RtpSlotOutput> m_outputs[kMediaSessionSlots];

    std::unique_ptr<CMetaThread> m_thread;
    std::atomic<bool> m_quit{false};
    bool m_started = false;
    std::vector<Registered> m_sockets;
    CMetaSocket m_nackSocket{CMetaSocket::UDP};
    bool m_nackSocketReady = false;

    std::uint32_t m_requiredLatency = 100;
    IBvParameterInt64* m_actualLatency = nullptr;
    IxParameter* m_fecIsComing = nullptr;
    std::uint64_t m_averageLatency = 0;
    std::uint64_t m_lastValidFec = 0;
    std::uint64_t m_nextStatistics = 0;
    unsigned char m_latencyCounter = 0;
    bool m_hasCounter = false;
    rtp_release m_release;   // reused by every pass
};
