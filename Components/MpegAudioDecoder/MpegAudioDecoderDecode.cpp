// The decoder's command handlers: start and stop, one frame per pass over
// an input packet, flush and end of stream, the time stamps and format of
// the PCM packets and the status they report.

#include <cstdlib>
#include <mutex>

#include "MetaTime.h"
#include "MpegAudioDecoderSettings.h"
#include "StreamPacket.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"

namespace {

// Runs on the decoder's command thread and carries out each queued command. DoStart snapshots the
// parameters into Settings and opens the kit through CreateDecoderInstance. DoProcessPacket routes
// an input packet to pass-through, end of stream or DecodeOneFrame. DecodeOneFrame feeds the kit
// the packet's unread bytes, decodes one frame into a packet from the bound allocator and reposts
// the input until the kit runs out of data. Output packets get their PCM format from
// PutOutputFormat and their times from PutPacketTime, which carries m_ExpectedPts from one packet
// to the next. DoStop closes the kit, and DoFlush closes it and posts a fresh start.
constexpr int kTraceInformation = 2;
constexpr int kTraceWarning = 3;
constexpr int kTraceError = 4;
// Ticks per second used when neither the packet nor any earlier packet gives a clock rate.
constexpr long long kDefaultClockRate = 27000000;

// One decode at a time in the whole process, whichever instance.
std::mutex& decodeLock()
{
    // A function-local static, so it is built on first use before any instance can lock it.
    static std::mutex lock;
    return lock;
}

// Layer III is not listed, so Layer III input takes the pass-through path in DoProcessPacket.
bool isMpegAudio(int format)
{
    return format == FID_MPEG_AUDIO || format == FID_MPEG_AUDIO_L1 || format == FID_MPEG_AUDIO_L2;
}

// Rows: MPEG-1, MPEG-2, MPEG-2.5; columns: layers I to III.
int const kFormats[3][3] = {
    {FID_MPEG_AUDIO_L1, FID_MPEG_AUDIO_L2, FID_MPEG_AUDIO_L3},
    {FID_MPEG_AUDIO, FID_MPEG_AUDIO, FID_MPEG_AUDIO},
    {FID_MPEG_AUDIO, FID_MPEG_AUDIO, FID_MPEG_AUDIO},
};

} // namespace

// Reached for any command slot without a handler of its own; returns 1 after the warning.
int CMpegAudioDecoder::DoDefault(CMP2DecoderCommand& record)
{
    TraceLine(kTraceWarning, __LINE__, __func__,
              "The executive function not defined. (command = %d, priority = %d)",
              static_cast<int>(record.command), record.priority);
    return 1;
}

int CMpegAudioDecoder::DoQuit(CMP2DecoderCommand&)
{
    return 0;
}

// Settings are read only here, so parameter changes take effect at the next start or flush. The
// cached stream info and the reported parameters are reset, so the first decoded frame reports
// again. Each kit feature is gated by its capability bit; for example, without the MPEG Surround
// bit surroundLevel is -1 and no surround call is made. The binaural values are read only for
// level 2 and otherwise keep what Settings last held.
int CMpegAudioDecoder::DoStart(CMP2DecoderCommand&)
{
    Settings& s = *m_Settings;
    s.outputChannels = ReadInt(m_OutputChannels);
    s.outputBits = ReadInt(m_OutputBits);
    m_CachedFormat = -1;
    m_CachedRate = 0;
    m_CachedChannels = 0;
    m_Format.put_Value(-1);
    m_SampleRate.put_Value(0);
    m_Channels.put_Value(0);
    m_Bitrate.put_Value(0);
    s.dabScfCrc = (m_Capabilities & CDK_MP2DEC_CAP_DAB) && ReadInt(m_DabScfCrc) ? 1 : 0;
    s.drcLevel = (m_Capabilities & CDK_MP2DEC_CAP_DAB_DRC) ? ReadInt(m_DrcLevel) : -1;
    s.surroundLevel = (m_Capabilities & CDK_MP2DEC_CAP_MPEG_SURROUND) ? ReadInt(m_SurroundLevel) : -1;
    if (s.surroundLevel == 2) {
        s.binauralQuality = ReadInt(m_BinauralQuality);
        s.binauralPreset = ReadInt(m_BinauralPreset);
        s.binauralDistance = ReadInt(m_BinauralDistance);
        s.dialogClarity = ReadInt(m_DialogClarity);
        s.frontAngle = ReadInt(m_FrontAngle);
        s.backAngle = ReadInt(m_BackAngle);
        s.qmfType = ReadInt(m_QmfType);
    }
    // The clock rate and expected time restart, so the first packet sets them afresh.
    m_ClockRate = -1;
    m_ExpectedPts = 0;
    return CreateDecoderInstance();
}

// Any open kit is closed first, so a call from DoStart or from end of stream starts decoding from
// nothing.
int CMpegAudioDecoder::CreateDecoderInstance()
{
    CloseDecoder();
    Settings const& s = *m_Settings;
    CDK_RESULT const opened = CDK_mp2dec_open(&m_Kit, s.dabScfCrc, 0);
    if (!m_Kit) {
        TraceLine(kTraceError, __LINE__, __func__, "Unable to create decoder instance. (0x%x(%d), %s)",
                  static_cast<unsigned int>(CDK_INVALID_HANDLE), static_cast<int>(CDK_INVALID_HANDLE),
                  CDK_mp2dec_getErrorText(CDK_INVALID_HANDLE));
        return 1;
    }
    // When open reports failure yet gives a handle, m_Kit stays set with no stream info, so
    // packets return 1 until the next CloseDecoder.
    if (opened != CDK_OK)
        return 1;
    struct Call
    {
        int parameter;
        int value;
    };
    // The calls go out in this order. Surround level 2 without DRC makes ten: output channels,
    // surround, binaural and its six values, then QMF type. Level 0 makes three.
    std::vector<Call> calls;
    if (s.drcLevel >= 0)
        calls.push_back({CDK_MP2DEC_DRC_LEVEL, s.drcLevel});
    calls.push_back({CDK_MP2DEC_OUTPUT_CHANNELS, s.outputChannels});
    if (s.surroundLevel == 1)
        calls.push_back({CDK_MP2DEC_SURROUND_BLIND, 1});
    if (s.surroundLevel >= 0)
        calls.push_back({CDK_MP2DEC_SURROUND, 1});
    if (s.surroundLevel == 2) {
        Call const binaural[] = {
            {CDK_MP2DEC_SURROUND_BINAURAL, 1},
            {CDK_MP2DEC_BINAURAL_QUALITY, s.binauralQuality},
            {CDK_MP2DEC_BINAURAL_PRESET, s.binauralPreset},
            {CDK_MP2DEC_BINAURAL_DISTANCE, s.binauralDistance},
            {CDK_MP2DEC_BINAURAL_DIALOG_CLARITY, s.dialogClarity},
            {CDK_MP2DEC_BINAURAL_FRONT_ANGLE, s.frontAngle},
            {CDK_MP2DEC_BINAURAL_BACK_ANGLE, s.backAngle},
        };
        calls.insert(calls.end(), std::begin(binaural), std::end(binaural));
    }
    if (s.surroundLevel >= 0)
        calls.push_back({CDK_MP2DEC_QMF_TYPE, s.qmfType});
    // A setting the kit refuses fails the start rather than decoding
    // otherwise than asked.
    for (Call const& call : calls)
        if (CDK_mp2dec_setParam(m_Kit, call.parameter, call.value) != CDK_OK)
            return 1;
    // Fetched once, after the settings are applied; CloseDecoder clears it together with the
    // handle.
    m_StreamInfo = CDK_mp2dec_getStreamInfo(m_Kit);
    return 0;
}

void CMpegAudioDecoder::CloseDecoder()
{
    if (m_Kit)
        CDK_mp2dec_close(m_Kit);
    m_Kit = nullptr;
    m_StreamInfo = nullptr;  // the kit's record goes with the handle
}

// Pending packets are dropped before the kit closes, so none reaches a closed decoder; a later
// start reopens it.
int CMpegAudioDecoder::DoStop(CMP2DecoderCommand&)
{
    RemoveCommands(CMD_PROCESS_PACKET);
    CloseDecoder();
    return 0;
}

// The flush marker goes downstream before the kit closes, and the restart posted at priority 1
// rereads the parameters. m_FlushDone is released only during a control-command flush, so a flush
// from a discontinuity packet leaves it untouched; the result is PostCommand's.
int CMpegAudioDecoder::DoFlush(CMP2DecoderCommand&)
{
    SendFlagPacket(BV_SPF_FLUSH_QUEUES);
    CloseDecoder();
    int const result = PostCommand(CMD_START, 1);
    if (m_Flushing)
        m_FlushDone.release(0);
    return result;
}

int CMpegAudioDecoder::DoProcessPacket(CMP2DecoderCommand& record)
{
    IStreamPacket* const in = record.packet.get();
    if (!in)
        return 1;
    long long pts = -1;
    // Offset 0 marks a packet's first pass. End of stream, PTS and clock rate are read only then,
    // so reposted passes keep pts at -1 and PutPacketTime continues from m_ExpectedPts.
    if (record.offset == 0) {
        int flags = 0;
        in->getFlags(&flags);
        // End of stream reopens the kit, which drops the data it buffered, restarts the expected
        // time and passes the marker downstream; 3 is returned with no repost.
        if (flags & BV_SPF_END_OF_STREAM) {
            CreateDecoderInstance();
            m_ExpectedPts = 0;
            SendFlagPacket(BV_SPF_END_OF_STREAM);
            return 3;
        }
        long long rate = 0;
        in->getPTS(&pts);
        in->getClockRate(&rate);
        // A packet with rate 0 arriving before any rated packet falls back to 27000000, which then
        // serves later packets without a rate.
        if (rate < 1)
            rate = m_ClockRate;
        if (rate < 1)
            rate = kDefaultClockRate;
        m_ClockRate = rate;
    }
    int format = 0;
    in->getFormatID(&format);
    // Non-MPEG input, Layer III included, is forwarded as the same packet when pass-through is on
    // and is otherwise dropped.
    if (!isMpegAudio(format)) {
        if (ReadInt(m_PassThrough))
            SendPacket(in, 0);
        return 0;
    }
    // After a failed start or a stop there is no kit, and the packet is dropped with 1.
    if (!m_Kit || !m_StreamInfo)
        return 1;
    unsigned int length = 0;
    in->getActualDataLength(&length);
    // An empty packet is dropped with 5 and never reaches the kit.
    if (length == 0) {
        TraceLine(kTraceWarning, __LINE__, __func__, "The empty input packet.");
        return 5;
    }
    return DecodeOneFrame(record, pts);
}

// Each pass produces at most one output packet. Without a free output packet the input is reposted
// unchanged at priority 3 and the thread pauses briefly, so a full downstream slows decoding
// instead of dropping input.
int CMpegAudioDecoder::DecodeOneFrame(CMP2DecoderCommand& record, long long pts)
{
    CRefHolder<IStreamPacket> out;
    std::int32_t* buffer = nullptr;
    unsigned int capacity = 0;
    if (PrepareOutputPacket(out, buffer, capacity) != 0 || !out) {
        // Nothing is lost: the packet keeps its place ahead of later ones.
        Repost(record, 3);
        metaSleep(10);
        return 3;
    }
    unsigned char* data = nullptr;
    unsigned int length = 0;
    record.packet->getPointer(&data);
    record.packet->getActualDataLength(&length);
    // The kit takes what it can and reports the rest in left. With length 1000 and offset 0, 600
    // taken and 400 left gives offset 600, and the next pass feeds only those 400 bytes.
    if (length > record.offset) {
        unsigned int left = length - record.offset;
        CDK_mp2dec_fill(m_Kit, data + record.offset, left, &left);
        record.offset = length - left;
    }
    unsigned int samples = 0;
    CDK_RESULT result;
    {
        std::lock_guard<std::mutex> const hold(decodeLock());
        result = CDK_mp2dec_decode(m_Kit, buffer, capacity, &samples, 0, 0, 0, 0);
    }
    // A success reposts the input even when no bytes came out, so the kit keeps draining it; only
    // a failed decode ends the packet. With 32-bit output, 2304 samples make 9216 bytes.
    if (result >= 0) {
        unsigned int const bytes = samples * static_cast<unsigned int>(m_Settings->outputBits) / 8;
        if (bytes) {
            out->putActualDataLength(bytes);
            PutOutputFormat(out.get());
            PutPacketTime(out.get(), m_ClockRate, pts);
            SendPacket(out.get(), 0);
        }
        Repost(record, 3);
        return 0;
    }
    // Sync-search and needs-data results are the usual end of a packet's data and are not traced.
    // In every failed case the input is not reposted, and the unused output packet is released.
    if (result != CDK_MP2DEC_SYNC_SEARCHED && result != CDK_MP2DEC_SYNC_NEEDS_DATA)
        TraceLine(kTraceError, __LINE__, __func__, "Unexpected error! (0x%x(%d), %s)",
                  static_cast<unsigned int>(result), static_cast<int>(result),
                  CDK_mp2dec_getErrorText(result));
    return 0;
}

int CMpegAudioDecoder::PrepareOutputPacket(CRefHolder<IStreamPacket>& packet, std::int32_t*& buffer,
                                           unsigned int& capacity)
{
    // The outputs start empty, so an early return leaves nothing for the caller.
    packet.reset();
    buffer = nullptr;
    capacity = 0;
    CRefHolder<IStreamPacketAllocator> const allocator = BoundAllocator();
    int free = 0;
    // A missing allocator or no free packet returns 3 without a trace, the case DecodeOneFrame
    // waits out; a failed fetch or an unusable buffer returns 1.
    if (!allocator || allocator->getFreeCount(&free) != BV_OK || free < 1)
        return 3;
    if (allocator->getFreePacket(packet.receive()) == BV_OK && packet) {
        unsigned char* data = nullptr;
        unsigned int size = 0;
        // Flags are cleared so none left on a packet from the allocator carries into the output.
        packet->putFlags(0);
        packet->getPointer(&data);
        packet->getSize(&size);
        if (data && size >= sizeof(std::int32_t)) {
            buffer = reinterpret_cast<std::int32_t*>(data);
            // Capacity counts 32-bit samples: a 65536-byte packet holds 16384.
            capacity = size / sizeof(std::int32_t);
            return 0;
        }
        packet.reset();
    }
    TraceLine(kTraceError, __LINE__, __func__, "Failed to prepare the output packet.");
    return 1;
}

int CMpegAudioDecoder::PutPacketTime(IStreamPacket* packet, long long clockRate, long long pts)
{
    if (!packet || !m_StreamInfo)
        return 1;
    unsigned int length = 0;
    packet->getActualDataLength(&length);
    // A missing PTS (below 1) takes the expected time, or 0 before there is one. A given PTS far
    // from the expected one is only traced, never corrected; the threshold is clockRate/200, which
    // is 135000 ticks at 27000000.
    if (pts < 1) {
        pts = m_ExpectedPts < 0 ? 0 : m_ExpectedPts;
    } else if (m_ExpectedPts >= 1 && std::llabs(pts - m_ExpectedPts) > clockRate / 200) {
        TraceLine(kTraceWarning, __LINE__, __func__,
                  "pts = %lli, expected_pts = %lli, pts - expected_pts = %lli", pts, m_ExpectedPts,
                  pts - m_ExpectedPts);
    }
    // Time advances by the packet's share of a second. At 48000 Hz, 2 channels and 32 bits that is
    // 384000 bytes a second, so 9216 bytes move m_ExpectedPts by 9216 × 27000000 / 384000 = 648000
    // ticks. With a zero rate the expected time stays put.
    long long const bytesPerSecond = static_cast<long long>(m_StreamInfo->outputSampleRate) *
                                     m_StreamInfo->outputChannels * m_Settings->outputBits / 8;
    if (bytesPerSecond != 0)
        m_ExpectedPts = pts + static_cast<long long>(length) * clockRate / bytesPerSecond;
    packet->putClockRate(clockRate);
    packet->putPTS(pts);
    packet->putDTS(pts);
    // The packet's span runs from its own time to the next expected time.
    packet->putTime(pts, m_ExpectedPts);
    return 0;
}

// Rate and channels come from the kit's output fields, while UpdateInfoParameters reports
// sampleRate and channels. The block holds bits × channels / 8 bytes per sample frame and that
// times the rate per second, so 32-bit stereo at 48000 gives 8 and 384000.
void CMpegAudioDecoder::PutOutputFormat(IStreamPacket* packet)
{
    CDK_MP2DEC_STREAMINFO const& info = *m_StreamInfo;
    auto const bits = static_cast<std::uint32_t>(m_Settings->outputBits);
    auto const channels = static_cast<std::uint32_t>(info.outputChannels);
    auto const rate = static_cast<std::uint32_t>(info.outputSampleRate);
    AudioInfo block{rate, 0, bits, bits * channels / 8, channels, 0, bits * channels / 8 * rate};
    packet->putFormatID(static_cast<int>(FID_PCM_DECODED));
    packet->putFormat(reinterpret_cast<unsigned char const*>(&block), sizeof block);
    UpdateInfoParameters(info);
}

void CMpegAudioDecoder::UpdateInfoParameters(CDK_MP2DEC_STREAMINFO const& info)
{
    // Version 0 to 2 selects the row and layer 1 to 3 the column, so version 0 with layer 2 gives
    // MPEG-1 Layer 2; anything else reports -1, listed as Unknown.
    bool const known = info.version >= 0 && info.version <= 2 && info.layer >= 1 && info.layer <= 3;
    int const format = known ? kFormats[info.version][info.layer - 1] : -1;
    // The bitrate is not compared, so a bitrate change alone leaves m_Bitrate and the event
    // untouched.
    if (format == m_CachedFormat && info.sampleRate == m_CachedRate &&
        info.channels == m_CachedChannels)
        return;
    m_CachedFormat = format;
    m_CachedRate = info.sampleRate;
    m_CachedChannels = info.channels;
    m_Format.put_Value(format);
    m_SampleRate.put_Value(info.sampleRate);
    m_Channels.put_Value(info.channels);
    m_Bitrate.put_Value(info.bitrate);
    CMetaString text;
    m_Format.get_Text(text);
    TraceLine(kTraceInformation, __LINE__, __func__,
              "format='%s', sample_rate=%d, channels=%d, bitrate=%d", text.charArray(),
              info.sampleRate, info.channels, info.bitrate);
    // Raised only on a change, so steady input raises it once per start.
    RaiseEvent(kInformationChanged, m_Name.charArray());
}

// The flags are OR-ed onto the packet's own, and every output carries kPin as its original stream
// id; pass-through packets are changed in place.
void CMpegAudioDecoder::SendPacket(IStreamPacket* packet, int flags)
{
    int old = 0;
    packet->getFlags(&old);
    packet->putFlags(old | flags);
    packet->putOriginalStreamId(kPin);
    Deliver(kPin, packet);
}

// An empty packet of format FID_NONE whose only content is the flag.
void CMpegAudioDecoder::SendFlagPacket(int flags)
{
    CRefHolder<CStreamPacket> const packet = makeRef<CStreamPacket>(0u, nullptr, 0ul);
    packet->putActualDataLength(0);
    packet->putFormatID(static_cast<int>(FID_NONE));
    SendPacket(packet.get(), flags);
}
