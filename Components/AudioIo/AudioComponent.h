#pragma once

#include <atomic>
#include <memory>

#include "AudioInterface.h"
#include "BaseCommandThread.h"
#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "bv/MediaRecords.h"

class IStreamPacketAllocator;

// Command identifiers of the audio components' queue.
enum AudioCommand : std::uint32_t {
    ACMD_START = 1,
    ACMD_STOP,
    ACMD_PAUSE,
    ACMD_RESUME,
    ACMD_PROCESS_PACKET,
    ACMD_PUSH,
    ACMD_FLUSH,
    ACMD_SET_VOLUME,
    ACMD_COUNT
};

// Priorities of the audio components' commands.
enum : std::int32_t {
    kDataPriority = 0,
    kVolumePriority = 1,
    kFlushPriority = 1,
    kRequeuePriority = 3,
    kLifeCyclePriority = 4
};

// Sample format as container bits << 16 | valid bits.
constexpr std::uint32_t BitsPerSampleCode(std::uint32_t valid, std::uint32_t container)
{
    return container << 16 | valid;
}

// The base of the audio capture and render: one command thread that does
// every device operation, the device object, the device, buffer, volume and
// status parameters, and the life-cycle commands. The engine's hooks post
// to the thread and wait for it.
class CAudioComponent : public CBaseCommandThread<CAudioComponent, ACOMP_COMMAND, ACMD_COUNT>,
                        public IBaseComponentImpl
{
public:
    // The packet's playing time in milliseconds from the byte offset.
    std::uint32_t GetPacketDurationInMs(IStreamPacket* packet, std::uint32_t offset);
    // The packet's PTS in 27 MHz ticks; a missing clock rate is the last
    // one seen, or 27 MHz.
    long long ConvertPtsTo27MHz(IStreamPacket* packet);
    static int FillDeviceList(BV_ENUM* parameter, CAudioInterface* device);

protected:
    CAudioComponent(char const* deviceName, char const* volumeName);
    ~CAudioComponent() override;

    BVRESULT Initialize(IXmlEntry* entry) override;
    // Makes the device object for the direction and fills the device
    // parameter from its list, then runs the base's Initialize.
    BVRESULT InitializeWithDevice(IXmlEntry* entry, int direction);
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;
    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;

    virtual int DoStart(ACOMP_COMMAND& command);
    virtual int DoStop(ACOMP_COMMAND& command);
    virtual int DoPause(ACOMP_COMMAND& command);
    virtual int DoResume(ACOMP_COMMAND& command);
    virtual int DoProcessPacket(ACOMP_COMMAND& command);
    virtual int DoPush(ACOMP_COMMAND& command);
    virtual int DoFlush(ACOMP_COMMAND& command);
    virtual int DoSetVolume(ACOMP_COMMAND& command);
    virtual int RemoveQueuedData();
    virtual int OpenDevice(std::uint32_t formatId, AudioInfo* info);
    virtual int CloseDevice(int drain);

    int ApplyVolume(bool rerange);
    int UpdateInfoParameters(__AudioDeviceParams const* params);
    int RaiseEvent(unsigned int identifier);
    // Sends a life-cycle command and waits for its handler.
    int SendLifeCycle(std::uint32_t identifier, char const* note);
    void AddStatusParameters();
    static int SetPacketAllocator(IStreamPacketAllocator** slot, bool keepActive,
                                  IStreamPacketAllocator* allocator);
    static int CheckFreePackets(IStreamPacketAllocator* allocator);
    // The open record for the block and the buffer and period parameters.
    __AudioDeviceParams DeviceParams(std::uint32_t formatId, AudioInfo const& info,
                                     std::uint32_t startDelayMs);

    std::unique_ptr<CAudioInterface> m_Device;
    CRefHolder<IEventSink> m_Events;
    bool m_Paused = false;
    // Also read on the render's receive path.
    std::atomic<long long> m_LastClockRate{-1};
    long long m_ExpectedTime = 0;

    BV_ENUM m_DeviceParam;
    BV_INT m_BufferTime{nullptr, "Device Buffer Time (ms)", 500, 500, 0, 0x7FFFFFFFFFFFFFFFll, 1};
    BV_INT m_PeriodTime{nullptr, "Device Period Time (ms)", 100, 100, 0, 0x7FFFFFFFFFFFFFFFll, 1};
    BV_TEXT m_VolumeName{nullptr, "Volume name", 0, 0, 1, 0, "<None>"};
    BV_BOOL m_Mute{nullptr, "Mute", 0, 0};
    BV_BOOL m_UseDb{nullptr, "Use dB instead %", 0, 0};
    BV_INT m_Volume;
    BV_INT m_RealBufferTime{nullptr, "Real: Device Buffer Time (ms)", 500, 500, 0, 0x7FFFFFFFFFFFFFFFll, 1};
    BV_INT m_RealPeriodTime{nullptr, "Real: Device Period Time (ms)", 100, 100, 0, 0x7FFFFFFFFFFFFFFFll, 1};
    BV_INT m_RealRate{nullptr, "Real: Sample Rate", 0, 0, 0, 0x7FFFFFFFFFFFFFFFll, 1};
    BV_ENUM m_RealChannels{nullptr, "Real: Channels", 0, 0, 7, 0, "Unknown", 1, "1", 2, "2",
                           3, "3", 4, "4", 5, "5", 6, "6"};
    BV_ENUM m_RealBits{nullptr, "Real: Bits Per Sample", 0, 0, 7, 0, "Unknown",
                       0x80008, "8", 0x100010, "16", 0x180014, "20 (aligned to 24)",
                       0x180018, "24", 0x200018, "24 (aligned to 32)", 0x200020, "32"};
};
