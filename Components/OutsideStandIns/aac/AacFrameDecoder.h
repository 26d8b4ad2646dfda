#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// AAC audio from an ADTS or LOAS (LATM) byte stream to interleaved 32-bit
// PCM through libavcodec. The bytes may come cut anywhere: libavcodec's
// parser finds the frames. The framing is recognised by the first sync word
// seen, and again after a reset.
//
// Plain code without the framework; one thread at a time.
class AacFrameDecoder
{
public:
    enum class Framing { None, Adts, Loas };

    struct Frame
    {
        std::vector<std::int32_t> const& samples;  // interleaved
        int sampleRate;
        int channels;
        int samplesPerChannel;
        std::size_t codedBytes;  // size of the coded frame
        Framing framing;
    };
    using Sink = std::function<void(Frame const&)>;

    explicit AacFrameDecoder(Sink sink);
    ~AacFrameDecoder();
    AacFrameDecoder(AacFrameDecoder const&) = delete;
    AacFrameDecoder& operator=(AacFrameDecoder const&) = delete;

    // Decodes what the bytes complete, handing each frame to the sink.
    // Frames that do not decode are skipped; false when libavcodec could not
    // be set up at all.
    bool feed(std::uint8_t const* data, std::size_t size);
    // The end of the stream: the frames libavcodec still holds.
    void drain();
    // A discontinuity: what is held is dropped and the framing found anew.
    void reset();

    Framing framing() const;
    // Frames libavcodec refused since the last reset.
    int failedFrames() const;

private:
    struct Codec;

    static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

    // Where the first believable frame of the pending bytes starts, with
    // the decoder opened for its framing; 0 with no framing yet, kFailed
    // when libavcodec could not be set up. At the end of the stream a
    // frame that fits is believed without a next one.
    std::size_t findFraming(bool atEnd);
    bool open(Framing framing);
    // Bytes of a known framing through the parser into the decoder.
    void parse(std::uint8_t const* data, std::size_t size);
    // One coded frame (none: flush) into the decoder, and every frame it
    // gives back out to the sink.
    void decode(std::uint8_t const* data, std::size_t size);

    std::unique_ptr<Codec> m_Codec;
    Sink m_Sink;
};
