#pragma once

#include <atomic>
#include <memory>

class CMetaThread;
class IBaseComponentImpl;
class IStreamPacketAllocator;
class ITraceChannel;
struct media_session;

struct udp_receiver_settings {
    unsigned int ts_count = 0;
    unsigned int ts_size = 0;
    media_session* session = nullptr;
    IBaseComponentImpl* owner = nullptr;
    ITraceChannel* trace = nullptr;
    unsigned int receive_buffer = 65536;
    bool ipv6 = false;
};

// Bare transport-stream datagrams of the session's slots, packed into TS
// allocator packets until less than one datagram's room is left, then
// delivered on the slot's output pin. Runs from construction to destruction.
class udp_receiver
{
public:
    static constexpr unsigned int kDatagramLimit = 2048;

    explicit udp_receiver(udp_receiver_settings const& settings);
    ~udp_receiver();
    udp_receiver(udp_receiver const&) = delete;
    udp_receiver& operator=(udp_receiver const&) = delete;

private:
    static unsigned int threadRoutine(void* self);
    void receiver();

    udp_receiver_settings m_settings;
    IStreamPacketAllocator* m_allocator = nullptr;
    std::atomic<bool> m_quit{false};
    std::unique_ptr<CMetaThread> m_thread;
};
