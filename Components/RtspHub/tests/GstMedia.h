#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Running GStreamer pipelines as media peers, and reading what they wrote.
namespace gstmedia {

using Bytes = std::vector<std::uint8_t>;

inline Bytes readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(std::string const& path, Bytes const& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline bool gst(std::string const& pipeline)
{
    return std::system(("gst-launch-1.0 -q " + pipeline + " >/dev/null 2>&1").c_str()) == 0;
}

// NAL units of an Annex B byte stream, without their start codes.
inline std::vector<Bytes> nalUnits(Bytes const& stream)
{
    std::vector<Bytes> units;
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] || stream[i + 1] || stream[i + 2] != 1)
            continue;
        if (start != std::string::npos) {
            std::size_t end = i;
            while (end > start && stream[end - 1] == 0)
                --end;
            units.emplace_back(stream.begin() + start, stream.begin() + end);
        }
        start = i + 3;
        i += 2;
    }
    if (start != std::string::npos && start < stream.size())
        units.emplace_back(stream.begin() + start, stream.end());
    return units;
}

// The packets of an RFC 4571 stream (rtpstreampay's output): each behind
// its 16-bit length.
inline std::vector<Bytes> framedPackets(Bytes const& stream)
{
    std::vector<Bytes> packets;
    std::size_t at = 0;
    while (at + 2 <= stream.size()) {
        std::size_t const length = std::size_t(stream[at]) << 8 | stream[at + 1];
        if (at + 2 + length > stream.size())
            break;
        packets.emplace_back(stream.begin() + at + 2, stream.begin() + at + 2 + length);
        at += 2 + length;
    }
    return packets;
}

// The raw frames of an ADTS stream, without their headers.
inline std::vector<Bytes> adtsFrames(Bytes const& adts)
{
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at + 7 <= adts.size();) {
        std::size_t const header = (adts[at + 1] & 1) ? 7 : 9;
        std::size_t const length = std::size_t(adts[at + 3] & 3) << 11 | std::size_t(adts[at + 4]) << 3 |
                                   adts[at + 5] >> 5;
        if (length < header || at + length > adts.size())
            break;
        frames.emplace_back(adts.begin() + static_cast<std::ptrdiff_t>(at + header),
                            adts.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

// G.726 code words as ffmpeg's encoder packs them (the first in the high
// bits, as AAL2 does) repacked the way RTP carries them (RFC 3551: the first
// in the low bits).
inline Bytes g726ToRtpPacking(Bytes const& aal2, unsigned int bits)
{
    Bytes out(aal2.size(), 0);
    std::size_t const codes = aal2.size() * 8 / bits;
    for (std::size_t k = 0; k < codes; ++k) {
        unsigned int code = 0;
        for (unsigned int b = 0; b < bits; ++b) {
            std::size_t const at = k * bits + b;
            code = code << 1 | ((aal2[at / 8] >> (7 - at % 8)) & 1u);
        }
        for (unsigned int b = 0; b < bits; ++b) {
            std::size_t const at = k * bits + b;
            out[at / 8] = static_cast<std::uint8_t>(out[at / 8] | ((code >> b) & 1u) << (at % 8));
        }
    }
    return out;
}

// A G.726 stream of avenc_g726 at `bits` per code word: the pipeline that
// makes it, ending in the encoder's caps.
inline std::string g726Source(unsigned int bits, unsigned int buffers)
{
    return "audiotestsrc num-buffers=" + std::to_string(buffers) +
           " samplesperbuffer=160 ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! avenc_g726 code-size=" +
           std::to_string(bits);
}

}  // namespace gstmedia
