#pragma once

// What the tests of the MPEG audio kit and components share: the fixture
// streams, a frame splitter, ffmpeg as the reference decoder and the
// signal-to-noise ratio between two decodes.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bvtest/RunCommand.h"

namespace mpatest {

inline std::string fixture(std::string const& name)
{
    return std::string(MPEG_AUDIO_FIXTURES) + "/" + name;
}

inline std::vector<std::uint8_t> readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(std::string const& path, std::vector<std::uint8_t> const& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The length of the MPEG audio frame whose header starts at p (at least 4
// bytes), 0 when it is no Layer I or II header.
inline std::size_t frameLength(std::uint8_t const* p)
{
    static int const kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    static int const kL1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
    static int const kL2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static int const kLsf[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    int const version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int const layer = 4 - ((p[1] >> 1) & 3);
    int const rateIndex = (p[2] >> 2) & 3;
    int const bitrateIndex = p[2] >> 4;
    if (version == 1 || layer > 2 || layer < 1 || rateIndex == 3)
        return 0;
    int const rate = kRates[version == 3 ? 0 : version == 2 ? 1 : 2][rateIndex];
    int const kbps = (version != 3 ? kLsf : layer == 1 ? kL1 : kL2)[bitrateIndex];
    int const padding = (p[2] >> 1) & 1;
    if (kbps == 0)
        return 0;
    if (layer == 1)
        return static_cast<std::size_t>((12 * kbps * 1000 / rate + padding) * 4);
    return static_cast<std::size_t>(144 * kbps * 1000 / rate + padding);
}

// The stream cut into its frames (junk before a header is skipped).
inline std::vector<std::vector<std::uint8_t>> frames(std::vector<std::uint8_t> const& stream)
{
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        std::size_t const length = frameLength(&stream[at]);
        if (length == 0 || at + length > stream.size()) {
            ++at;
            continue;
        }
        out.emplace_back(stream.begin() + static_cast<long>(at),
                         stream.begin() + static_cast<long>(at + length));
        at += length;
    }
    return out;
}

// A silent MPEG-1 Layer I frame, 48 kHz stereo at 384 kbit/s: a header and
// no bits allocated to any sub-band.
inline std::vector<std::uint8_t> silentLayer1Frame()
{
    std::vector<std::uint8_t> frame(384, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFF;  // MPEG-1, Layer I, no CRC
    frame[2] = 0xC4;  // 384 kbit/s, 48 kHz, no padding
    return frame;
}

// Runs a command line made of fixed arguments and paths of the test's own
// scratch folder; true when it succeeded.
inline bool run(std::string const& command)
{
    int code = -1;
    runCommand(command, &code);
    return code == 0;
}

// ffmpeg's decode of the first audio stream of a file (an MPEG audio
// elementary stream unless container names ffmpeg's demuxer) as
// interleaved 32-bit samples.
inline std::vector<std::int32_t> ffmpegDecode(std::string const& input, std::string const& scratch,
                                              std::string const& container = "mp3")
{
    std::string const raw = scratch + "/ffmpeg-decode.raw";
    if (!run("ffmpeg -v error -y -f " + container + " -i '" + input +
             "' -map 0:a:0 -f s32le -c:a pcm_s32le '" + raw + "'"))
        return {};
    std::vector<std::uint8_t> const bytes = readFile(raw);
    std::vector<std::int32_t> samples(bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int32_t>(bytes[4 * i] | (bytes[4 * i + 1] << 8) |
                                               (bytes[4 * i + 2] << 16) |
                                               (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24));
    return samples;
}

// Signal-to-noise ratio in dB of got against want, over the words they
// share from the given offsets; -1000 when nothing is shared.
inline double snrDb(std::vector<std::int32_t> const& want, std::vector<std::int32_t> const& got,
                    std::size_t wantFrom = 0, std::size_t gotFrom = 0)
{
    double signal = 0;
    double noise = 0;
    std::size_t n = 0;
    for (; wantFrom + n < want.size() && gotFrom + n < got.size(); ++n) {
        double const w = want[wantFrom + n];
        double const d = w - static_cast<double>(got[gotFrom + n]);
        signal += w * w;
        noise += d * d;
    }
    if (n == 0)
        return -1000;
    return 10 * std::log10((signal + 1) / (noise + 1));
}

// Interleaved 32-bit tones: 440 Hz on the first channel, 1000 Hz on the
// second.
inline std::vector<std::int32_t> tones(unsigned int rate, unsigned int channels, std::size_t frames)
{
    std::vector<std::int32_t> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned int c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<std::int32_t>(
                0.5 * 2147483647.0 * std::sin(2 * M_PI * (c ? 1000.0 : 440.0) * static_cast<double>(i) / rate));
    return out;
}

} // namespace mpatest
