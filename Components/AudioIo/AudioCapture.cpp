/*
 * Captures PCM audio from a device and delivers it as stream packets on the output pin. Initialize
 * sets up the device component, creates a packet allocator sized from the packet count and size
 * parameters, and starts the worker thread. A start command builds m_Format from the parameters
 * and opens the device. Each push command re-queues itself, waits briefly for data, reads into a
 * free packet, stamps the format and 27 MHz times on it and delivers it. QueryOutputFormat reads
 * the same m_Format and m_DeviceOpen. m_ExpectedTime carries the running timestamp from one packet
 * to the next.
 */
#include "AudioCapture.h"

#include <cstring>


#include "AudioFrames.h"
#include "MetaTime.h"
#include "StreamPacket.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"

namespace {

constexpr unsigned int kHiddenFixed = 0xa;
// The wait timeout and back-off sleep of each push, in milliseconds.
constexpr unsigned int kPollMs = 10;
// The clock rate of every timestamp this component writes.
constexpr long long k27MHz = 27000000;

// Negative parameter values become 0.
std::uint32_t nonNegative(int value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

} // namespace

CAudioCapture::CAudioCapture() : CAudioComponent("Input Device", "Input Volume")
{
    m_VolumeName.put_Text(CMetaString("Mic"));
    m_PacketCount.setAccessFlags(kHiddenFixed);
    m_PacketSize.setAccessFlags(kHiddenFixed);
    AddParameter(&m_PacketCount);
    AddParameter(&m_PacketSize);
    AddParameter(&m_SampleRate);
    AddParameter(&m_Channels);
    AddParameter(&m_Bits);
    AddStatusParameters();
}

CAudioCapture::~CAudioCapture()
{
    // The thread is stopped before the allocator is dropped, so no push runs while it goes away.
    StopThread();
    SetPacketAllocator(&m_Allocator, false, nullptr);
}

BVRESULT CAudioCapture::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = InitializeWithDevice(entry, AUDIO_CAPTURE);
    if (result != BV_OK)
        return result;
    auto* allocator = new CStreamPacketAllocator(m_Name.charArray(), 0ul, 0ul);
    long long const count = m_PacketCount.getValue64();
    long long const size = m_PacketSize.getValue64();
    // Values are capped at 0xFFFF packets and 0x7FFFFFFF bytes. For example, a count of 70000
    // becomes 65535.
    allocator->activate(static_cast<unsigned int>(count > 0xFFFF ? 0xFFFF : count),
                        static_cast<unsigned int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    SetPacketAllocator(&m_Allocator, true, allocator);
    allocator->Release();
    // The thread is started last, once the allocator is in place.
    return StartThread(BV_INFINITE, 0);
}

BVRESULT CAudioCapture::UnInitialize(IXmlEntry* entry)
{
    BVRESULT const result = CAudioComponent::UnInitialize(entry);
    SetPacketAllocator(&m_Allocator, false, nullptr);
    return result;
}

BVRESULT CAudioCapture::OnWarmUp() { return SendLifeCycle(ACMD_START, "OnWarmUp"); }

BVRESULT CAudioCapture::OnStart()
{
    int result = 0;
    // Without an open device, no push is queued and the result is 0.
    if (m_Device && m_DeviceOpen)
        result = postPush();
    TraceLine(BV_TRACE_INFO, __LINE__, __func__, "OnStart");
    return result;
}

int CAudioCapture::postPush()
{
    ACOMP_COMMAND command(ACMD_PUSH);
    command.priority = kDataPriority;
    return PutCommandToQueue(command);
}

int CAudioCapture::DoStart(ACOMP_COMMAND&)
{
    // Closed first, so that a format query never reads the record while it
    // is rebuilt.
    CloseDevice(0);
    int bits = 0;
    int rate = 0;
    int channels = 0;
    m_Bits.get_Value(&bits);
    m_SampleRate.get_Value(&rate);
    m_Channels.get_Value(&channels);
    std::uint32_t const code = nonNegative(bits);
    m_Format = FormatRecord{};
    m_Format.info.sampleRate = nonNegative(rate);
    // The bits parameter packs the valid bits in the low 16 bits and the container bits in the
    // high 16. For example, 0x00200018 gives 24 valid bits in 32-bit containers, and with 2
    // channels bytesPerFrame is 2 * 32 / 8 = 8.
    m_Format.info.bitsPerSample = code & 0xFFFF;
    m_Format.info.channels = nonNegative(channels);
    m_Format.info.bytesPerFrame = m_Format.info.channels * (code >> 16) / 8;
    m_Format.formatId = FID_PCM_CAPTURE;
    // OpenDevice overwrites m_Format.info with what the device accepted.
    int const result = OpenDevice(FID_PCM_CAPTURE, &m_Format.info);
    if (result == 0) {
        // Timestamps restart at 0 after each successful open.
        m_LastClockRate = k27MHz;
        m_ExpectedTime = 0;
    } else {
        // Closed again on failure, so m_DeviceOpen stays false.
        CloseDevice(0);
    }
    return result;
}

int CAudioCapture::OpenDevice(std::uint32_t formatId, AudioInfo* info)
{
    if (!m_Device || !info)
        return 1;
    // Any earlier open is closed first, so opening twice reopens.
    CloseDevice(0);
    __AudioDeviceParams params = DeviceParams(formatId, *info, 0);
    int device = 0;
    m_DeviceParam.get_Value(&device);
    int const result = m_Device->Open(device, &params);
    if (result != 0)
        return result;
    ApplyVolume(true);
    UpdateInfoParameters(&params);
    info->sampleRate = params.sampleRate;
    info->bitsPerSample = params.bitsPerSample;
    info->channels = params.channels;
    // Bytes per frame counts full container bits, not valid bits.
    info->bytesPerFrame = params.bitsPerFullSample * params.channels / 8;
    // Set only after every step succeeded.
    m_DeviceOpen = true;
    return 0;
}

int CAudioCapture::CloseDevice(int drain)
{
    if (!m_Device)
        return 0;
    // Cleared before Close, so QueryOutputFormat refuses from this point.
    m_DeviceOpen = false;
    m_Device->Close(drain);
    return 0;
}

int CAudioCapture::RemoveQueuedData()
{
    // Drops any pending push commands from the queue.
    RemoveCommands(ACMD_PUSH);
    return 0;
}

int CAudioCapture::DoPush(ACOMP_COMMAND&)
{
    if (!m_Device || !m_Device->IsOpen()) {
        TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Audio interface not ready.");
        return 1;
    }
    // The next push is queued before anything can fail. This keeps the chain going through pauses,
    // timeouts and read failures; only the not-ready path above ends it.
    postPush();
    if (m_Paused) {
        metaSleep(kPollMs);
        return 3;
    }
    int const ready = m_Device->Wait(static_cast<int>(kPollMs));
    // A Wait result of 3 is passed on without an extra sleep, since Wait already waited.
    if (ready == 3)
        return 3;
    if (ready != 0) {
        metaSleep(kPollMs);
        return ready;
    }
    IStreamPacket* packet = nullptr;
    if (PrepareOutputPacket(&packet) != 0 || !packet) {
        metaSleep(kPollMs);
        return 3;
    }
    // The holder releases the packet on every return from here, so a failed Read drops it
    // undelivered.
    CRefHolder<IStreamPacket> const hold(packet);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    std::uint32_t got = 0;
    if (m_Device->Read(data, size, &got) != 0)
        return 0;
    // The data length is the number of bytes read, which can be less than the buffer.
    packet->putActualDataLength(got);
    PutOutputFormat(packet);
    PutPacketTime(packet);
    packet->putOriginalStreamId(kOutputPin);
    // Muting zeroes the data after the read, so timing and length still advance.
    if (m_Mute.getValue())
        std::memset(data, 0, got);
    Deliver(kOutputPin, packet);
    return 0;
}

int CAudioCapture::PrepareOutputPacket(IStreamPacket** out)
{
    if (!out) {
        TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Invalid parameters.");
        return 1;
    }
    *out = nullptr;
    // With no free packet the result is 3 and *out stays null.
    if (CheckFreePackets(m_Allocator) != 0)
        return 3;
    IStreamPacket* packet = nullptr;
    m_Allocator->getFreePacket(&packet);
    unsigned char* data = nullptr;
    unsigned int size = 0;
    if (packet) {
        packet->putFlags(0);
        packet->getPointer(&data);
        packet->getSize(&size);
    }
    // A packet without a buffer or with zero size is released and counts as a failure.
    if (data && size) {
        *out = packet;
        return 0;
    }
    if (packet)
        packet->Release();
    TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Failed to prepare the output packet.");
    return 1;
}

int CAudioCapture::PutOutputFormat(IStreamPacket* packet)
{
    if (!packet)
        return 1;
    packet->putFormatID(static_cast<int>(m_Format.formatId));
    // The whole record, id and info, is copied as format bytes, while QueryOutputFormat copies
    // only the info.
    packet->putFormat(reinterpret_cast<unsigned char const*>(&m_Format), sizeof m_Format);
    return 0;
}

int CAudioCapture::PutPacketTime(IStreamPacket* packet)
{
    // A negative running time is stamped as 0.
    long long const time = m_ExpectedTime < 0 ? 0 : m_ExpectedTime;
    unsigned int length = 0;
    packet->getActualDataLength(&length);
    // Bytes per sample frame, not valid bits: 24-in-32 audio fills four
    // bytes per sample.
    std::uint64_t const byteRate = audioio::PcmByteRate(m_Format.info);
    if (byteRate != 0)
        m_ExpectedTime = time + static_cast<long long>(length * static_cast<std::uint64_t>(k27MHz) / byteRate);
    packet->putClockRate(k27MHz);
    packet->putPTS(time);
    packet->putDTS(time);
    packet->putTime(time, m_ExpectedTime);
    return 0;
}

BVRESULT CAudioCapture::QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format)
{
    // Refused while the device is not open, so m_Format is only read once it is complete.
    if (!connection || !format || !m_DeviceOpen)
        return 1;
    // The new packet goes to the caller through *format.
    auto* packet = new CStreamPacket(0, nullptr, 0);
    packet->putFormatID(FID_PCM_CAPTURE);
    packet->putFormat(reinterpret_cast<unsigned char const*>(&m_Format.info), sizeof(AudioInfo));
    *format = packet;
    return 0;
}
