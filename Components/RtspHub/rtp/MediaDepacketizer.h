#pragma once

#include <cstdint>
#include <vector>

#include "DepacketizerOutput.h"
#include "RtpPacketBuffer.h"

class ITraceChannel;

// One filled output packet of a media stream.
struct MediaOutput {
    std::uint32_t used = 0;
    bool corrupted = false;
    std::uint64_t pts = 0;
    std::uint32_t formatId = 0;            // media format, 0: none written yet
    std::uint8_t const* formatBlock = nullptr;
    std::uint32_t formatBlockLength = 0;
};

// Where the media depacketizer's output goes: fresh buffers in, filled ones out.
class IMediaOutputSink
{
public:
    virtual ~IMediaOutputSink() = default;
    // A fresh output buffer; false when none is free.
    virtual bool openOutput(std::uint8_t** buffer, std::uint32_t* size) = 0;
    // Hands on the buffer last opened.
    virtual void deliverMedia(MediaOutput const& output) = 0;
};

// What the session description said about a stream.
struct MediaStreamSetup {
    std::uint32_t rtpFormat = 0;           // FID_RTP_*
    std::uint32_t clockRate = 0;
    std::uint32_t channels = 0;
    std::uint16_t aacConfig = 0;           // AudioSpecificConfig of mpeg4-generic
    std::int16_t latmCpresent = 1;
    std::vector<std::uint8_t> latmConfig;
    bool parameterSetsPending = false;
    std::vector<std::uint8_t> vps, sps, pps;
};

// The media payload formats other than the transport stream: access units
// of H.264 and HEVC rebuilt from NAL units, aggregation and fragmentation
// packets, JPEG images with their JFIF headers, AAC framed with ADTS, the
// MPEG headers stripped, the audio formats passed through. An output packet
// leaves at the RTP marker (at every packet for G.711 and G.726).
class MediaDepacketizer
{
public:
    MediaDepacketizer(IMediaOutputSink& sink, MediaStreamSetup setup, ITraceChannel* trace, char const* name);

    // One released RTP packet. discontinuity: packets were lost in front of
    // it, so the output packet it lands in carries the loss mark.
    void push(rtp_packet_buffer const& packet, bool discontinuity, std::uint64_t pts);
    // Delivers a partly filled output.
    void flush();
    bool hasOutput() const { return m_out.open; }

private:
    struct Cursor {
        std::uint8_t const* data;
        std::uint32_t left;
        void skip(std::uint32_t n)
        {
            n = n < left ? n : left;
            data += n;
            left -= n;
        }
    };

    std::uint32_t freeBytes() const { return m_out.size - m_out.used; }
    bool write(std::uint8_t const* bytes, std::uint32_t length);
    bool writeStartCode();
    void addNal(std::vector<std::uint8_t> const& unit);
    void insertParameterSets();
    void finishUnit();

    // Per format: may consume a header and write framing; false drops the
    // rest of the payload.
    bool formatStep(Cursor& payload);
    bool h264Unit(Cursor& payload);
    bool hevcUnit(Cursor& payload);
    void aggregationUnits(Cursor& payload);
    bool jpegHeader(Cursor& payload);
    bool mpegHeader(Cursor& payload);
    bool adtsStart(Cursor& payload);
    void adtsFinish();
    void audioBlock(std::uint32_t formatWord, std::uint8_t const* config, std::uint32_t configLength);
    void l24Block();

    IMediaOutputSink& m_sink;
    MediaStreamSetup m_setup;
    ITraceChannel* m_trace;
    char const* m_name;
    DepacketizerOutput m_out;
    std::uint32_t m_formatId = 0;
    std::vector<std::uint8_t> m_formatBlock;
};
