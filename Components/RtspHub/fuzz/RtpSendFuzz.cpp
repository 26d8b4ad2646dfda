// Media bytes of any shape through the payloaders, every packet through FEC
// generation and the cache; the address rule over arbitrary texts.

#include <cstddef>
#include <cstdint>
#include <string>

#include "RtpMediaPayloaders.h"
#include "RtpPacketizer.h"
#include "RtpSendSupport.h"

namespace {

// Receives both packet kinds. Each RTP packet from a payloader is cached first and then passed to
// the FEC generator, which may call sendFec on this same object.
struct Chain : RtpPacketSink, FecPacketSink {
    FecGenerator fec;
    CRTPCache& cache;
    // The FEC generator's two dimensions come from input bytes 1 and 2, each in the range 1..10.
    Chain(unsigned int l, unsigned int d, CRTPCache& c) : fec(l, d, 0, 0), cache(c) {}
    void sendRtp(std::uint8_t* packet, std::size_t length, std::uint32_t) override
    {
        if (length > kRtpMaxPacket)
            __builtin_trap();
        cache.put(packet, length);
        fec.add(packet, length, *this);
    }
    void sendFec(std::uint8_t const* packet, std::size_t length, unsigned int) override
    {
        // A FEC packet must be at least 28 bytes, at most 28 bytes longer than the largest RTP
        // packet, and carry payload type 96 in its second header byte once the marker bit is
        // masked off.
        if (length < 28 || length > kRtpMaxPacket + 28 || (packet[1] & 0x7F) != 96)
            __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Static, so packets cached by earlier inputs stay available to later lookups.
    static CRTPCache cache;
    Chain chain(1 + data[1] % 10, 1 + data[2] % 10, cache);
    RtpPacketWriter writer(1, static_cast<std::uint16_t>(data[3] << 8));
    // The packet size limit runs from 40 to 2335 bytes; data[3] = 10 gives 130.
    writer.setLimit(40 + static_cast<std::size_t>(data[3]) * 9);
    writer.setNtp64(data[0] & 0x80);
    std::uint8_t const* media = data + 4;
    std::size_t const length = size - 4;
    switch (data[0] % 8) {
    case 0: rtp_packetize_generic(writer, chain, {33, 90000, 188, false, 188}, media, length, 0); break;
    case 1: rtp_packetize_generic(writer, chain, {101, 0, 1, true, 0}, media, length, 0); break;
    case 2: rtp_packetize_h264(writer, chain, media, length, true, 0); break;
    case 3: rtp_packetize_hevc(writer, chain, media, length, true, 0); break;
    case 4: rtp_packetize_jpeg(writer, chain, media, length, 0); break;
    case 5: rtp_packetize_mpeg_video(writer, chain, media, length, 0); break;
    case 6: rtp_packetize_mpeg_audio(writer, chain, media, length, 0, mpeg_audio_sampling(media, length)); break;
    default: rtp_packetize_adts(writer, chain, media, length, 0, adts_sampling(media, length)); break;
    }
    rtp_packet_buffer out;
    std::uint16_t held, head, tail;
    // Looks up a sequence number built from bytes 1 and 2; only the lookup itself must not crash.
    cache.get(static_cast<std::uint16_t>(data[1] << 8 | data[2]), out, &held, &head, &tail);

    // The media bytes are reused as text: the part before the first newline becomes the address,
    // and the part after becomes the second argument (empty when there is no newline).
    std::string const text(reinterpret_cast<char const*>(media), length);
    std::size_t const cut = text.find('\n');
    std::string const a = text.substr(0, cut);
    std::string const b = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    rtp_nack_source_accepted(a.c_str(), data[0] & 1, b.c_str());
    std::uint8_t report[600];
    SenderReport const sr{1, ntp_of_microseconds(length), 0, 0, 0, a.c_str()};
    // RTCP lengths count 32-bit words, so the bytes written must be a multiple of four.
    if (rtcp_write_sender_report(sr, report, sizeof report) % 4)
        __builtin_trap();
    return 0;
}
