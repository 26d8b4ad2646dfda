#pragma once

#include <cstdint>

#include <memory>

#include "MediaDepacketizer.h"
#include "TsDepacketizer.h"

class IBaseComponentImpl;
class IStreamPacket;
class IStreamPacketAllocator;
class ITraceChannel;

// The output of one stream slot: framework packets taken from an allocator,
// filled by the depacketizer of the slot's format (the transport stream's,
// or the media one for every other format) and delivered on the slot's pin
// through the owner component.
class RtpSlotOutput : public ITsOutputSink, public IMediaOutputSink
{
public:
    RtpSlotOutput(IBaseComponentImpl* owner, IStreamPacketAllocator* allocator, ITraceChannel* trace,
                  char const* name, int pin, MediaStreamSetup setup);
    ~RtpSlotOutput() override;
    RtpSlotOutput(RtpSlotOutput const&) = delete;
    RtpSlotOutput& operator=(RtpSlotOutput const&) = delete;

    void push(rtp_packet_buffer const& packet, bool discontinuity, std::uint64_t pts);
    void flush();

    bool openOutput(std::uint8_t** buffer, std::uint32_t* size) override;
    void deliverOutput(std::uint32_t used, bool corrupted, std::uint64_t pts) override;
    void deliverMedia(MediaOutput const& output) override;

private:
    IBaseComponentImpl* m_owner;
    IStreamPacketAllocator* m_allocator;
    int m_pin;
    std::uint32_t m_clockRate;
    IStreamPacket* m_packet = nullptr;
    TsDepacketizer m_ts;
    std::unique_ptr<MediaDepacketizer> m_media;   // null: a transport stream
};
