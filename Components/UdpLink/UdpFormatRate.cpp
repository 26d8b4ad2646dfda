/*
 * Builds the receivers' transport stream format and reads a data rate out of an upstream format
 * packet for traffic shaping. formatDataRate classifies the format ID with two bit masks. It then
 * requires the block to have exactly the size for that kind and reads 32-bit words from it in host
 * byte order. Every failure returns 0 with a warning.
 */
#include "UdpFormatRate.h"

#include <cstring>

#include "StreamPacket.h"
#include "UdpTrace.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"

namespace udplink {

namespace {

constexpr std::uint32_t kTsFormat = 0x30040;
constexpr std::uint32_t kRtpTsFormat = 0x503000;
constexpr std::size_t kRtpBlockSize = 16;

std::uint32_t word(unsigned char const* block, std::size_t index)
{
    std::uint32_t value = 0;
    // memcpy tolerates an unaligned block; the word at index i starts at byte 4*i.
    std::memcpy(&value, block + index * 4, 4);
    return value;
}

} // namespace

IStreamPacket* newTsFormat()
{
    auto* packet = new CStreamPacket(0, nullptr, 0);
    TsFormatInfo const zeros{};
    // The zeroed block makes formatDataRate report 0 for this format.
    packet->putFormat(reinterpret_cast<unsigned char const*>(&zeros), sizeof(zeros));
    packet->putFormatID(FID_TS_188);
    return packet;
}

std::uint64_t formatDataRate(IStreamPacket* format, bool bothWords, ITraceChannel* channel)
{
    if (!format) {
        UDP_TRACE(channel, BV_TRACE_WARNING, "Traffic shaping : no format packet");
        return 0;
    }
    int id = 0;
    unsigned char* block = nullptr;
    int length = 0;
    format->getFormatID(&id);
    format->getFormat(&block, &length);
    auto const formatId = static_cast<std::uint32_t>(id);
    bool const ts = (formatId & kTsFormat) == kTsFormat;
    // The TS test comes first, so an ID matching both masks counts as TS.
    bool const rtp = !ts && (formatId & kRtpTsFormat) == kRtpTsFormat;
    if (!ts && !rtp) {
        UDP_TRACE(channel, BV_TRACE_WARNING,
                  "Traffic shaping : data rate might be incorrect : lFormatId:%d,(%p)", id,
                  static_cast<void*>(format));
        return 0;
    }
    std::size_t const expected = ts ? sizeof(TsFormatInfo) : kRtpBlockSize;
    // A negative length is rejected before the unsigned comparison, so it cannot wrap into a
    // match.
    if (!block || length < 0 || static_cast<std::size_t>(length) != expected) {
        UDP_TRACE(channel, BV_TRACE_WARNING, "Traffic shaping : bad format size (%d vs %zu)",
                  length, expected);
        return 0;
    }
    if (rtp) {
        std::uint64_t const rate = word(block, 3);
        UDP_TRACE(channel, BV_TRACE_INFO, "Traffic shaping : RTP data rate: %llu bits/sec",
                  static_cast<unsigned long long>(rate));
        return rate;
    }
    std::uint64_t rate = word(block, 0);
    // With words 4000000 and 6000000, bothWords gives 6000000, otherwise 4000000.
    if (bothWords && word(block, 1) > rate)
        rate = word(block, 1);
    UDP_TRACE(channel, BV_TRACE_INFO, "Traffic shaping : TS data rate : %llu bits/sec",
              static_cast<unsigned long long>(rate));
    return rate;
}

} // namespace udplink
