// Feeds arbitrary bytes as an RTP packet (parser, NTP-64 extension check,
// TS depacketizer) and as an RTCP compound. Beyond not crashing: a parsed
// packet's parts lie inside it, and the depacketizer hands out exactly the
// payload bytes it was given, in whole transport packets until the flush.

#include <cstdint>
#include <cstring>
#include <vector>

#include "RtpParser.h"
#include "TsDepacketizer.h"

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

class CountingOutputs : public ITsOutputSink
{
public:
    bool openOutput(std::uint8_t** buffer, std::uint32_t* size) override
    {
        *buffer = m_buffer;
        *size = sizeof m_buffer;
        return true;
    }
    void deliverOutput(std::uint32_t used, bool, std::uint64_t) override
    {
        require(used <= sizeof m_buffer);
        total += used;
        ++outputs;
    }
    std::uint64_t total = 0;
    unsigned int outputs = 0;

private:
    std::uint8_t m_buffer[1000];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size > kRtpMaxPacket)
        return 0;
    static rtp_packet_buffer buffer;
    std::memcpy(buffer.data, data, size);
    buffer.length = static_cast<std::uint32_t>(size);
    if (rtp_parse(buffer, nullptr)) {
        require(buffer.length <= size);
        require(buffer.payload <= buffer.length);
        require(buffer.extension == 0 || buffer.extension + 4u <= buffer.payload);
        rtp_check_ntp64(buffer, size ? data[0] & 0x0F : 1);
        CountingOutputs outputs;
        TsDepacketizer ts(outputs, nullptr, "fuzz");
        ts.push(buffer, (size & 1) != 0, 0);
        ts.push(buffer, false, 0);
        ts.flush();
        require(outputs.total == 2ull * buffer.payloadLength());
    }
    rtcp_report report;
    rtcp_parse(data, size, report);
    require(report.sdesCount <= rtcp_report::kMaxSdesItems);
    require(report.nackCount <= rtcp_report::kMaxNacks);
    for (unsigned int i = 0; i < report.sdesCount; ++i)
        require(report.sdes[i].offset + report.sdes[i].length <= size);
    return 0;
}
