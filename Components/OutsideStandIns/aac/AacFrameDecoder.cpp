/*
 * Turns an ADTS or LOAS byte stream into interleaved 32-bit PCM through libavcodec. feed() gathers
 * bytes in pending until findFraming() sees a sync word confirmed by the next frame's header, and
 * open() then sets up the decoder and parser for that framing. From then on every byte goes
 * through parse(), where the parser cuts out coded frames, and decode(), which sends each one to
 * the decoder and converts what comes back with sampleOf() before handing it to the sink. drain()
 * settles still-pending bytes with end-of-stream rules, flushes the parser and the decoder, and
 * then resets, so the next stream has its framing found anew.
 */
#include "AacFrameDecoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

namespace {

// libav's free functions take the address of the pointer so they can null it; the deleter passes
// the address of its own copy, so unique_ptr can use them.
template <class T, void (*Free)(T**)>
struct AvDeleter
{
    void operator()(T* object) const { Free(&object); }
};
// av_parser_close takes the pointer itself; this gives it the T** shape that AvDeleter calls.
void closeParser(AVCodecParserContext** parser)
{
    av_parser_close(*parser);
}
using ContextPtr = std::unique_ptr<AVCodecContext, AvDeleter<AVCodecContext, avcodec_free_context>>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, AvDeleter<AVCodecParserContext, closeParser>>;
using PacketPtr = std::unique_ptr<AVPacket, AvDeleter<AVPacket, av_packet_free>>;
using FramePtr = std::unique_ptr<AVFrame, AvDeleter<AVFrame, av_frame_free>>;

// The framing whose header starts at p, with the length of its frame (0
// when the header is too short to tell); None when no header starts there.
struct Header
{
    AacFrameDecoder::Framing framing = AacFrameDecoder::Framing::None;
    std::size_t length = 0;
};

Header headerAt(std::uint8_t const* p, std::size_t left)
{
    if (left >= 2 && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0) {  // 12-bit sync, layer 0
        // Too few bytes for the length: the framing is named but the length is 0, which
        // findFraming() treats as not yet decidable.
        if (left < 6)
            return {AacFrameDecoder::Framing::Adts, 0};
        // The 13-bit frame length spans bytes 3 to 5: with p[3]&3 = 0, p[4] = 0x20 and p[5] = 0 it
        // is 0x20 << 3 = 256. A length below 7 cannot hold even the header, so such a sync is not
        // taken.
        std::size_t const length = ((p[3] & 3u) << 11) | (std::size_t(p[4]) << 3) | (p[5] >> 5);
        return {length >= 7 ? AacFrameDecoder::Framing::Adts : AacFrameDecoder::Framing::None, length};
    }
    if (left >= 2 && p[0] == 0x56 && (p[1] & 0xE0) == 0xE0) {  // 11-bit LOAS sync
        if (left < 3)
            return {AacFrameDecoder::Framing::Loas, 0};
        // The 13-bit length counts the bytes after the 3-byte header, so 3 is added: low bits of
        // p[1] at 0 and p[2] = 100 give a 103-byte frame.
        return {AacFrameDecoder::Framing::Loas, (((p[1] & 0x1Fu) << 8) | p[2]) + 3};
    }
    return {};
}

// Bytes kept while no framing is known: more than two of the longest frames.
constexpr std::size_t kMaxPending = 3 * 8192;

std::int32_t fromFloat(double value)
{
    double const scaled = std::lround(value * 2147483648.0);
    return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

// Sample i of channel c of the frame, as a 32-bit integer sample.
std::int32_t sampleOf(AVFrame const& frame, int c, int i, int channels)
{
    auto const format = static_cast<AVSampleFormat>(frame.format);
    // Planar formats keep each channel in its own plane, indexed by sample; packed formats
    // interleave channels in plane 0, so sample i of channel c sits at i * channels + c. The
    // packed form of either picks the element type.
    bool const planar = av_sample_fmt_is_planar(format);
    int const plane = planar ? c : 0;
    int const index = planar ? i : i * channels + c;
    std::uint8_t const* data = frame.extended_data[plane];
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
        return fromFloat(reinterpret_cast<float const*>(data)[index]);
    case AV_SAMPLE_FMT_DBL:
        return fromFloat(reinterpret_cast<double const*>(data)[index]);
    case AV_SAMPLE_FMT_S32:
        return reinterpret_cast<std::int32_t const*>(data)[index];
    case AV_SAMPLE_FMT_S16:
        // 16-bit samples move into the top half so they share the 32-bit scale (0x4000 becomes
        // 0x40000000); the shift is done unsigned so negative values stay defined.
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(reinterpret_cast<std::int16_t const*>(data)[index]) << 16);
    default:
        // Any other sample format comes out as silence.
        return 0;
    }
}

} // namespace

struct AacFrameDecoder::Codec
{
    Framing framing = Framing::None;
    // context and parser are set only after open() succeeded; reset() drops them again.
    ContextPtr context;
    ParserPtr parser;
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    std::vector<std::int32_t> samples;
    std::vector<std::uint8_t> pending;  // while no framing is known
    std::vector<std::uint8_t> input;    // with the padding libavcodec reads into
    // Packets the decoder refused, counted in decode().
    int failed = 0;
};

AacFrameDecoder::AacFrameDecoder(Sink sink) : m_Codec(std::make_unique<Codec>()), m_Sink(std::move(sink))
{
}

AacFrameDecoder::~AacFrameDecoder() = default;

AacFrameDecoder::Framing AacFrameDecoder::framing() const
{
    return m_Codec->framing;
}

int AacFrameDecoder::failedFrames() const
{
    return m_Codec->failed;
}

void AacFrameDecoder::reset()
{
    Codec& c = *m_Codec;
    // Without parser and context the next feed() looks for a framing again; packet, frame and
    // buffers are kept for reuse.
    c.parser.reset();
    c.context.reset();
    c.framing = Framing::None;
    c.pending.clear();
    c.failed = 0;
}

bool AacFrameDecoder::feed(std::uint8_t const* data, std::size_t size)
{
    Codec& c = *m_Codec;
    // A failed allocation in Codec's initializers makes every feed() answer false.
    if (!c.packet || !c.frame)
        return false;
    if (c.framing != Framing::None) {
        parse(data, size);
        return true;
    }
    // The bytes collect because a sync word is believed only once the next frame's header has
    // arrived too.
    c.pending.insert(c.pending.end(), data, data + size);
    std::size_t const at = findFraming(false);
    if (c.framing == Framing::None) {
        if (c.pending.size() > kMaxPending)
            c.pending.erase(c.pending.begin(), c.pending.end() - static_cast<long>(kMaxPending / 3));
        // at is 0 both while waiting and when nothing was found, so the answer is false only when
        // open() failed.
        return at != kFailed;
    }
    // Bytes before the first believed frame are dropped; the rest is copied out so pending can be
    // cleared before parsing.
    std::vector<std::uint8_t> const start(c.pending.begin() + static_cast<long>(at), c.pending.end());
    c.pending.clear();
    parse(start.data(), start.size());
    return true;
}

std::size_t AacFrameDecoder::findFraming(bool atEnd)
{
    Codec& c = *m_Codec;
    std::uint8_t const* const bytes = c.pending.data();
    std::size_t const size = c.pending.size();
    // headerAt needs at least two bytes, hence at + 1 < size.
    for (std::size_t at = 0; at + 1 < size; ++at) {
        Header const first = headerAt(bytes + at, size - at);
        if (first.framing == Framing::None)
            continue;
        // A sync word is believed when the next frame starts where the
        // header says, or at the end of the stream when the frame fits.
        std::size_t const next = at + first.length;
        // An ADTS header at 0 with length 256 is judged only once 259 bytes are in, which gives
        // the next header's first three bytes, and it is believed only if an ADTS header starts at
        // 256.
        if (first.length == 0 || next + 3 > size) {
            if (!atEnd)
                return 0;  // wait for more bytes
            // At the end of the stream only a frame that fits wholly within the bytes counts.
            if (first.length == 0 || next > size)
                continue;
        } else if (headerAt(bytes + next, size - next).framing != first.framing) {
            continue;
        }
        if (!open(first.framing))
            return kFailed;
        return at;
    }
    // No believable frame among the bytes so far.
    return 0;
}

bool AacFrameDecoder::open(Framing framing)
{
    Codec& c = *m_Codec;
    AVCodecID const id = framing == Framing::Adts ? AV_CODEC_ID_AAC : AV_CODEC_ID_AAC_LATM;
    AVCodec const* codec = avcodec_find_decoder(id);
    ContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    ParserPtr parser(av_parser_init(id));
    // State changes only on success, so a failed open leaves the decoder as it was.
    if (!context || !parser || avcodec_open2(context.get(), codec, nullptr) < 0)
        return false;
    c.context = std::move(context);
    c.parser = std::move(parser);
    c.framing = framing;
    return true;
}

void AacFrameDecoder::parse(std::uint8_t const* data, std::size_t size)
{
    Codec& c = *m_Codec;
    c.input.assign(data, data + size);
    // libavcodec may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the input, so the bytes
    // are copied into a zero-padded buffer.
    c.input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::uint8_t const* left = c.input.data();
    while (size > 0) {
        std::uint8_t* frame = nullptr;
        int frameSize = 0;
        // The parser may hold bytes across calls and gives back a coded frame once one is whole,
        // pointing either into its own buffer or into the input.
        int const used = av_parser_parse2(c.parser.get(), c.context.get(), &frame, &frameSize, left,
                                          static_cast<int>(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            return;
        left += used;
        size -= static_cast<std::size_t>(used);
        if (frameSize > 0)
            decode(frame, static_cast<std::size_t>(frameSize));
        else if (used == 0)
            return;
    }
}

void AacFrameDecoder::drain()
{
    Codec& c = *m_Codec;
    if (c.framing == Framing::None && !c.pending.empty()) {
        // End-of-stream rules: a last frame that fits is believed without a following header.
        std::size_t const at = findFraming(true);
        if (c.framing != Framing::None) {
            std::vector<std::uint8_t> const start(c.pending.begin() + static_cast<long>(at), c.pending.end());
            parse(start.data(), start.size());
        }
    }
    c.pending.clear();
    if (!c.context)
        return;
    std::uint8_t* frame = nullptr;
    int frameSize = 0;
    // Empty input tells the parser the stream has ended, so it gives up a frame it was still
    // holding.
    av_parser_parse2(c.parser.get(), c.context.get(), &frame, &frameSize, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (frameSize > 0)
        decode(frame, static_cast<std::size_t>(frameSize));
    // A null packet puts the decoder into draining, and the receive loop then hands out every
    // frame it still buffered.
    decode(nullptr, 0);
    // The decoder took its flush; a later stream starts on a fresh one.
    reset();
}

void AacFrameDecoder::decode(std::uint8_t const* data, std::size_t size)
{
    Codec& c = *m_Codec;
    AVPacket* packet = nullptr;
    if (data) {
        // The packet borrows bytes without a reference, so avcodec_send_packet copies them; unref
        // clears whatever the previous packet left.
        av_packet_unref(c.packet.get());
        c.packet->data = const_cast<std::uint8_t*>(data);
        c.packet->size = static_cast<int>(size);
        packet = c.packet.get();
    }
    if (avcodec_send_packet(c.context.get(), packet) < 0) {
        // A refused packet is counted and skipped; it yields no frame.
        ++c.failed;
        return;
    }
    while (avcodec_receive_frame(c.context.get(), c.frame.get()) == 0) {
        AVFrame const& f = *c.frame;
        int const channels = f.ch_layout.nb_channels;
        // samples is reused for each frame and reaches the sink by reference, so it is valid only
        // during the sink call.
        c.samples.resize(static_cast<std::size_t>(f.nb_samples) * static_cast<std::size_t>(channels));
        std::size_t at = 0;
        for (int i = 0; i < f.nb_samples; ++i)
            for (int ch = 0; ch < channels; ++ch)
                c.samples[at++] = sampleOf(f, ch, i, channels);
        if (m_Sink)
            m_Sink(Frame{c.samples, f.sample_rate, channels, f.nb_samples, size, c.framing});
        av_frame_unref(c.frame.get());
    }
}
