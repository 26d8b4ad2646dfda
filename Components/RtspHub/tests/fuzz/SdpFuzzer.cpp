// Any bytes as a session description for the reader, and as the format
// values and parameter sets of an input for the media-block writer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "MediaSession.h"
#include "SdpWriter.h"
#include "bv/MediaFormats.h"
#include "sdp.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Fails when a fixed char array has no NUL within its N bytes.
template <std::size_t N>
void terminated(char const (&text)[N])
{
    check(strnlen(text, N) < N);
}

// Parses the input as SDP into a fresh session and checks all kMediaSessionSlots slots, not just
// slot_count. Every text field must be terminated, every parameter-set length must stay within its
// array, and protected_slot must be null or point into this session's slots.
void read(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    auto session = std::make_unique<media_session>();
    sdp::Parse(*session, text.c_str());
    check(session->slot_count <= kMediaSessionSlots);
    terminated(session->origin_address);
    terminated(session->session_name);
    terminated(session->connection_address);
    terminated(session->session_control);
    media_entity const* const first = session->slots;
    media_entity const* const end = first + kMediaSessionSlots;
    for (media_entity const& slot : session->slots) {
        terminated(slot.name);
        terminated(slot.encoding_name);
        terminated(slot.format_parameters);
        terminated(slot.media_id);
        check(slot.sps_length <= sizeof slot.sps && slot.pps_length <= sizeof slot.pps &&
              slot.vps_length <= sizeof slot.vps);
        check(slot.latm_config_length <= sizeof slot.latm_config);
        check(!slot.protected_slot || (slot.protected_slot >= first && slot.protected_slot < end));
    }
}

// The formats the writer is driven with; byte 0 picks one modulo these 18 entries.
constexpr std::uint32_t kFormats[] = {
    FID_H264,      FID_HEVC,        FID_JPEG,      FID_MPEG2_VIDEO, FID_H264_ULL,
    FID_AAC,       FID_AAC_LATM,    FID_G711_ULAW, FID_G711_ALAW,   FID_MPEG_AUDIO_L2,
    FID_G726,      FID_PCM_CAPTURE, FID_PCM_DECODED, FID_AC3,       FID_TS_188,
    FID_AAC_ADTS,  FID_METADATA,    FID_KLV,
};

// Little-endian 32-bit value from four bytes.
std::uint32_t word(uint8_t const* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Header: format index, data length choice, three parameter-set lengths,
// profile, level, tier, rate, channels, bits, bytes per frame, data rate,
// record format, configuration length; the rest feeds the parameter sets.
void write(uint8_t const* data, size_t size)
{
    constexpr size_t kHeader = 20;
    if (size < kHeader)
        return;
    // Byte 1 picks a data_length modulo 6 and byte 16 picks a record_format modulo 4.
    static std::uint32_t const kLengths[] = {0, 28, 100, 160, 180, 99};
    static std::uint32_t const kRecords[] = {0, FID_AAC_ADTS, FID_AAC_LATM_OUT_OF_BAND,
                                             FID_AAC_LATM_IN_BAND};
    sdp_media_input in;
    in.format_id = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
    in.data_length = kLengths[data[1] % 6];
    uint8_t const* rest = data + kHeader;
    size_t left = size - kHeader;
    sdp_parameter_set* sets[] = {&in.vps, &in.sps, &in.pps};
    // vps, sps and pps take their lengths from bytes 2 to 4, each clipped to the bytes left, and
    // consume the rest in that order. For example, with 5 bytes left and lengths 3, 4 and 9 they
    // get 3, 2 and 0, so no set passes the end of the input.
    for (int i = 0; i < 3; ++i) {
        std::uint32_t const length = data[2 + i] <= left ? data[2 + i] : static_cast<std::uint32_t>(left);
        *sets[i] = {rest, length};
        rest += length;
        left -= length;
    }
    in.profile = data[5] % 8;
    in.level = data[6];
    in.tier = data[7] & 1;
    in.sample_rate = word(data + 8) % 200000;
    in.channels = data[12] % 9;
    in.bits_per_sample = data[13] % 33;
    in.bytes_per_frame = data[14] % 33;
    in.data_rate = 8000u * (data[15] % 6);
    in.record_format = kRecords[data[16] % 4];
    in.config = rest;
    // config points at whatever follows the sets, with byte 17 modulo 65 as its length, clipped to
    // what is left; it is not consumed.
    in.config_length = data[17] % 65 <= left ? data[17] % 65 : static_cast<std::uint32_t>(left);
    char buffer[4096];
    // At most 64 + 255 * 15 = 3889, which stays under the 4096-byte buffer.
    std::size_t const size_limit = 64 + data[18] * 15u;  // within the buffer
    std::size_t const length =
        sdp_media_block(in, data[19] * 257u, data[19] & 1, buffer, size_limit, nullptr);
    check(length < size_limit && std::strlen(buffer) == length);
}

}  // namespace

// Every input goes to both the reader and the writer; the writer ignores inputs shorter than 20
// bytes.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    read(data, size);
    write(data, size);
    return 0;
}
