// "AAC Decoder" stand-in: AAC to PCM through libavcodec.

#include "AacDecoder.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "MetaMutex.h"
#include "StreamPacket.h"
#include "StreamPacketAllocator.h"
#include "bv/EngineEvents.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"
#include "bv/MediaRecords.h"

namespace {

// Trace levels passed to TraceLine.
constexpr int kTraceInformation = 2;
constexpr int kTraceWarning = 3;
constexpr int kTraceError = 4;
// Own pool: a frame of 2048 samples of 8 channels in 32 bits fits a packet.
constexpr unsigned int kPoolPackets = 64;
// The largest frame is exactly 2048 × 8 × 4 = 65536 bytes.
constexpr unsigned int kPacketBytes = 65536;
// How long a frame waits for a consumer to give a packet back.
constexpr int kPacketWaits = 40;
// A frame waits at most 40 × 5 ms = 200 ms for a free packet before it is dropped.
constexpr auto kPacketWait = std::chrono::milliseconds(5);

// Only these four ids are decoded; every other format goes out unchanged in OnReceive.
bool isAac(int format)
{
    switch (static_cast<unsigned int>(format)) {
    case FID_AAC:
    case FID_AAC_ADTS_FRAMED:
    case FID_AAC_ADTS:
    case FID_AAC_LOAS:
        return true;
    default:
        return false;
    }
}

} // namespace

CAacDecoder::CAacDecoder()
{
    IxParameter* const parameters[] = {&m_Format, &m_SampleRate, &m_Channels, &m_Bitrate};
    for (IxParameter* parameter : parameters)
        AddParameter(parameter);
    m_Format.put_AccessFlags(0xa01);
    for (IxParameter* status : {static_cast<IxParameter*>(&m_SampleRate), static_cast<IxParameter*>(&m_Channels),
                                static_cast<IxParameter*>(&m_Bitrate)})
        status->put_AccessFlags(0x201);
}

// Unbinding deactivates the component's own pool, but leaves a pool borrowed from a peer alone.
CAacDecoder::~CAacDecoder()
{
    BindAllocator(nullptr, false);
}

// Holding the receive lock means no packet can be decoded while the decoder is replaced. Setting
// m_InfoFormat to -1 makes the first decoded frame count as a change, so it sets the status
// parameters and raises the event.
BVRESULT CAacDecoder::OnStart()
{
    CMetaAutoMutex const hold(&ReceiveLock());
    m_Decoder = std::make_unique<AacFrameDecoder>(
        [this](AacFrameDecoder::Frame const& frame) { OnFrame(frame); });
    m_NextPts = -1;
    m_PendingPts = -1;
    m_InfoFormat = -1;
    m_InfoRate = 0;
    m_InfoChannels = 0;
    m_FailureReported = false;
    m_Format.put_Value(-1);
    m_SampleRate.put_Value(0);
    m_Channels.put_Value(0);
    m_Bitrate.put_Value(0);
    return BV_OK;
}

// After this, OnReceive finds no decoder and drops packets until the next start.
BVRESULT CAacDecoder::OnCompleteStop()
{
    CMetaAutoMutex const hold(&ReceiveLock());
    m_Decoder.reset();
    return BV_OK;
}

// The own pool is only created on pin kPin when nothing is bound yet. If the link on pin 100 came
// first, the peer's allocator stays. A link made later replaces the own pool, after deactivating
// it, and is marked external.
BVRESULT CAacDecoder::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (!peer)
        return BV_OK;
    if (pin == kPin && !BoundAllocator()) {
        auto own = makeRef<CStreamPacketAllocator>(m_Name.charArray(), 0ul, 0ul);
        own->activate(kPoolPackets, kPacketBytes);
        BindAllocator(own.get(), false);
    } else if (pin == kAllocatorLinkPin) {
        CRefHolder<IStreamPacketAllocator> peerAllocator;
        if (QueryPeerAllocator(peer, peerPin, peerAllocator.receive()) == BV_OK && peerAllocator)
            BindAllocator(peerAllocator.get(), true);
    }
    return BV_OK;
}

BVRESULT CAacDecoder::OnDisconnect(int pin, IBaseComponent* peer, int)
{
    if (pin == kAllocatorLinkPin && peer)
        BindAllocator(nullptr, false);
    return BV_OK;
}

// Flags are handled before the data: a discontinuity or flush resets the decoder and the PTS chain
// and sends the flags on, while end of stream drains the decoder and ends the packet.
BVRESULT CAacDecoder::OnReceive(int pin, IStreamPacket* packet)
{
    if (pin != kPin || !packet || !m_Decoder)
        return BV_OK;
    int flags = 0;
    packet->getFlags(&flags);
    if (flags & (BV_SPF_DISCONTINUITY | BV_SPF_FLUSH_QUEUES)) {
        m_Decoder->reset();
        m_NextPts = -1;
        SendFlags(flags & (BV_SPF_DISCONTINUITY | BV_SPF_FLUSH_QUEUES));
    }
    if (flags & BV_SPF_END_OF_STREAM) {
        m_Decoder->drain();
        SendFlags(BV_SPF_END_OF_STREAM);
        return BV_OK;
    }
    int format = 0;
    packet->getFormatID(&format);
    if (!isAac(format)) {
        // Other audio goes on as it came, so that one chain behind the MPEG
        // audio decoder serves every codec of the stream.
        packet->putOriginalStreamId(kPin);
        Deliver(kPin, packet);
        return BV_OK;
    }
    // UpdateInfo reads this to tell ADTS-framed input apart from the other non-LOAS formats.
    m_InputFormat = format;
    long long pts = -1;
    long long rate = 0;
    packet->getPTS(&pts);
    packet->getClockRate(&rate);
    if (rate > 0)
        m_ClockRate = rate;
    // A packet's PTS waits for the next decoded frame; packets without a PTS leave the
    // extrapolated chain in place.
    if (pts >= 0)
        m_PendingPts = pts;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    if (!data || length == 0)
        return BV_OK;
    bool const decoding = m_Decoder->feed(data, length);
    // The failure is traced only once per start, either because setup failed or because some
    // frames were skipped.
    if (!m_FailureReported && (!decoding || m_Decoder->failedFrames() > 0)) {
        m_FailureReported = true;
        TraceLine(kTraceError, __LINE__, __func__, "%s",
                  decoding ? "AAC frames that do not decode are skipped" : "The AAC decoder could not be set up");
    }
    return BV_OK;
}

void CAacDecoder::OnFrame(AacFrameDecoder::Frame const& frame)
{
    if (frame.sampleRate <= 0 || frame.channels <= 0)
        return;
    UpdateInfo(frame);
    CRefHolder<IStreamPacketAllocator> const allocator = BoundAllocator();
    if (!allocator)
        return;
    CRefHolder<IStreamPacket> out;
    // Tries up to kPacketWaits times, sleeping between tries, while consumers hold every packet.
    for (int wait = 0; wait < kPacketWaits && allocator->getFreePacket(out.receive()) != BV_OK; ++wait)
        std::this_thread::sleep_for(kPacketWait);
    if (!out) {
        TraceLine(kTraceWarning, __LINE__, __func__, "No free packet: a decoded frame is dropped");
        return;
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    out->getPointer(&data);
    out->getSize(&size);
    std::size_t const bytes = frame.samples.size() * sizeof(std::int32_t);
    if (!data || bytes > size) {
        TraceLine(kTraceError, __LINE__, __func__, "A decoded frame of %zu bytes does not fit a packet of %u",
                  bytes, size);
        return;
    }
    std::memcpy(data, frame.samples.data(), bytes);
    out->putActualDataLength(static_cast<unsigned int>(bytes));
    auto const channels = static_cast<std::uint32_t>(frame.channels);
    auto const sampleRate = static_cast<std::uint32_t>(frame.sampleRate);
    // Output is always 32-bit interleaved; stereo at 48 kHz gives 8 bytes per frame and 384000.
    AudioInfo const block{sampleRate, 0, 32, 4 * channels, channels, 0, 4 * channels * sampleRate};
    out->putFormatID(static_cast<int>(FID_PCM_DECODED));
    out->putFormat(reinterpret_cast<unsigned char const*>(&block), sizeof block);

    // The order is the waiting packet PTS, then the extrapolated one, then 0. With 1024 samples at
    // 48000 Hz and a 90 kHz clock, the next PTS moves on by 1920.
    long long const pts = m_PendingPts >= 0 ? m_PendingPts : (m_NextPts >= 0 ? m_NextPts : 0);
    m_PendingPts = -1;
    m_NextPts = pts + frame.samplesPerChannel * m_ClockRate / frame.sampleRate;
    out->putClockRate(m_ClockRate);
    out->putPTS(pts);
    out->putDTS(pts);
    out->putTime(pts, m_NextPts);
    out->putFlags(0);
    out->putOriginalStreamId(kPin);
    Deliver(kPin, out.get());
}

void CAacDecoder::UpdateInfo(AacFrameDecoder::Frame const& frame)
{
    // LOAS framing is reported as LATM, ADTS-framed input keeps its id, and everything else is
    // reported as plain AAC.
    int const format = frame.framing == AacFrameDecoder::Framing::Loas ? static_cast<int>(FID_AAC_LATM)
                       : m_InputFormat == static_cast<int>(FID_AAC_ADTS_FRAMED)
                           ? static_cast<int>(FID_AAC_ADTS_FRAMED)
                           : static_cast<int>(FID_AAC);
    bool const changed =
        format != m_InfoFormat || frame.sampleRate != m_InfoRate || frame.channels != m_InfoChannels;
    if (changed) {
        m_CodedBits = 0;
        m_CodedSamples = 0;
    }
    // The bitrate is the mean over all frames since the last change; for example, 768 bytes per
    // 1024 samples at 48000 Hz gives 6144 × 48000 / 1024 = 288000.
    long long const before = m_CodedSamples / frame.sampleRate;
    m_CodedBits += static_cast<long long>(frame.codedBytes) * 8;
    m_CodedSamples += frame.samplesPerChannel;
    long long const bitrate = m_CodedBits * frame.sampleRate / m_CodedSamples;
    // The mean bitrate is refreshed once a second of audio, without an event.
    if (!changed) {
        // A new value is published only when whole seconds of samples tick over; with 1024-sample
        // frames at 48 kHz that happens first at frame 47, which reaches 48128 samples.
        if (m_CodedSamples / frame.sampleRate != before)
            m_Bitrate.put_Value(static_cast<int>(bitrate));
        return;
    }
    m_InfoFormat = format;
    m_InfoRate = frame.sampleRate;
    m_InfoChannels = frame.channels;
    m_Format.put_Value(format);
    m_SampleRate.put_Value(frame.sampleRate);
    m_Channels.put_Value(frame.channels);
    m_Bitrate.put_Value(static_cast<int>(bitrate));
    CMetaString text;
    m_Format.get_Text(text);
    TraceLine(kTraceInformation, __LINE__, __func__, "format='%s', sample_rate=%d, channels=%d, bitrate=%lld",
              text.charArray(), frame.sampleRate, frame.channels, bitrate);
    RaiseEvent(BV_EVENT_INFO_CHANGED, m_Name.charArray());
}

// A packet with no data and FID_NONE that carries only the flags downstream.
void CAacDecoder::SendFlags(int flags)
{
    CRefHolder<CStreamPacket> const packet = makeRef<CStreamPacket>(0u, nullptr, 0ul);
    packet->putActualDataLength(0);
    packet->putFormatID(static_cast<int>(FID_NONE));
    packet->putFlags(flags);
    packet->putOriginalStreamId(kPin);
    Deliver(kPin, packet.get());
}

// Only the component's own pool is deactivated, because a borrowed allocator belongs to its peer.
// The lock keeps OnFrame from reading the holder while it is being swapped.
void CAacDecoder::BindAllocator(IStreamPacketAllocator* allocator, bool external)
{
    std::lock_guard<std::mutex> const hold(m_AllocatorLock);
    if (m_Allocator && !m_AllocatorExternal)
        m_Allocator->deactivate();
    m_Allocator.reset();
    m_AllocatorExternal = external;
    if (allocator)
        m_Allocator = CRefHolder<IStreamPacketAllocator>::share(allocator);
}

// Returns a holder that keeps its own reference, so the allocator outlives a rebind during
// OnFrame.
CRefHolder<IStreamPacketAllocator> CAacDecoder::BoundAllocator()
{
    std::lock_guard<std::mutex> const hold(m_AllocatorLock);
    return m_Allocator;
}
