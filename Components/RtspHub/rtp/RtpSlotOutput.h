#pragma once

#include <cstdint>

#include "TsDepacketizer.h"

class IBaseComponentImpl;
class IStreamPacket;
class IStreamPacketAllocator;
class ITraceChannel;

// The output of one stream slot: framework packets taken from an allocator,
// filled by the transport-stream depacketizer and delivered on the slot's
// pin through the owner component.
class RtpSlotOutput : public ITsOutputSink
{
public:
    RtpSlotOutput(IBaseComponentImpl* owner, IStreamPacketAllocator* allocator, ITraceChannel* trace,
                  char const* name, int pin, std::uint32_t clockRate);
    ~RtpSlotOutput() override;
    RtpSlotOutput(RtpSlotOutput const&) = delete;
    RtpSlotOutput& operator=(RtpSlotOutput const&) = delete;

    TsDepacketizer& ts() { return m_ts; }

    bool openOutput(std::uint8_t** buffer, std::uint32_t* size) override;
    void deliverOutput(std::uint32_t used, bool corrupted, std::uint64_t pts) override;

private:
    IBaseComponentImpl* m_owner;
    IStreamPacketAllocator* m_allocator;
    int m_pin;
    std::uint32_t m_clockRate;
    IStreamPacket* m_packet = nullptr;
    TsDepacketizer m_ts;
};
