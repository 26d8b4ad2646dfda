/*
 * Declares the libasound-backed audio interface for one direction, which is fixed at construction.
 * It lists devices, opens one of them as a PCM that configure sets up through hardware and then
 * software parameters, and moves bytes through Write and Read, with Wait blocking on the PCM's
 * poll descriptors. Compressed playback has its own put path, and volume goes through a separate
 * mixer handle. IsOpen reports only whether a PCM handle is held, so the data calls belong between
 * Open and Close.
 */
#pragma once

#include <alsa/asoundlib.h>

#include <memory>

#include "AudioFrames.h"
#include "AudioInterface.h"

// CAudioInterface over libasound: a non-blocking interleaved PCM, polled by
// Wait, with IEC 61937 pass-through of AC-3 and DTS on playback.
class CAudioInterfacePrivate : public CAudioInterface
{
public:
    static constexpr std::uint32_t kBurstCapacity = 65536;
    // A suspended device that keeps answering "try again" is given up on
    // after this many 100 ms retries, so that stop and quit never hang.
    static constexpr int kResumeRetries = 20;

    CAudioInterfacePrivate(IQueryInterface* owner, int direction);
    ~CAudioInterfacePrivate() override;

    std::vector<__AudioDeviceInfo> const& GetDevices() override;
    int Open(int device, __AudioDeviceParams* params) override;
    int Close(int drain) override;
    int IsOpen() override { return m_Pcm ? 1 : 0; }
    int Wait(int timeoutMs) override;
    int Write(std::uint8_t const* data, std::uint32_t length, std::uint32_t* consumed) override;
    int Read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* read) override;
    std::uint32_t GetBufferedMs() override;
    std::uint32_t GetPeriodMs() override;
    int PutVolume(AudioVolumeRequest const& request) override;
    int Pause(int enable) override;

    int EnumerateDevices(int direction);
    int AddDevicesToList(snd_ctl_t* control, snd_ctl_card_info_t* cardInfo, int card, int device,
                         int direction);
    int OpenMixer();
    int UpdateIec958Status(int card, audioio::Iec958Settings const* settings);

private:
    // The parameter names say the units: buffer and period sizes come in microseconds and the
    // start delay in milliseconds.
    int configure(char const* name, snd_pcm_format_t format, __AudioDeviceParams* params,
                  std::uint64_t bufferUs, std::uint64_t periodUs, std::uint64_t startDelayMs);
    int setHardware(snd_pcm_hw_params_t* hw, snd_pcm_format_t format, char const* name,
                    __AudioDeviceParams* params, std::uint64_t bufferUs, std::uint64_t periodUs);
    int setSoftware(snd_pcm_sw_params_t* sw, std::uint64_t startDelayMs);
    int preparePoll();
    int recover(int error);
    int xrun_recovery(int error);
    int moved(snd_pcm_sframes_t frames, std::uint32_t bytesPerUnit, std::uint32_t* out);
    int PutRawData(std::uint8_t const* data, std::uint32_t length, std::uint32_t* consumed);
    int GetRawData(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* read);
    int PutCompressedData(std::uint8_t const* data, std::uint32_t length, std::uint32_t* consumed);
    void addExtraDevices();

    // Null while closed, and IsOpen reports exactly this.
    snd_pcm_t* m_Pcm = nullptr;
    snd_mixer_t* m_Mixer = nullptr;
    // These sizes are in sample frames, libasound's frame type, not in bytes; m_BytesPerFrame
    // turns a frame count into bytes.
    snd_pcm_uframes_t m_BufferSize = 0;
    snd_pcm_uframes_t m_PeriodSize = 0;
    snd_pcm_uframes_t m_Threshold = 0;
    // Starts at -1, meaning no format has been chosen yet.
    std::int64_t m_FormatId = -1;
    std::uint32_t m_BytesPerFrame = 0;
    std::uint32_t m_Rate = 0;
    // Poll descriptors for the open PCM, m_PollCount of them.
    std::unique_ptr<pollfd[]> m_Poll;
    int m_PollCount = 0;
    std::unique_ptr<std::uint8_t[]> m_Burst;
    std::uint64_t m_Frames = 0;
};
