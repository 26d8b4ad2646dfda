// The input pins: video elementary streams, PCM and AC-3 audio, ancillary
// data and clock corrections, checked and handed to the DMA paths.
#include "DecControl.h"

#include <cstring>

#include "MetaMutex.h"
#include "ModuleLib.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaRecords.h"

namespace {

// Bit in the packet flags that marks corrupted data; ReceiveVideo clears it on the packet itself
// before deciding what to do with it.
constexpr int kFlagCorrupted = 0x80;

// Scales through a double, so 27000000 ticks at rate 27000000 give 90000. A rate of zero or less
// returns the stamp unchanged. A negative stamp stays negative (-1 at rate 1000 gives -90), so
// "absent" still tests below zero.
int64_t to90k(long long ts, long long rate)
{
    if (rate <= 0)
        return ts;
    return static_cast<int64_t>(ts * (90000.0 / static_cast<double>(rate)));
}

bool isH264(int format)
{
    return format == 0x10300 || format == 0x10330;
}
bool isHevc(int format)
{
    return format == 0x10302 || format == 0x10332;
}
bool isPcm(int format)
{
    return format == 0x20000 || format == 0x20600 || format == 0x20601 || format == 0x20602;
}

// Reads the packet's fields once. zeroCopy is true only when the DMA marker attribute equals
// ML_DMA_MARKER, and it picks the in-place DMA send over the memcpy path.
struct Packet
{
    unsigned char* data = nullptr;
    unsigned int length = 0;
    int format = 0;
    long long pts = -1, dts = -1, rate = 0;
    int flags = 0;
    bool zeroCopy = false;

    explicit Packet(IStreamPacket* packet)
    {
        packet->getPointer(&data);
        packet->getActualDataLength(&length);
        packet->getFormatID(&format);
        packet->getPTS(&pts);
        packet->getDTS(&dts);
        packet->getClockRate(&rate);
        packet->getFlags(&flags);
        uintptr_t marker = 0;
        packet->getAttribute(ML_ATTR_DMA_MARKER, &marker);
        zeroCopy = marker == ML_DMA_MARKER;
    }
};

} // namespace

// The state is read once, and packets outside the decoding, error and started states are accepted
// and dropped, as are null packets and unknown pins. Pins 20 and 21 become audio tracks 0 and 1.
BVRESULT CYaroLumoDecControl::OnReceive(int pin, IStreamPacket* packet)
{
    unsigned int const state = m_State;
    if (state != kDecoding && state != kError && state != kStarted)
        return BV_OK;
    if (!packet)
        return BV_OK;
    switch (pin) {
    case 10:
    case 11:
        return ReceiveVideo(pin, packet);
    case 20:
    case 21:
        return ReceiveAudio(static_cast<unsigned int>(pin - 20), packet);
    case 30:
        ApplyClockCorrection(packet);
        return BV_OK;
    case 40:
    case 50:
        return ReceiveAncillary(pin, packet);
    default:
        return BV_OK;
    }
}

BVRESULT CYaroLumoDecControl::ReceiveVideo(int pin, IStreamPacket* packet)
{
    // Until the first frame is decoded with genlock applied, video waits for the genlock status to
    // reach 2, "Locked".
    if (m_DecodedCount == 0 && m_bGenlockApplied && m_Params.value(kStGenlockState) != 2)
        return BV_OK;
    Packet in(packet);
    bool const h264 = isH264(in.format);
    if (!h264 && !isHevc(in.format))
        return BV_OK;
    int64_t pts90 = -1, dts90 = -1;
    // Only a packet with both stamps is timed. Otherwise pts90 stays -1, which marks it unstamped
    // below and resets the bitrate window.
    if (in.pts >= 0 && in.dts >= 0) {
        pts90 = to90k(in.pts, in.rate);
        dts90 = to90k(in.dts, in.rate);
        bool restart = false;
        CalcRealLatency(static_cast<unsigned int>(in.format), static_cast<uint32_t>(pts90),
                        static_cast<uint32_t>(dts90), &restart);
        if (restart) {
            CMetaAutoMutex lock(m_pControlMutex.get());
            // State is checked again under the control mutex, so no restart follows a stop. The
            // packet is dropped either way.
            if (m_State != kStopped)
                RestartDecoding();
            return BV_OK;
        }
    }
    bool const stamped = pts90 >= 0;
    bool candidate = false;
    // A stamped corrupted packet opens a pending state and is sent. While pending, unstamped
    // packets are dropped whether corrupted or not. The next clean stamped packet closes it and
    // sets the resumed flag.
    if (in.flags & kFlagCorrupted) {
        packet->putFlags(in.flags & ~kFlagCorrupted);
        // Decoding never starts on corrupted data.
        if (m_Params.value(kStFormat) == -1)
            return BV_OK;
        if (stamped) {
            m_bCorruptedPending = true;
            m_bCorruptedResumed = false;
            candidate = true;
        } else if (m_bCorruptedPending) {
            return BV_OK;
        }
    } else if (m_bCorruptedPending) {
        if (!stamped)
            return BV_OK;
        m_bCorruptedPending = false;
        m_bCorruptedResumed = true;
    }
    if (!CodecCheck(static_cast<unsigned int>(in.format)))
        return BV_OK;
    // With Drop Corrupted Data on, the packet that opened the pending state goes out marked as end
    // of stream.
    bool const endOfStream = candidate && m_Params.value(kDropCorrupted) != 0;
    // The packet that started the core and those after it go to the core even
    // before an H.264 core reports running: the DMA engine holds them until
    // the core reads them. Dropping the first would lose the sequence header
    // of a stream that sends it once (a file of one long GOP plays nothing
    // until its next one), and dropping the later ones all of a source that
    // delivers faster than the decoder thread takes the running event.
    if (in.zeroCopy) {
        // Rounds the length up to 8 bytes (1001 gives 1008). The packet's capacity must hold the
        // padding, and the padding is zeroed before sending.
        uint32_t const rounded = (in.length + 7) & ~7u;
        unsigned int size = 0;
        packet->getSize(&size);
        if (rounded > size)
            return BV_OK;
        std::memset(in.data + in.length, 0, rounded - in.length);
        // H.264 on pin 11 or another codec on pin 10 uses the packet's own buffer attribute. The
        // other two pairings use the twin.
        bool const own = h264 == (pin == 11);
        _DMA_BUFFER_DESC const* buffer =
            DecDmaBuffer(packet, own ? ML_ATTR_DMA_BUFFER : ML_ATTR_DMA_TWIN);
        // A packet without a buffer descriptor is skipped. Only a failed send returns BV_FAIL.
        if (buffer && SendVideo(packet, buffer, rounded, pts90, dts90, h264, endOfStream, true) != BV_OK)
            return BV_FAIL;
    } else {
        VideoDmaSendMemcpy(in.data, in.length, pts90, dts90, h264, endOfStream);
    }
    // exchange clears the flag in one step, so only one caller hides the splash screen.
    if (m_bSplashShown.exchange(false)) {
        CMetaAutoMutex lock(m_pSplashMutex.get());
        ShowSplashScreen(false);
    }
    UpdateBitrate(pts90, in.length);
    return BV_OK;
}

// Keeps a window of about one to two seconds. An unstamped packet clears it. A stamp at or below
// zero, or earlier than the start, restarts it. Bytes in the first second are also kept apart, and
// once the window passes two seconds they are dropped and the start moves to the one-second mark.
void CYaroLumoDecControl::UpdateBitrate(int64_t pts90, uint32_t length)
{
    if (pts90 < 0) {
        m_BitrateStartPts = m_BitrateMarkPts = -1;
        m_BitrateBytes = m_BitrateFirstBytes = 0;
        return;
    }
    if (m_BitrateStartPts <= 0 || pts90 < m_BitrateStartPts) {
        m_BitrateStartPts = m_BitrateMarkPts = pts90;
        m_BitrateBytes = m_BitrateFirstBytes = 0;
        return;
    }
    int64_t delta = pts90 - m_BitrateStartPts;
    m_BitrateBytes += length;
    if (m_BitrateMarkPts == m_BitrateStartPts) {
        m_BitrateFirstBytes += length;
        if (delta > 90000)
            m_BitrateMarkPts = pts90;
    } else if (delta > 180000) {
        m_BitrateBytes = m_BitrateFirstBytes = m_BitrateBytes - m_BitrateFirstBytes;
        m_BitrateStartPts = m_BitrateMarkPts;
        // The rate is of the bytes now counted, over the time they span.
        delta = pts90 - m_BitrateStartPts;
    }
    if (delta != 0 && m_BitrateBytes != 0) {
        // Bytes times 8 over delta/90000 seconds, in kbit/s, is bytes*720/delta. For example,
        // 125000 bytes over 90000 ticks gives 1000.
        uint64_t const kbits = uint64_t(m_BitrateBytes) * 720 / uint64_t(delta);
        if (SetBitrateInfo(static_cast<unsigned int>(kbits)) != 0)
            PostInfoChangedEvent(0x100002);
    }
}

BVRESULT CYaroLumoDecControl::ReceiveAudio(unsigned int track, IStreamPacket* packet)
{
    // Audio is dropped until a frame has been decoded. Track 1 is also dropped until track 0's
    // channels and rate and the audio kind are known.
    if (m_DecodedCount == 0 || m_bDiscardVideo)
        return BV_OK;
    if (track == 1 && (m_AudioChannels[0] == 0 || m_AudioRate[0] == 0 || m_AudioKind == 0))
        return BV_OK;
    Packet in(packet);
    int64_t const pts90 = to90k(in.pts, in.rate);
    CalcRealLatency(static_cast<unsigned int>(in.format), static_cast<uint32_t>(pts90),
                    static_cast<uint32_t>(pts90), nullptr);
    // These two formats go to the AC-3 path without the PCM checks below.
    if (in.format == 0x20200 || in.format == 0x20201)
        return AudioDmaSendAC3(in.data, in.length, pts90, track);
    if (!isPcm(in.format))
        return BV_OK;
    unsigned char* block = nullptr;
    int blockLength = 0;
    packet->getFormat(&block, &blockLength);
    AudioInfo info = {};
    // A format block smaller than AudioInfo is ignored, so the zeroed fields fail the next check.
    if (block && blockLength >= int(sizeof(info)))
        std::memcpy(&info, block, sizeof(info));
    if (info.channels == 0 || info.sampleRate == 0) {
        TraceLine(3, __LINE__, __func__, "Problem with audio track #%u. Audio format is missed. Skipped", track);
        return BV_OK;
    }
    unsigned int const frameBytes = info.bytesPerFrame;
    unsigned int const samples = frameBytes ? in.length / frameBytes : 0;
    if (samples < 384 || samples > 2048) {
        TraceLine(3, __LINE__, __func__, "Problem with audio track #%u. Unsupported sample count: %u. Skipped",
                  track, samples);
        return BV_OK;
    }
    // The unaligned tail is only traced and never sent: 4100 bytes send 4096.
    uint32_t const length = in.length & ~7u;
    if (length != in.length)
        TraceLine(3, __LINE__, __func__, "Audio track #%u. Audio packet size is not aligned to 64 bit (%u)",
                  track, in.length);
    if (in.length % frameBytes != 0)
        TraceLine(3, __LINE__, __func__, "Audio track #%u. Audio packet size is not aligned to sample size (%u)",
                  track, frameBytes);
    // The bitrate passed is rate times channels times 16, so 48000 Hz stereo gives 1536000. A
    // nonzero result drops the packet, and it reports failure only in the error state.
    if (CheckAndReconfigureAudioParams(1, info.sampleRate, info.channels,
                                       info.sampleRate * info.channels * 16, track) != 0)
        return m_State == kError ? BV_FAIL : BV_OK;
    // The header counts the sample frames actually sent.
    uint32_t const sent = length / frameBytes;
    if (!in.zeroCopy)
        return AudioDmaSendMemcpy(in.data, length, pts90, sent, track);
    _DMA_BUFFER_DESC const* buffer = DecDmaBuffer(packet, ML_ATTR_DMA_BUFFER);
    // A zero-copy packet without a buffer descriptor is dropped with BV_OK.
    if (!buffer)
        return BV_OK;
    return SendAudio(packet, buffer, length, pts90, sent, track, true);
}
