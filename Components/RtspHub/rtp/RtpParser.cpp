/*
 * Reads and writes the wire forms the receiver handles. rtp_parse strips RTP padding and records
 * where the CSRC list, header extension and payload start, with 0 meaning absent. rtcp_parse pulls
 * sender report, SDES and NACK fields out of a compound RTCP packet, and rtcp_write_nack builds
 * one generic NACK. rtp_check_ntp64 reads the extension only through the offset rtp_parse stored,
 * so rtp_parse must run on the buffer first. rtp_timestamp_shift turns an NTP time into RTP clock
 * ticks less an RTP time. Every multi-byte field is big-endian, handled by the local helpers.
 */
#include "RtpParser.h"

#include <cstring>

#include "RtpTrace.h"

namespace {

// Network byte order: the first byte is the high one.
std::uint16_t be16(std::uint8_t const* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(std::uint8_t const* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = v >> 8;
    p[1] = v & 0xFF;
}
// The high half goes first, so the bytes land in the order be32 reads them back.
void put32(std::uint8_t* p, std::uint32_t v)
{
    put16(p, static_cast<std::uint16_t>(v >> 16));
    put16(p + 2, static_cast<std::uint16_t>(v));
}

}  // namespace

bool rtp_parse(rtp_packet_buffer& b, ITraceChannel* trace)
{
    // Offsets are reset first, so a rejected packet reports none; 0 can mean absent because no
    // part starts at byte 0.
    b.csrc = b.extension = b.payload = 0;
    if (b.length > kRtpMaxPacket || b.length < kRtpFixedHeader)
        return false;
    // P bit set: the last byte counts the padding bytes, itself included. A count above the length
    // is traced and the length left as it was.
    if (b.data[0] & 0x20) {
        unsigned int const padding = b.data[b.length - 1];
        if (padding <= b.length) {
            b.length -= padding;
            RTP_TRACE(2, "RTSP HUB: skipped %d bytes of padding", padding);
        } else {
            RTP_TRACE(3, "RTSP HUB: suspicious padding size %d while whole packet size is %d",
                      padding, b.length);
        }
    }
    // The header must fit what is left; a packet that claims more is not
    // parsed at all, so nothing reads past its end.
    unsigned int const csrcCount = b.data[0] & 0x0F;
    // Example: CC = 2 puts the extension or payload at 12 + 8 = 20.
    std::size_t offset = kRtpFixedHeader + 4 * csrcCount;
    if (offset > b.length)
        return false;
    std::size_t extension = 0;
    if (b.data[0] & 0x10) {
        if (offset + 4 > b.length)
            return false;
        extension = offset;
        // The extension's 4-byte header holds its length in 32-bit words at bytes 2-3; for
        // example, length 3 adds 4 + 12 = 16 bytes.
        offset += 4 + 4 * std::size_t(be16(b.data + offset + 2));
        if (offset > b.length)
            return false;
    }
    // The CSRC list, when present, follows the fixed header directly.
    b.csrc = csrcCount ? kRtpFixedHeader : 0;
    b.extension = static_cast<std::uint16_t>(extension);
    b.payload = static_cast<std::uint16_t>(offset);
    return true;
}

void rtcp_parse(std::uint8_t const* data, std::size_t length, rtcp_report& report)
{
    report = rtcp_report();
    // RTCP packets are whole 32-bit words; a null or ragged buffer leaves the report empty.
    if (!data || length % 4 != 0)
        return;
    std::size_t position = 0;
    while (position + 4 <= length) {
        std::uint8_t const* p = data + position;
        std::size_t const wordsLeft = (length - position) / 4;
        // The length field is the sub-packet's size in words minus one, so it fits only when words
        // + 1 <= wordsLeft; hence the break on words >= wordsLeft.
        std::size_t const words = be16(p + 2);
        if ((p[0] >> 6) != 2 || words >= wordsLeft)
            break;
        unsigned int const type = p[1];
        std::size_t const bytes = 4 * (words + 1);
        // Sender report (PT 200): a length above 5 ensures the 28 bytes holding SSRC, NTP time and
        // RTP time are there. A later SR in the same compound overwrites an earlier one.
        if (type == 200 && words > 5) {
            report.hasSenderReport = true;
            report.srSsrc = be32(p + 4);
            report.ntpSeconds = be32(p + 8);
            report.ntpFraction = be32(p + 12);
            report.rtpTime = be32(p + 16);
        } else if (type == 202 && !report.hasSdes && (p[0] & 0x1F) > 0 && words >= 1) {
            report.hasSdes = true;
            std::size_t item = 8;
            while (item + 2 <= bytes && report.sdesCount < rtcp_report::kMaxSdesItems) {
                std::uint8_t const itemType = p[item];
                std::uint8_t const itemLength = p[item + 1];
                // Type 0 ends the chunk; a type above 8 or an item that overruns the sub-packet
                // stops the walk too.
                if (itemType == 0 || itemLength == 0 || itemType >= 9 ||
                    item + 2 + itemLength > bytes)
                    break;
                // The offset counts from the start of data, not of the sub-packet, so the text can
                // be found in the caller's buffer.
                report.sdes[report.sdesCount++] = {itemType, itemLength,
                                                   static_cast<std::uint16_t>(position + item + 2)};
                item += 2 + itemLength;
            }
        } else if (type == 205 && (p[0] & 0x1F) == 1 && words > 2) {
            for (std::size_t fci = 12; fci + 4 <= bytes && report.nackCount < rtcp_report::kMaxNacks;
                 fci += 4)
                report.nacks[report.nackCount++] = {be16(p + fci), be16(p + fci + 2)};
        }
        position += bytes;
    }
}

std::size_t rtcp_write_nack(std::uint32_t senderSsrc, std::uint32_t mediaSsrc,
                            rtp_nack_entry const* entries, unsigned int count, std::uint8_t* out)
{
    // Entries beyond kMaxNacks are dropped silently.
    if (count > rtcp_report::kMaxNacks)
        count = rtcp_report::kMaxNacks;
    // 0x81 is version 2, no padding, FMT 1.
    out[0] = 0x81;
    out[1] = 205;
    // The length is in words minus one: 3 entries make 6 words = 24 bytes, stored as 5.
    put16(out + 2, static_cast<std::uint16_t>(count + 2));
    put32(out + 4, senderSsrc);
    put32(out + 8, mediaSsrc);
    for (unsigned int i = 0; i < count; ++i) {
        put16(out + 12 + 4 * i, entries[i].pid);
        put16(out + 14 + 4 * i, entries[i].blp);
    }
    return 12 + 4 * std::size_t(count);
}

namespace {

// One extension field with the value read and the value it must have, kept as ints so a mismatch
// can report both.
struct Ntp64Field {
    char const* name;
    int found;
    int expected;
};

// Names the first field that differs from what it should be.
template <std::size_t N>
bool mismatch(Ntp64Field const (&fields)[N], ntp64_check& check)
{
    // Array order decides which field is named when several differ.
    for (Ntp64Field const& f : fields) {
        if (f.found != f.expected) {
            check.field = f.name;
            check.found = f.found;
            check.expected = f.expected;
            return true;
        }
    }
    return false;
}

}  // namespace

ntp64_check rtp_check_ntp64(rtp_packet_buffer const& b, unsigned int extensionId)
{
    ntp64_check check;
    // With no extension, ok stays false and field stays null; this tells the case apart from a
    // mismatch.
    if (!b.extension)
        return check;
    std::uint8_t const* e = b.data + b.extension;
    // The extension holds 12 bytes after its 4-byte header only when its
    // length says 3 words; the later fields are read only then.
    Ntp64Field const head[] = {{"ext->hdr.magic", be16(e), 0xBEDE}, {"ext->hdr.length", be16(e + 2), 3}};
    if (mismatch(head, check))
        return check;
    std::uint8_t const* element = e + 4;
    // ID must be the negotiated one and L must be 7, meaning eight data bytes. The three bytes
    // after those pad the element to 12.
    Ntp64Field const body[] = {{"ext->ID", element[0] >> 4, static_cast<int>(extensionId)},
                               {"ext->L", element[0] & 0x0F, 7},
                               {"ext->padding16", be16(element + 9), 0},
                               {"ext->padding8", element[11], 0}};
    if (mismatch(body, check))
        return check;
    check.ok = true;
    // Seconds are at element bytes 1-4 and the fraction at bytes 5-8.
    check.seconds = be32(element + 1);
    check.fraction = be32(element + 5);
    return check;
}

std::uint64_t rtp_timestamp_shift(std::uint32_t seconds, std::uint32_t fraction,
                                  std::uint32_t clock, std::uint32_t rtpTime)
{
    // Whole seconds and the fraction separately keep the product in 64 bits.
    std::uint64_t const whole = std::uint64_t(seconds) * clock;
    // This is the fraction of a second in clock ticks, truncated. Example: fraction 2^31 at clock
    // 90000 gives 45000.
    std::uint64_t const part = (std::uint64_t(fraction) * clock) >> 32;
    // Example: 10 s and fraction 2^31 at 90000 with rtpTime 1000 gives 900000 + 45000 - 1000 =
    // 944000. The arithmetic is unsigned, modulo 2^64.
    return whole + part - rtpTime;
}
