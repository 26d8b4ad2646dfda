// The MPEG audio encoder component: format negotiation with its neighbours,
// the kit's configuration, the output frames and their time stamps, with
// the detection of lost input.

#include "MpegAudioEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "MetaMutex.h"
#include "MetaTime.h"
#include "StreamPacket.h"
#include "StreamPacketAllocator.h"
#include "bv/ComponentFactory.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"

namespace {

// Each encoder takes the next number for its trace prefix, and the destructor gives it back, so
// numbers repeat once encoders are released.
std::atomic<int> g_Instances{0};

constexpr unsigned char kTraceWarning = 3;
constexpr unsigned char kTraceError = 4;
constexpr long long kClock = 27000000;
constexpr long long kFrameSamples = 1152;
constexpr std::uint32_t kSampleRates[] = {16000, 22050, 24000, 32000, 44100, 48000};

} // namespace

// Registers each parameter with the component, then sets its access flags from the table;
// CDKprolog here is paired with CDKepilog in the destructor.
CMpegAudioEncoder::CMpegAudioEncoder() : m_Instance(++g_Instances)
{
    struct Entry
    {
        IxParameter* parameter;
        int access;
    };
    Entry const parameters[] = {
        {&m_PacketCount, 0xa}, {&m_PacketSize, 0xa},   {&m_PassThrough, 0},
        {&m_BitrateParameter, 0}, {&m_Crc, 0x2},       {&m_ChannelMode, 0},
        {&m_Bandwidth, 0x2},   {&m_RateStatus, 0x203}, {&m_ChannelStatus, 0x203},
        {&m_BitsStatus, 0x203},
    };
    for (Entry const& entry : parameters) {
        AddParameter(entry.parameter);
        entry.parameter->put_AccessFlags(entry.access);
    }
    CDKprolog();
}

CMpegAudioEncoder::~CMpegAudioEncoder()
{
    // Closing first drains the kit's last frame into the allocator, so the allocator is dropped
    // only afterwards.
    CloseEncoder();
    BindAllocator(nullptr, false);
    CDKepilog();
    --g_Instances;
}

// Messages get the instance prefix and are cut to fit 256 bytes. The text goes to Trace as a %s
// argument, so a percent sign in it is not read again; without a trace channel nothing is written.
void CMpegAudioEncoder::Log(unsigned char level, unsigned int line, char const* format, ...)
{
    if (!m_pTraceChannel)
        return;
    char text[256];
    int const used = std::snprintf(text, sizeof text, "MpegAudioEncoder(%d) : ", m_Instance);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - static_cast<std::size_t>(used), format, args);
    va_end(args);
    m_pTraceChannel->Trace(0, level, 1, line, __FILE__, "CMpegAudioEncoder", "%s", text);
}

// The own allocator is sized by the packet count and size parameters and is bound even when its
// activation fails; Initialize returns the activation result.
BVRESULT CMpegAudioEncoder::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        return result;
    auto own = makeRef<CStreamPacketAllocator>(m_Name.charArray(), 0ul, 0ul);
    BVRESULT const activated = own->activate(static_cast<unsigned int>(ReadInt(m_PacketCount)),
                                             static_cast<unsigned int>(ReadInt(m_PacketSize)));
    BindAllocator(own.get(), false);
    return activated;
}

BVRESULT CMpegAudioEncoder::UnInitialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    BindAllocator(nullptr, false);
    return result;
}

// Replacing an allocator deactivates it only when it is the component's own; a peer's allocator is
// just released. The swap holds the receive lock, as OnStart, OnStop and QueryOutputFormat do.
void CMpegAudioEncoder::BindAllocator(IStreamPacketAllocator* allocator, bool external)
{
    CMetaAutoMutex const hold(&ReceiveLock());
    if (m_Allocator && !m_AllocatorExternal)
        m_Allocator->deactivate();
    m_Allocator = CRefHolder<IStreamPacketAllocator>::share(allocator);
    m_AllocatorExternal = external;
}

// A peer on the allocator link pin that offers an allocator replaces the own one, so output frames
// are written into the peer's pool.
BVRESULT CMpegAudioEncoder::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    CRefHolder<IStreamPacketAllocator> peerAllocator;
    if (pin == kAllocatorLinkPin && peer &&
        QueryPeerAllocator(peer, peerPin, peerAllocator.receive()) == BV_OK && peerAllocator)
        BindAllocator(peerAllocator.get(), true);
    return BV_OK;
}

// Disconnecting the link leaves no allocator bound, so PrepareOutputPacket finds no free packet
// until another allocator is bound.
BVRESULT CMpegAudioEncoder::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    CRefHolder<IStreamPacketAllocator> peerAllocator;
    if (pin == kAllocatorLinkPin && peer &&
        QueryPeerAllocator(peer, peerPin, peerAllocator.receive()) == BV_OK && peerAllocator)
        BindAllocator(nullptr, false);
    return BV_OK;
}

// Returns 0 when the input can be encoded, and 1 otherwise. Channels and rate are stored before
// their own checks, so a refusal on them still leaves them changed.
int CMpegAudioEncoder::InitParametersFromAudioInfo(AudioInfo const* info)
{
    if (!info || !info->sampleRate || !info->bitsPerSample || !info->bytesPerFrame || !info->channels)
        return 1;
    // The kit reads every sample as a 32-bit word: narrower containers
    // would be encoded as noise, so they are refused.
    unsigned int const bytesPerSample = info->bytesPerFrame / info->channels;
    if (bytesPerSample != 4) {
        Log(kTraceError, __LINE__, "unsupported alignment (input is %d, required %d ).",
            static_cast<int>(bytesPerSample * 8), 32);
        return 1;
    }
    if (info->bitsPerSample != 32)
        Log(kTraceWarning, __LINE__, "different bits per sample (input is %d, encoder %d ).",
            static_cast<int>(info->bitsPerSample), 32);
    m_Channels = info->channels;
    m_SampleRate = info->sampleRate;
    if (m_Channels > 2) {
        Log(kTraceError, __LINE__,
            "Wrong config parameter -> Unsupported number of channels '%d' (0x%X).",
            static_cast<int>(m_Channels), 1);
        return 1;
    }
    if (std::find(std::begin(kSampleRates), std::end(kSampleRates), m_SampleRate) == std::end(kSampleRates)) {
        Log(kTraceError, __LINE__,
            "Wrong config parameter -> Unsupported sample rate '%d Hz' (0x%X).",
            static_cast<int>(m_SampleRate), 1);
        return 1;
    }
    m_ChannelStatus.put_Value(static_cast<int>(info->channels));
    m_RateStatus.put_Value(static_cast<int>(info->sampleRate));
    m_BitsStatus.put_Value(static_cast<int>(info->bitsPerSample));
    return 0;
}

// Validates the input and closes any open encoder, which drains its pending frame. It then opens a
// new encoder from the current parameter values, and m_Info receives the kit's information words.
int CMpegAudioEncoder::InitEncoder(AudioInfo const* info)
{
    if (InitParametersFromAudioInfo(info) != 0)
        return 1;
    CloseEncoder();
    m_Bitrate = static_cast<unsigned int>(ReadInt(m_BitrateParameter));
    m_Config = MP2ENC_CONFIG{};
    m_Config.channels = m_Channels;
    m_Config.sampleRate = m_SampleRate;
    m_Config.bitrate = m_Bitrate;
    m_Config.channelMode = static_cast<std::uint32_t>(ReadInt(m_ChannelMode));
    m_Config.crc = ReadInt(m_Crc) ? 1 : 0;
    m_Config.bandwidth = static_cast<std::uint32_t>(ReadInt(m_Bandwidth));
    m_Config.dabScfCrc = ReadInt(m_DabScfCrc) ? 1 : 0;
    CDK_RESULT result = mp2EncOpen(&m_Encoder, &m_Config);
    if (result != CDK_OK) {
        Log(kTraceError, __LINE__, "Unable to create encoder instance (0x%X).",
            static_cast<unsigned int>(result));
        return 1;
    }
    result = mp2EncGetInfo(m_Encoder, m_Info);
    if (result != CDK_OK) {
        Log(kTraceError, __LINE__, "Initialization failed (0x%X).", static_cast<unsigned int>(result));
        return 1;
    }
    return 0;
}

// Resets the time base and sample counters under the lock and opens the encoder from the upstream
// format; a missing or short format block fails the start.
BVRESULT CMpegAudioEncoder::OnStart()
{
    CRefHolder<IStreamPacket> format;
    // The upstream is asked without the lock: its answer may need its own.
    QueryOutputFormatUpstream(kPin, format.receive());
    unsigned char* block = nullptr;
    int length = 0;
    if (format)
        format->getFormat(&block, &length);
    CMetaAutoMutex const hold(&ReceiveLock());
    m_FirstPts = -1;
    m_OutputSamples = 0;
    m_InputSamples = 0;
    m_LostInput = false;
    AudioInfo info{};
    if (block && length >= static_cast<int>(sizeof info)) {
        std::memcpy(&info, block, sizeof info);
        if (InitEncoder(&info) == 0)
            return BV_OK;
    }
    Log(kTraceError, __LINE__, "Unable to initialize Encoder");
    return BV_FAIL;
}

BVRESULT CMpegAudioEncoder::OnStop()
{
    CMetaAutoMutex const hold(&ReceiveLock());
    CloseEncoder();
    return BV_OK;
}

// Answers only for the output pin, and only when the first input connection is on that pin. The
// upstream format is checked as at start, which also stores its channels and rate, and the answer
// carries the bitrate InitEncoder last read.
BVRESULT CMpegAudioEncoder::QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format)
{
    if (!format || !connection || connection->outputPin != kPin)
        return BV_FAIL;
    *format = nullptr;
    std::vector<__BV_CONNECTION> const inputs = InputConnections();
    if (inputs.empty() || inputs.front().inputPin != kPin)
        return BV_FAIL;
    CRefHolder<IStreamPacket> upstream;
    if (QueryOutputFormatUpstream(kPin, upstream.receive()) != BV_OK || !upstream)
        return BV_FAIL;
    unsigned char* block = nullptr;
    int length = 0;
    upstream->getFormat(&block, &length);
    AudioInfo info{};
    if (!block || length < static_cast<int>(sizeof info))
        return BV_FAIL;
    std::memcpy(&info, block, sizeof info);
    CMetaAutoMutex const hold(&ReceiveLock());
    if (InitParametersFromAudioInfo(&info) != 0)
        return BV_FAIL;
    CRefHolder<CStreamPacket> answer = makeRef<CStreamPacket>(0u, nullptr, 0ul);
    PutOutputFormat(answer.get());
    *format = answer.release();
    return BV_OK;
}

void CMpegAudioEncoder::PutOutputFormat(IStreamPacket* packet)
{
    // The format block is built from the current rate, channels and bitrate with the 1152-sample
    // frame length; the other fields are zero.
    AudioInfo const info{m_SampleRate, kFrameSamples, 0, 0, m_Channels, 0, m_Bitrate};
    packet->putFormatID(static_cast<int>(FID_MPEG_AUDIO_L2));
    packet->putFormat(reinterpret_cast<unsigned char const*>(&info), sizeof info);
}

// PCM from capture or from a decoder is encoded; anything else goes out unchanged when
// pass-through is set. A null packet or another pin is ignored with BV_OK.
BVRESULT CMpegAudioEncoder::OnReceive(int pin, IStreamPacket* packet)
{
    if (!packet || pin != kPin)
        return BV_OK;
    int format = 0;
    packet->getFormatID(&format);
    if (format == FID_PCM_CAPTURE || format == FID_PCM_DECODED)
        return EncodePacket(packet);
    if (ReadInt(m_PassThrough))
        return Deliver(kPin, packet);
    return BV_OK;
}

int CMpegAudioEncoder::EncodePacket(IStreamPacket* packet)
{
    if (!packet || !m_Encoder)
        return 1;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    long long pts = 0;
    long long rate = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    packet->getPTS(&pts);
    packet->getClockRate(&rate);
    // Stamps in another clock are rescaled to 27 MHz: 90000 at 90 kHz becomes 90000 * 27000000 /
    // 90000 = 27000000.
    if (rate != 0 && rate != kClock)
        pts = pts * kClock / rate;
    // The first stamp after a start anchors the output time base.
    if (m_FirstPts < 0)
        m_FirstPts = pts;
    return EncodeBuffer(reinterpret_cast<std::int32_t const*>(data), data ? length / 4 : 0, pts);
}

// Takes one packet from the allocator only if at least one is free, zeroes its whole buffer and
// returns the buffer with its capacity. Returns 1 with both cleared when no packet can be had.
int CMpegAudioEncoder::PrepareOutputPacket(CRefHolder<IStreamPacket>& packet, std::uint8_t*& buffer,
                                           unsigned int& size)
{
    packet.reset();
    buffer = nullptr;
    size = 0;
    int free = 0;
    if (!m_Allocator || m_Allocator->getFreeCount(&free) != BV_OK || free < 1 ||
        m_Allocator->getFreePacket(packet.receive()) != BV_OK || !packet)
        return 1;
    unsigned char* data = nullptr;
    packet->getPointer(&data);
    packet->getSize(&size);
    if (!data)
        return 1;
    std::memset(data, 0, size);
    buffer = data;
    return 0;
}

// Each pass fills one output packet: the kit consumes some words and may write a frame, which is
// stamped and delivered. Passes continue while words remain and the last pass wrote a frame.
// Without a free packet, the method waits 10 ms and retries only in that same case; otherwise it
// returns 0 with the remaining words not taken.
int CMpegAudioEncoder::EncodeBuffer(std::int32_t const* words, unsigned int count, long long pts)
{
    bool wroteFrame = false;
    for (;;) {
        CRefHolder<IStreamPacket> out;
        std::uint8_t* buffer = nullptr;
        unsigned int size = 0;
        if (PrepareOutputPacket(out, buffer, size) != 0) {
            metaSleep(10);
            Log(kTraceWarning, __LINE__, "No more free output packets.");
            if (count == 0 || !wroteFrame)
                return 0;
            continue;
        }
        unsigned int taken = 0;
        unsigned int bits = 0;
        unsigned int second = 0;
        CDK_RESULT const result = mp2EncEncode(m_Encoder, words, count, &taken, 0, buffer, size,
                                               nullptr, 32, &bits, &second);
        if (result != CDK_OK) {
            Log(kTraceError, __LINE__, "Encode failed (0x%X).", static_cast<unsigned int>(result));
            return 1;
        }
        words += taken;
        count -= taken;
        // The input count is per channel: 2304 stereo words add 1152.
        m_InputSamples += taken / m_Channels;
        if (bits != 0) {
            NoteFrame(out.get(), pts);
            out->putActualDataLength(bits / 8);
            Deliver(kPin, out.get());
        }
        wroteFrame = bits != 0;
        if (count == 0 || !wroteFrame)
            return 0;
    }
}

// The frame's time stamp from the time base, and the time base moved when
// the input's own time stamps show a gap two frames in a row.
void CMpegAudioEncoder::NoteFrame(IStreamPacket* packet, long long pts)
{
    long long const rate = m_SampleRate;
    // Slack in ticks: the samples taken but not yet written, plus two frames. At 48 kHz with 1152
    // taken and none written, (2304 + 1152) * 27000000 / 48000 = 1944000.
    long long const pending = (2 * kFrameSamples + static_cast<long long>(m_InputSamples) -
                               static_cast<long long>(m_OutputSamples)) * kClock / rate;
    // This frame's place on the time base is the first stamp plus the samples written so far; the
    // count moves on by a frame before the check.
    long long const frameTime = m_FirstPts + static_cast<long long>(m_OutputSamples) * kClock / rate;
    m_OutputSamples += kFrameSamples;
    // An input stamp beyond frame time plus slack is a gap. A first gap only sets m_LostInput; a
    // second gap in a row moves the time base by the gap less one frame and clears the flag, as
    // any frame without a gap also does.
    if (frameTime + pending < pts) {
        Log(kTraceWarning, __LINE__,
            "Possible input data lost: 90KHz pts_in %lld, pts_out %lld, diff %lld ms", pts / 300,
            frameTime / 300, (pts - frameTime) / 27000);
        if (m_LostInput)
            m_FirstPts += (pts - frameTime) - kFrameSamples * kClock / rate;
        m_LostInput = !m_LostInput;
    } else {
        m_LostInput = false;
    }
    // The output stamp is the frame time less the kit's first information word, taken as samples.
    long long const stamp = frameTime - static_cast<long long>(m_Info[0]) * kClock / rate;
    packet->putPTS(stamp);
    packet->putDTS(stamp);
    packet->putClockRate(kClock);
    PutOutputFormat(packet);
}

// One last pass with no input lets the kit write what it still holds before it is closed. Without
// an encoder this does nothing, and it always returns 0.
int CMpegAudioEncoder::CloseEncoder()
{
    if (m_Encoder) {
        EncodeBuffer(nullptr, 0, 0);
        mp2EncClose(m_Encoder);
        m_Encoder = nullptr;
        std::fill(std::begin(m_Info), std::end(m_Info), 0u);
    }
    return 0;
}

// Creates an encoder only for the class id CID_CMpegAudioEncoder; a null out or any other id gives
// BV_FAIL.
extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    static BVCID const kClass(CMetaString("CID_CMpegAudioEncoder"));
    if (!out || classId != kClass)
        return BV_FAIL;
    *out = static_cast<IBaseComponent*>(new CMpegAudioEncoder());
    return BV_OK;
}
