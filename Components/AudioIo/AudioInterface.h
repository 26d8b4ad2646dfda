#pragma once

// The audio device of the capture and render components: one ALSA PCM for
// playback or capture, its card's mixer and the list of the machine's PCM
// devices. Results: 0 success, 1 failure, other values as each operation
// states. The owning component calls it from its command thread only (and
// IsOpen from the engine's), so the object has no lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "MetaString.h"
#include "bv/RefHolder.h"

class IEventSink;
class IQueryInterface;
class ITraceChannel;

// What Open is asked for and, after a successful open, what the device
// granted.
struct __AudioDeviceParams
{
    std::uint32_t formatId;        // AC-3 and DTS pass through, anything else is PCM
    std::uint32_t sampleRate;      // Hz
    std::uint32_t channels;
    std::uint32_t bitsPerSample;   // valid bits
    std::uint32_t bitsPerFullSample;  // container bits
    std::uint32_t bufferTimeMs;
    std::uint32_t periodTimeMs;
    std::uint32_t startDelayMs;    // audio held before the device starts by itself
};

// One entry of the device list.
struct __AudioDeviceInfo
{
    CMetaString displayText;       // "card: pcm (hw:c,d)"
    CMetaString alsaName;          // what Open opens
    int card = -1;                 // whose IEC 958 status Open updates
};

// A mixer volume: the simple element of that name (index 0), in percent
// (0..100) or whole decibels.
struct AudioVolumeRequest
{
    CMetaString elementName;
    int useDb = 0;
    int value = 0;
};

enum AudioDirection { AUDIO_PLAYBACK = 0, AUDIO_CAPTURE = 1 };

// Extra entries of the device list, appended after the machine's cards:
// ALSA names separated by ';'. For machines without a sound card (tests),
// where the list would otherwise be empty.
constexpr char kExtraAudioDevicesVariable[] = "BV_AUDIO_EXTRA_DEVICES";

class CAudioInterface
{
public:
    virtual ~CAudioInterface();
    CAudioInterface(CAudioInterface const&) = delete;
    CAudioInterface& operator=(CAudioInterface const&) = delete;

    // Rebuilds the list for the object's direction and answers it.
    virtual std::vector<__AudioDeviceInfo> const& GetDevices() = 0;
    virtual int Open(int device, __AudioDeviceParams* params) = 0;
    virtual int Close(int drain) = 0;
    virtual int IsOpen() = 0;
    // 0 ready, 3 time-out, 5 an xrun or suspend handled, 1 error.
    virtual int Wait(int timeoutMs) = 0;
    // 0 moved, 5 nothing moved (xrun handled, unusable compressed frame),
    // 1 error; Read answers 2 for compressed formats.
    virtual int Write(std::uint8_t const* data, std::uint32_t length, std::uint32_t* consumed) = 0;
    virtual int Read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* read) = 0;
    // 0xFFFFFFFF when closed or without a rate.
    virtual std::uint32_t GetBufferedMs() = 0;
    virtual std::uint32_t GetPeriodMs() = 0;
    virtual int PutVolume(AudioVolumeRequest const& request) = 0;
    virtual int Pause(int enable) = 0;

    static std::uint32_t GetAc3FrameSize(std::uint8_t const* data, std::uint32_t length);
    static std::uint32_t GetDtsFrameSize(std::uint8_t const* data, std::uint32_t length,
                                         std::uint32_t* samples);

protected:
    CAudioInterface(IQueryInterface* owner, int direction);

    void Trace(unsigned char level, char const* function, char const* format, ...)
        __attribute__((format(printf, 4, 5)));
    void SampleCounter(long long value);

    CRefHolder<ITraceChannel> m_Trace;
    CRefHolder<IEventSink> m_EventSink;
    CMetaString m_OwnerName;
    int const m_Direction;
    unsigned char m_CounterId = 0;
    bool m_HasCounter = false;
    std::vector<__AudioDeviceInfo> m_Devices;
};

// The device object for the owner component: direction 0 playback, 1
// capture; null for any other direction.
std::unique_ptr<CAudioInterface> CreateAudioInterface(IQueryInterface* owner, int direction);
