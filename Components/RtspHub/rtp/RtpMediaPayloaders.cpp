/*
 * Packs JPEG images, MPEG video pictures, MPEG audio frames and ADTS AAC frames into RTP packets.
 * Each path hands its data to cut, which slices it into pieces that fit writer.room, lets a
 * per-format lambda write each piece's payload header and sends each packet to the sink. The
 * marker goes on the last piece. Before cutting, walkJpeg reads the JFIF segments that the JPEG
 * header needs, the MPEG video path scans for a picture start code, and ADTS input is walked frame
 * by frame, each frame with its own RTP time.
 */
#include "RtpMediaPayloaders.h"

#include <algorithm>
#include <cstring>

namespace {

unsigned int be16(std::uint8_t const* p) { return static_cast<unsigned int>(p[0] << 8 | p[1]); }

// Cuts `data` into packets of at most `room` bytes behind a per-packet
// header that `header` writes (offset of the piece, first, last); the
// marker on the last packet.
template <class Header>
unsigned int cut(RtpPacketWriter& writer, RtpPacketSink& sink, int payloadType, std::uint32_t clock,
                 std::uint8_t const* data, std::size_t size, std::size_t firstHeader, std::size_t header,
                 std::uint32_t rtpTime, Header const& writeHeader)
{
    std::uint8_t packet[kRtpMaxPacket];
    unsigned int count = 0;
    for (std::size_t done = 0; done < size;) {
        // The first packet may carry a larger header (the JPEG tables), so room is asked per
        // packet. A room of 0 stops early and returns the packets already sent. For example 3000
        // bytes with 1400 of room go as 1400, 1400 and 200, with the marker on the third.
        std::size_t const room = writer.room(done == 0 ? firstHeader : header);
        if (room == 0)
            return count;
        std::size_t const chunk = std::min(room, size - done);
        bool const last = done + chunk == size;
        std::uint8_t* payload = writer.begin(packet, payloadType, last, rtpTime);
        std::size_t const used = writeHeader(payload, done, done == 0, last);
        std::memcpy(payload + used, data + done, chunk);
        // Length: RTP header, any extension, the piece header and the chunk.
        sink.sendRtp(packet, static_cast<std::size_t>(payload - packet) + used + chunk, clock);
        ++count;
        done += chunk;
    }
    return count;
}

// What walkJpeg collects for the RTP/JPEG header; width and height are truncated to whole 8-pixel
// blocks.
struct JpegScan {
    unsigned int width = 0;   // in 8-pixel blocks
    unsigned int height = 0;
    std::uint8_t type = 0;
    std::uint16_t restart = 0;
    bool hasRestart = false;
    std::uint8_t const* tables[2] = {};
    std::size_t tableBytes[2] = {};
    bool wide = false;        // 16-bit tables
    std::size_t scan = 0;     // offset of the scan data
};

// Walks the segments from SOI to SOS. It fails when a byte where a marker should be is not 0xFF,
// when a length runs past the end, or when no SOS with scan data behind it is found.
bool walkJpeg(std::uint8_t const* p, std::size_t size, JpegScan& s)
{
    std::size_t at = 2;  // behind SOI
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    while (at + 4 <= size) {
        if (p[at] != 0xFF)
            return false;
        std::uint8_t const marker = p[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        std::size_t const length = be16(p + at + 2);
        std::uint8_t const* body = p + at + 4;
        if (length < 2 || at + 2 + length > size)
            return false;
        std::size_t const bodyLength = length - 2;
        // SOF0: height in bytes 1 and 2, width in 3 and 4, and body[7] is the sampling byte of the
        // first component. 0x21 maps to type 0 and 0x22 to type 1; any other value is passed on
        // raw. For example 1918 pixels give 239 blocks.
        if (marker == 0xC0 && bodyLength >= 9) {
            s.height = be16(body + 1) / 8;
            s.width = be16(body + 3) / 8;
            std::uint8_t const sampling = body[7];
            s.type = sampling == 0x21 ? 0 : sampling == 0x22 ? 1 : sampling;
        } else if (marker == 0xDB && bodyLength >= 65) {
            // Only the first table of each DQT segment is read. Table id 0 goes to slot 0 and any
            // other id to slot 1; a nonzero precision nibble means 128 bytes.
            bool const wide = (body[0] >> 4) != 0;
            std::size_t const bytes = wide ? 128 : 64;
            if (bodyLength >= 1 + bytes) {
                int const which = (body[0] & 0x0F) == 0 ? 0 : 1;
                s.tables[which] = body + 1;
                s.tableBytes[which] = bytes;
                s.wide = wide;
            }
        } else if (marker == 0xDD && bodyLength >= 2) {
            s.restart = static_cast<std::uint16_t>(be16(body));
            s.hasRestart = true;
            s.type |= 0x40;
        } else if (marker == 0xDA) {
            s.scan = at + 2 + length;
            // True only when at least one byte of scan data follows the SOS segment.
            return s.scan < size;
        }
        at += 2 + length;
    }
    return false;
}

}  // namespace

unsigned int rtp_packetize_jpeg(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* image,
                                std::size_t size, std::uint32_t rtpTime)
{
    JpegScan s;
    if (!image || !walkJpeg(image, size, s) || !s.tables[0] || !s.tables[1])
        return 0;
    std::size_t const restart = s.hasRestart ? 4 : 0;
    std::size_t const tables = s.tableBytes[0] + s.tableBytes[1];
    std::size_t const main = 8 + restart;
    return cut(writer, sink, 26, 90000, image + s.scan, size - s.scan, main + 4 + tables, main, rtpTime,
               [&](std::uint8_t* h, std::size_t offset, bool first, bool) {
                   h[0] = 0;
                   h[1] = static_cast<std::uint8_t>(offset >> 16);
                   h[2] = static_cast<std::uint8_t>(offset >> 8);
                   h[3] = static_cast<std::uint8_t>(offset);
                   h[4] = s.type;
                   h[5] = 128;
                   h[6] = static_cast<std::uint8_t>(s.width);
                   h[7] = static_cast<std::uint8_t>(s.height);
                   std::size_t used = 8;
                   if (s.hasRestart) {
                       h[8] = static_cast<std::uint8_t>(s.restart >> 8);
                       h[9] = static_cast<std::uint8_t>(s.restart);
                       h[10] = 0xFF;  // F = 1, L = 1, count 0x3FFF
                       h[11] = 0xFF;
                       used += 4;
                   }
                   if (!first)
                       return used;
                   h[used] = 0;
                   // One precision flag for both tables, taken from the last table read.
                   h[used + 1] = s.wide ? 1 : 0;
                   h[used + 2] = static_cast<std::uint8_t>(tables >> 8);
                   h[used + 3] = static_cast<std::uint8_t>(tables);
                   std::memcpy(h + used + 4, s.tables[0], s.tableBytes[0]);
                   std::memcpy(h + used + 4 + s.tableBytes[0], s.tables[1], s.tableBytes[1]);
                   return used + 4 + tables;
               });
}

unsigned int rtp_packetize_mpeg_video(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* picture,
                                      std::size_t size, std::uint32_t rtpTime)
{
    if (!picture || size == 0)
        return 0;
    bool sequence = false;
    unsigned int tr = 0, type = 0, ffv = 0, ffc = 0, fbv = 0, bfc = 0;
    // Linear scan for 00 00 01 start codes. A sequence header (0xB3) sets the S bit only when it
    // comes before the first picture start, and the scan stops there.
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        if (picture[i] || picture[i + 1] || picture[i + 2] != 1)
            continue;
        if (picture[i + 3] == 0xB3)
            sequence = true;
        if (picture[i + 3] == 0x00 && i + 9 <= size) {
            // TR 10, type 3, vbv_delay 16, then the vector fields of P and B.
            std::uint64_t bits = 0;
            for (int k = 0; k < 5; ++k)
                bits = bits << 8 | picture[i + 4 + k];
            tr = static_cast<unsigned int>(bits >> 30) & 0x3FF;
            type = static_cast<unsigned int>(bits >> 27) & 7;
            if (type == 2 || type == 3) {
                ffv = static_cast<unsigned int>(bits >> 10) & 1;
                ffc = static_cast<unsigned int>(bits >> 7) & 7;
            }
            if (type == 3) {
                fbv = static_cast<unsigned int>(bits >> 6) & 1;
                bfc = static_cast<unsigned int>(bits >> 3) & 7;
            }
            break;
        }
    }
    return cut(writer, sink, 32, 90000, picture, size, 4, 4, rtpTime,
               [&](std::uint8_t* h, std::size_t, bool first, bool last) {
                   h[0] = static_cast<std::uint8_t>(tr >> 8 & 3);
                   h[1] = static_cast<std::uint8_t>(tr);
                   // The first piece gets the B bit (0x10) and the last the E bit (0x08).
                   h[2] = static_cast<std::uint8_t>((sequence ? 0x20 : 0) | (first ? 0x10 : 0) | (last ? 0x08 : 0) |
                                                    (type & 7));
                   h[3] = static_cast<std::uint8_t>(fbv << 7 | bfc << 4 | ffv << 3 | ffc);
                   return std::size_t(4);
               });
}

// Version 3 (MPEG-1) selects the second row and 2 (MPEG-2) the first. For example FF FB 90 gives
// version 3, index 0 and 44100.
std::uint32_t mpeg_audio_sampling(std::uint8_t const* h, std::size_t size)
{
    static std::uint32_t const kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    if (!h || size < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    unsigned int const version = (h[1] >> 3) & 3;
    unsigned int const index = (h[2] >> 2) & 3;
    if (index == 3 || version == 0 || version == 1)
        return 0;  // MPEG-2.5 and reserved have no clock here
    return kRates[version == 3 ? 1 : 0][index];
}

unsigned int rtp_packetize_mpeg_audio(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* frames,
                                      std::size_t size, std::uint32_t rtpTime, std::uint32_t clock)
{
    if (!frames || size < 4)
        return 0;
    // Two zero bytes, then the low 16 bits of the fragment offset.
    return cut(writer, sink, 14, clock, frames, size, 4, 4, rtpTime,
               [](std::uint8_t* h, std::size_t offset, bool, bool) {
                   h[0] = h[1] = 0;
                   h[2] = static_cast<std::uint8_t>(offset >> 8);
                   h[3] = static_cast<std::uint8_t>(offset);
                   return std::size_t(4);
               });
}

namespace {
// Indexed by the 4-bit sampling index of an ADTS header; the last three entries are 0.
std::uint32_t const kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350,  0,     0,     0};
// Seven bytes and the 12-bit sync word; p[1] >= 0xF0 checks its upper four bits.
bool adtsHeader(std::uint8_t const* p, std::size_t left) { return left >= 7 && p[0] == 0xFF && p[1] >= 0xF0; }
}  // namespace

std::uint32_t adts_sampling(std::uint8_t const* data, std::size_t size)
{
    // For example a third byte of 0x50 gives index 4 and 44100.
    return data && adtsHeader(data, size) ? kAdtsRates[(data[2] >> 2) & 0xF] : 0;
}

unsigned int rtp_packetize_adts(RtpPacketWriter& writer, RtpPacketSink& sink, std::uint8_t const* data,
                                std::size_t size, std::uint32_t rtpTime, std::uint32_t clock)
{
    unsigned int count = 0;
    std::size_t at = 0;
    for (std::uint32_t k = 0; data && adtsHeader(data + at, size - at); ++k) {
        std::uint8_t const* h = data + at;
        // A set protection-absent bit means 7 header bytes, otherwise 9 with the CRC. The 13-bit
        // length counts the header.
        std::size_t const header = (h[1] & 1) ? 7 : 9;
        std::size_t const length = static_cast<std::size_t>((h[3] & 3) << 11 | h[4] << 3 | h[5] >> 5);
        // Frames already sent stay sent; the count covers them.
        if (length <= header || at + length > size)
            break;  // a cut frame ends the walk
        std::size_t const frame = length - header;
        count += cut(writer, sink, 99, clock, h + header, frame, 4, 4, rtpTime + k * 1024,
                     [frame](std::uint8_t* au, std::size_t, bool, bool) {
                         au[0] = 0;
                         au[1] = 16;  // AU-headers-length in bits
                         au[2] = static_cast<std::uint8_t>(frame >> 5);
                         au[3] = static_cast<std::uint8_t>((frame & 0x1F) << 3);
                         return std::size_t(4);
                     });
        at += length;
    }
    return count;
}
