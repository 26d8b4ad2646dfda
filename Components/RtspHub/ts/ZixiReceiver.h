#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "UdpReceiver.h"

class ZixiClientSdk;

// The media format a Zixi receiver gives its packets for a slot's RTP-side
// format; 0 for a format it does not carry.
std::uint32_t zixi_media_format(std::uint32_t rtpFormat);

// Receives every slot of the session through the Zixi SDK, one frame per
// allocator packet, delivered on the slot's output pin. Runs from
// construction to destruction; ready() is false when the SDK could not be
// initialised (nothing else was set up then).
class zixi_receiver
{
public:
    explicit zixi_receiver(udp_receiver_settings const& settings);
    ~zixi_receiver();
    zixi_receiver(zixi_receiver const&) = delete;
    zixi_receiver& operator=(zixi_receiver const&) = delete;

    bool ready() const { return m_ready; }

    // The SDK's log messages go to trace.
    static void log(void* user, int level, char const* message);

private:
    static unsigned int threadRoutine(void* self);
    void receiver();

    udp_receiver_settings m_settings;
    std::unique_ptr<ZixiClientSdk> m_sdk;
    bool m_ready = false;
    IStreamPacketAllocator* m_allocator = nullptr;
    std::atomic<bool> m_quit{false};
    std::unique_ptr<CMetaThread> m_thread;
};
