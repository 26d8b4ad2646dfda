/*
 * Implements the shared base of the audio capture and render components: parameter setup, the
 * life-cycle hooks, volume control and the packet timing helpers. The constructor binds each queue
 * command to a virtual handler, so derived classes change behaviour by overriding DoStart, DoPush,
 * OpenDevice and the like, whose base versions return 2. Engine hooks such as OnStart post a
 * life-cycle command and block until the command thread has run it. Volume changes are queued as
 * commands that carry a packet, so the device is touched on that thread. The clock rate in
 * m_LastClockRate persists from packet to packet and is cleared by DoStop.
 */
#include "AudioComponent.h"

#include <cstring>

#include "AudioFrames.h"
#include "StreamPacket.h"
#include "bv/IEventHub.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"

namespace {

constexpr unsigned int kStoredIfPresent = 0x8;
constexpr long long k27MHz = 27000000;

// A volume request carried by the packet of command 8. The request lives in
// the packet, so a command removed from the queue before it runs frees it
// with its packet.
class CVolumePacket : public CStreamPacket
{
public:
    explicit CVolumePacket(AudioVolumeRequest request)
        : CStreamPacket(0, nullptr, 0), m_Request(std::move(request))
    {
        // putPointer aims the packet's data at m_Request, and DoSetVolume reads the request back
        // through getPointer and casts it.
        putPointer(reinterpret_cast<unsigned char*>(&m_Request), sizeof m_Request);
    }

private:
    // The private destructor keeps instances off the stack and out of a direct delete; ApplyVolume
    // makes them with new and hands them to a CRefHolder.
    ~CVolumePacket() override = default;
    AudioVolumeRequest m_Request;
};

// Reads a 64-bit parameter as an int: a negative value gives the fallback and a value above
// 0x7FFFFFFF is clamped, e.g. -5 with fallback 500 gives 500.
int nonNegative(BV_INT& parameter, int fallback)
{
    long long const value = parameter.getValue64();
    if (value < 0)
        return fallback;
    return value > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(value);
}

} // namespace

// The volume starts as a percentage from 0 to 100 with default 75; ApplyVolume changes that range
// when dB mode is toggled.
CAudioComponent::CAudioComponent(char const* deviceName, char const* volumeName)
    : m_DeviceParam(nullptr, deviceName, 0, 0, 0),
      m_Volume(nullptr, volumeName, 75, 75, 0, 100, 1)
{
    m_DeviceParam.setAccessFlags(BV_ACCESS_FIXED_ITEMS);
    m_BufferTime.setAccessFlags(kStoredIfPresent);
    m_PeriodTime.setAccessFlags(kStoredIfPresent);
    // The real-value parameters are status only. Real channels and bits get their own flag set
    // below, and AddStatusParameters is the only place any of the five is registered.
    for (BV_INT* status : {&m_RealBufferTime, &m_RealPeriodTime, &m_RealRate})
        status->setAccessFlags(BV_ACCESS_NOT_STORED | BV_ACCESS_READONLY);
    m_RealChannels.setAccessFlags(0xa01);
    m_RealBits.setAccessFlags(0xa01);

    // Each command is bound to a virtual member, so the command thread calls a derived class's
    // override.
    SetCommandHandler(ACMD_START, this, &CAudioComponent::DoStart);
    SetCommandHandler(ACMD_STOP, this, &CAudioComponent::DoStop);
    SetCommandHandler(ACMD_PAUSE, this, &CAudioComponent::DoPause);
    SetCommandHandler(ACMD_RESUME, this, &CAudioComponent::DoResume);
    SetCommandHandler(ACMD_PROCESS_PACKET, this, &CAudioComponent::DoProcessPacket);
    SetCommandHandler(ACMD_PUSH, this, &CAudioComponent::DoPush);
    SetCommandHandler(ACMD_FLUSH, this, &CAudioComponent::DoFlush);
    SetCommandHandler(ACMD_SET_VOLUME, this, &CAudioComponent::DoSetVolume);

    AddParameter(&m_DeviceParam);
    AddParameter(&m_BufferTime);
    AddParameter(&m_PeriodTime);
    AddParameter(&m_VolumeName);
    AddParameter(&m_Mute);
    AddParameter(&m_UseDb);
    AddParameter(&m_Volume);
}

CAudioComponent::~CAudioComponent() { StopThread(); }

void CAudioComponent::AddStatusParameters()
{
    AddParameter(&m_RealBufferTime);
    AddParameter(&m_RealPeriodTime);
    AddParameter(&m_RealRate);
    AddParameter(&m_RealChannels);
    AddParameter(&m_RealBits);
}

BVRESULT CAudioComponent::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        return result;
    void* sink = nullptr;
    // The event sink is optional; when QueryInterface fails, m_Events stays empty and RaiseEvent
    // does nothing.
    if (QueryInterface(BVIID_IEventSink, &sink) == BV_OK)
        m_Events = CRefHolder<IEventSink>(static_cast<IEventSink*>(sink));
    TraceLine(BV_TRACE_INFO, __LINE__, __func__, "Initialize");
    return BV_OK;
}

BVRESULT CAudioComponent::InitializeWithDevice(IXmlEntry* entry, int direction)
{
    // With no device object the device list stays unfilled, and DoSetVolume then returns 0 without
    // acting.
    m_Device = CreateAudioInterface(static_cast<IBaseComponent*>(this), direction);
    if (m_Device)
        FillDeviceList(&m_DeviceParam, m_Device.get());
    return CAudioComponent::Initialize(entry);
}

BVRESULT CAudioComponent::UnInitialize(IXmlEntry* entry)
{
    // The command thread is stopped first, so no handler is using the device while it is closed
    // and destroyed.
    StopThread();
    if (m_Device) {
        CloseDevice(0);
        m_Device.reset();
    }
    m_Events.reset();
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    TraceLine(BV_TRACE_INFO, __LINE__, __func__, "UnInitialize");
    return result;
}

int CAudioComponent::SendLifeCycle(std::uint32_t identifier, char const* note)
{
    ACOMP_COMMAND command(identifier);
    // Priority 4 is the highest of the listed priorities, above data at 0 and requeue at 3.
    command.priority = kLifeCyclePriority;
    int const result = SendCommandAndWait(command);
    TraceLine(BV_TRACE_INFO, __LINE__, note, "%s", note);
    return result;
}

BVRESULT CAudioComponent::OnStart() { return SendLifeCycle(ACMD_START, "OnStart"); }
BVRESULT CAudioComponent::OnStop() { return SendLifeCycle(ACMD_STOP, "OnStop"); }
BVRESULT CAudioComponent::OnPause() { return SendLifeCycle(ACMD_PAUSE, "OnPause"); }
BVRESULT CAudioComponent::OnResume() { return SendLifeCycle(ACMD_RESUME, "OnResume"); }

BVRESULT CAudioComponent::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    BVRESULT const result = IBaseComponentImpl::ApplyParameter(parameter, value);
    if (result != BV_OK)
        return result;
    // Name, mute and level changes only resend the request; a dB toggle first changes the level's
    // range and default.
    if (parameter == static_cast<IxParameter*>(&m_VolumeName) ||
        parameter == static_cast<IxParameter*>(&m_Mute) ||
        parameter == static_cast<IxParameter*>(&m_Volume))
        ApplyVolume(false);
    else if (parameter == static_cast<IxParameter*>(&m_UseDb))
        ApplyVolume(true);
    return BV_OK;
}

int CAudioComponent::DoStart(ACOMP_COMMAND&) { return 2; }
int CAudioComponent::DoProcessPacket(ACOMP_COMMAND&) { return 2; }
int CAudioComponent::DoPush(ACOMP_COMMAND&) { return 2; }
int CAudioComponent::DoFlush(ACOMP_COMMAND&) { return 2; }
int CAudioComponent::RemoveQueuedData() { return 2; }
int CAudioComponent::OpenDevice(std::uint32_t, AudioInfo*) { return 2; }
int CAudioComponent::CloseDevice(int) { return 2; }

int CAudioComponent::DoStop(ACOMP_COMMAND&)
{
    // Queued data is dropped before the device closes. Resetting the clock rate to -1 makes the
    // next ConvertPtsTo27MHz on a packet with no rate use 27 MHz instead of the old stream's rate.
    RemoveQueuedData();
    CloseDevice(0);
    m_Paused = false;
    m_LastClockRate = -1;
    m_ExpectedTime = 0;
    return 0;
}

int CAudioComponent::DoPause(ACOMP_COMMAND&)
{
    m_Paused = true;
    return 0;
}

int CAudioComponent::DoResume(ACOMP_COMMAND&)
{
    m_Paused = false;
    return 0;
}

int CAudioComponent::DoSetVolume(ACOMP_COMMAND& command)
{
    // Runs on the command thread. With no device the request is ignored with 0; a missing packet
    // or data pointer returns 1; otherwise the result of PutVolume is returned.
    if (!m_Device)
        return 0;
    if (!command.packet)
        return 1;
    unsigned char* data = nullptr;
    command.packet->getPointer(&data);
    if (!data)
        return 1;
    return m_Device->PutVolume(*reinterpret_cast<AudioVolumeRequest const*>(data));
}

int CAudioComponent::ApplyVolume(bool rerange)
{
    bool const useDb = m_UseDb.getValue() != 0;
    // In dB mode the level runs from -100 to 100 with default 0, and in percent mode from 0 to 100
    // with default 75. A value outside the new range is reset to that default: -20 dB switched to
    // percent becomes 75, while 75 % kept in dB mode stays 75.
    if (rerange) {
        int const low = useDb ? -100 : 0;
        int const fallback = useDb ? 0 : 75;
        m_Volume.setRange(low, 100, 1);
        long long const value = m_Volume.getValue64();
        if (value < low || value > 100)
            m_Volume.setValue64(fallback);
        m_Volume.setDefaultValue(fallback);
    }
    AudioVolumeRequest request;
    m_VolumeName.get_Text(request.elementName);
    request.useDb = useDb ? 1 : 0;
    // Mute sends the floor of the current mode's range.
    request.value = m_Mute.getValue() ? (useDb ? -100 : 0) : m_Volume.getValue();
    ACOMP_COMMAND command(ACMD_SET_VOLUME);
    command.priority = kVolumePriority;
    command.packet = CRefHolder<IStreamPacket>(new CVolumePacket(std::move(request)));
    return PutCommandToQueue(command);
}

int CAudioComponent::UpdateInfoParameters(__AudioDeviceParams const* params)
{
    if (!params)
        return 1;
    m_RealBufferTime.setValue64(params->bufferTimeMs);
    m_RealPeriodTime.setValue64(params->periodTimeMs);
    m_RealRate.setValue64(params->sampleRate);
    m_RealChannels.put_Value(static_cast<int>(params->channels));
    // The code matches the Real bits enum: 24 valid bits in a 32-bit container gives 32 << 16 | 24
    // = 0x200018, "24 (aligned to 32)".
    std::uint32_t const code = BitsPerSampleCode(params->bitsPerSample, params->bitsPerFullSample);
    m_RealBits.put_Value(static_cast<int>(code));
    TraceLine(BV_TRACE_DEBUG, __LINE__, __func__, "Value of \"Real: Bits Per Sample\" = 0x%08x", code);
    return 0;
}

__AudioDeviceParams CAudioComponent::DeviceParams(std::uint32_t formatId, AudioInfo const& info,
                                                  std::uint32_t startDelayMs)
{
    __AudioDeviceParams params{};
    params.formatId = formatId;
    params.sampleRate = info.sampleRate;
    params.channels = info.channels;
    params.bitsPerSample = info.bitsPerSample;
    // The container width comes from the frame size, e.g. 8 bytes per frame over 2 channels gives
    // 32 bits; zero channels gives 0 instead of a division by zero.
    params.bitsPerFullSample = info.channels ? info.bytesPerFrame / info.channels * 8 : 0;
    // A negative buffer or period setting falls back to 500 or 100 ms.
    params.bufferTimeMs = static_cast<std::uint32_t>(nonNegative(m_BufferTime, 500));
    params.periodTimeMs = static_cast<std::uint32_t>(nonNegative(m_PeriodTime, 100));
    params.startDelayMs = startDelayMs;
    return params;
}

int CAudioComponent::RaiseEvent(unsigned int identifier)
{
    if (m_Events)
        m_Events->RaiseEvent(identifier, m_Name.charArray());
    return 0;
}

int CAudioComponent::FillDeviceList(BV_ENUM* parameter, CAudioInterface* device)
{
    if (!parameter || !device)
        return 1;
    std::vector<__AudioDeviceInfo> const& devices = device->GetDevices();
    // Item values are list indices, so the parameter's value selects the device at that position,
    // with the first as the default.
    parameter->recreateItems(static_cast<unsigned int>(devices.size()));
    for (std::size_t i = 0; i < devices.size(); ++i)
        parameter->setItem(static_cast<unsigned int>(i), 1, static_cast<long long>(i),
                           devices[i].displayText, devices[i].displayText);
    parameter->setDefaultValue(0);
    return 0;
}

int CAudioComponent::SetPacketAllocator(IStreamPacketAllocator** slot, bool keepActive,
                                        IStreamPacketAllocator* allocator)
{
    // The old allocator is deactivated unless keepActive, then released; the new one is AddRef'd
    // before it is stored, and a null allocator clears the slot.
    if (*slot) {
        if (!keepActive)
            (*slot)->deactivate();
        (*slot)->Release();
    }
    if (allocator)
        allocator->AddRef();
    *slot = allocator;
    return 0;
}

int CAudioComponent::CheckFreePackets(IStreamPacketAllocator* allocator)
{
    if (!allocator)
        return 1;
    int count = 0;
    allocator->getFreeCount(&count);
    // Returns 0 with at least one free packet, 3 with none and 1 for a null allocator.
    return count >= 1 ? 0 : 3;
}

std::uint32_t CAudioComponent::GetPacketDurationInMs(IStreamPacket* packet, std::uint32_t offset)
{
    if (!packet)
        return 0;
    int format = 0;
    unsigned char* block = nullptr;
    int blockLength = 0;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getFormatID(&format);
    packet->getFormat(&block, &blockLength);
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    // The format block must hold a whole AudioInfo and the offset must lie within the data, or the
    // duration is 0. The block is copied out with memcpy rather than cast, so its alignment does
    // not matter.
    if (!block || blockLength < static_cast<int>(sizeof(AudioInfo)) || offset > length)
        return 0;
    AudioInfo info;
    std::memcpy(&info, block, sizeof info);
    bool broken = false;
    std::uint32_t const duration = audioio::DurationMs(static_cast<std::uint32_t>(format), &info,
                                                       data ? data + offset : nullptr,
                                                       data ? length - offset : 0, &broken);
    // Only AC3 and DTS parsing sets broken, so a failure in any format other than AC3 is reported
    // as DTS.
    if (broken)
        TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "%s",
                  static_cast<std::uint32_t>(format) == FID_AC3 ? "Failed to get AC3 audio frame size."
                                                                : "Failed to get DTS audio frame size.");
    return duration;
}

long long CAudioComponent::ConvertPtsTo27MHz(IStreamPacket* packet)
{
    long long pts = 0;
    long long rate = 0;
    packet->getPTS(&pts);
    packet->getClockRate(&rate);
    // A rate below 1 means the packet carries none. Example: PTS 45000 at rate 90000 gives
    // 13,500,000 ticks; a following packet with no rate is also scaled at 90000, because each call
    // stores the rate it used.
    if (rate < 1)
        rate = m_LastClockRate >= 1 ? m_LastClockRate.load() : k27MHz;
    m_LastClockRate = rate;
    return audioio::ScaleTo27MHz(pts, rate);
}
