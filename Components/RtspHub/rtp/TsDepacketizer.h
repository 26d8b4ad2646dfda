#pragma once

#include <cstdint>

#include "DepacketizerOutput.h"
#include "RtpPacketBuffer.h"

class ITraceChannel;

// Where the depacketizer's output goes: fresh buffers in, filled ones out.
class ITsOutputSink
{
public:
    virtual ~ITsOutputSink() = default;
    // A fresh output buffer; false when none is free.
    virtual bool openOutput(std::uint8_t** buffer, std::uint32_t* size) = 0;
    // Hands on the buffer last opened with `used` bytes in it.
    virtual void deliverOutput(std::uint32_t used, bool corrupted, std::uint64_t pts) = 0;
};

// Transport stream over RTP (MP2T): payloads are gathered into output
// buffers that leave when full, always in whole 188-byte packets.
class TsDepacketizer
{
public:
    static constexpr std::uint32_t kTsPacket = 188;

    TsDepacketizer(ITsOutputSink& sink, ITraceChannel* trace, char const* name)
        : m_sink(sink), m_trace(trace), m_name(name)
    {
    }

    // One released RTP packet. discontinuity: packets were lost in front of
    // it, so the output packet it lands in carries the loss mark.
    void push(rtp_packet_buffer const& packet, bool discontinuity, std::uint64_t pts);
    // Delivers a partly filled output.
    void flush();
    bool hasOutput() const { return m_out.open; }

private:

    ITsOutputSink& m_sink;
    ITraceChannel* m_trace;
    char const* m_name;
    DepacketizerOutput m_out;
};
