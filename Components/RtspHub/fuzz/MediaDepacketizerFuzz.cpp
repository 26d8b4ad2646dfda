// Feeds arbitrary bytes as a run of RTP packets of every media payload
// format: the first byte picks the format and the output size, the rest is
// cut into packets at 0xFF 0x00 pairs. Beyond not crashing: nothing is
// written outside the output buffer, and no output leaves larger than it.

#include <cstdint>
#include <cstring>
#include <vector>

#include "MediaDepacketizer.h"
#include "RtpFormats.h"
#include "RtpParser.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

constexpr std::uint32_t kFormats[] = {FID_RTP_H264,       FID_RTP_HEVC,       FID_RTP_JPEG, FID_RTP_MPEG_VIDEO,
                                      FID_RTP_MPEG_AUDIO, FID_RTP_AAC,        FID_RTP_AAC_LATM, FID_RTP_L24,
                                      FID_RTP_G711_ULAW,  FID_RTP_G726};
constexpr std::uint32_t kGuard = 64;

class GuardedOutputs : public IMediaOutputSink
{
public:
    explicit GuardedOutputs(std::uint32_t size) : m_size(size), m_buffer(size + kGuard, 0xA5) {}
    bool openOutput(std::uint8_t** buffer, std::uint32_t* size) override
    {
        *buffer = m_buffer.data();
        *size = m_size;
        return true;
    }
    void deliverMedia(MediaOutput const& output) override
    {
        require(output.used <= m_size);
        for (std::uint32_t i = 0; i < kGuard; ++i)
            require(m_buffer[m_size + i] == 0xA5);
    }

private:
    std::uint32_t m_size;
    std::vector<std::uint8_t> m_buffer;
};

void feed(MediaDepacketizer& depacketizer, std::uint8_t const* data, std::size_t size, bool marker)
{
    rtp_packet_buffer packet;
    size = size > kRtpMaxPacket - kRtpFixedHeader ? kRtpMaxPacket - kRtpFixedHeader : size;
    std::memset(packet.data, 0, kRtpFixedHeader);
    packet.data[0] = 0x80;
    packet.data[1] = marker ? 0xE0 : 0x60;
    std::memcpy(packet.data + kRtpFixedHeader, data, size);
    packet.length = static_cast<std::uint32_t>(kRtpFixedHeader + size);
    if (rtp_parse(packet, nullptr))
        depacketizer.push(packet, size % 3 == 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint32_t const format = kFormats[(data[0] & 0x0F) % (sizeof kFormats / sizeof kFormats[0])];
    std::uint32_t const outputSize = 64u << (data[0] >> 5);  // small to large
    GuardedOutputs outputs(outputSize);
    MediaStreamSetup setup;
    setup.rtpFormat = format;
    setup.clockRate = 48000;
    setup.channels = 2;
    setup.aacConfig = 0x1190;
    setup.parameterSetsPending = true;
    setup.sps.assign(200, 0x67);
    setup.pps = {0x68, 1};
    setup.vps = {0x40, 1};
    MediaDepacketizer depacketizer(outputs, setup, nullptr, "fuzz");
    std::size_t start = 1;
    for (std::size_t i = 1; i + 1 < size; ++i) {
        if (data[i] == 0xFF && (data[i + 1] & 0xFE) == 0) {
            feed(depacketizer, data + start, i - start, data[i + 1] & 1);
            start = i + 2;
            ++i;
        }
    }
    if (start < size)
        feed(depacketizer, data + start, size - start, true);
    depacketizer.flush();
    return 0;
}
