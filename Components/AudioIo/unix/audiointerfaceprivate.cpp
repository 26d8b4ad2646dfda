// The PCM side of the ALSA device object: open and configure, wait, move
// frames, recover from xruns and suspends, pause, close.

#include "audiointerfaceprivate.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"

namespace {

// Opens, configures and drives one ALSA PCM for the device object, playing or capturing either
// linear PCM or AC-3 and DTS carried as IEC 958 bursts. Open validates and maps the caller's
// parameters, updates the card's channel status and calls configure, which opens the PCM
// non-blocking, applies the hardware and then the software parameters, fetches the poll
// descriptors, opens the mixer and starts the stream. Callers then use Wait to block until a
// period is ready and Write or Read to move frames; moved counts them and hands negative results
// to recover. Return codes are 0 for success, 1 for failure, 2 for reading a pass-through stream,
// 3 for a poll timeout and 5 after a recovered xrun or suspend or when nothing was packed.
constexpr unsigned char kDebug = BV_TRACE_DEBUG;
constexpr unsigned char kWarning = BV_TRACE_WARNING;
constexpr unsigned char kError = BV_TRACE_ERROR;

// AC-3 and DTS go out as bursts rather than as PCM samples, and cannot be captured.
bool passThrough(std::uint32_t format) { return format == FID_AC3 || format == FID_DTS; }

// valid is the number of significant bits and container the bits each sample occupies.
struct SampleFormat
{
    std::uint32_t valid, container;
    snd_pcm_format_t format;
};
// 24 significant bits in a 32-bit container and full 32-bit samples both map to S32_LE; 20 bits in
// 24 maps to S20_3LE.
SampleFormat const kSampleFormats[] = {
    {8, 8, SND_PCM_FORMAT_S8},          {16, 16, SND_PCM_FORMAT_S16_LE},
    {20, 24, SND_PCM_FORMAT_S20_3LE},   {24, 24, SND_PCM_FORMAT_S24_3LE},
    {24, 32, SND_PCM_FORMAT_S32_LE},    {32, 32, SND_PCM_FORMAT_S32_LE},
};

snd_pcm_format_t pcmFormat(std::uint32_t valid, std::uint32_t container)
{
    for (SampleFormat const& entry : kSampleFormats)
        if (entry.valid == valid && entry.container == container)
            return entry.format;
    // Any other pair returns UNKNOWN, which Open rejects.
    return SND_PCM_FORMAT_UNKNOWN;
}

// The parameter containers of one open, freed however it ends.
struct ParameterContainers
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    ~ParameterContainers()
    {
        if (hw)
            snd_pcm_hw_params_free(hw);
        if (sw)
            snd_pcm_sw_params_free(sw);
    }
};

} // namespace

std::unique_ptr<CAudioInterface> CreateAudioInterface(IQueryInterface* owner, int direction)
{
    // Any other direction value gets no object.
    if (direction != AUDIO_PLAYBACK && direction != AUDIO_CAPTURE)
        return nullptr;
    return std::make_unique<CAudioInterfacePrivate>(owner, direction);
}

CAudioInterfacePrivate::CAudioInterfacePrivate(IQueryInterface* owner, int direction)
    : CAudioInterface(owner, direction), m_Burst(new std::uint8_t[kBurstCapacity])
{
}

CAudioInterfacePrivate::~CAudioInterfacePrivate() { Close(0); }

int CAudioInterfacePrivate::Open(int device, __AudioDeviceParams* params)
{
    // The index refers to the list from the latest GetDevices call; out of range, or no
    // parameters, returns 1 before anything is opened.
    if (device < 0 || !params || static_cast<std::size_t>(device) >= m_Devices.size())
        return 1;
    audioio::Iec958Settings iec;
    std::uint64_t const bufferUs = std::uint64_t{params->bufferTimeMs} * 1000;
    std::uint64_t const periodUs = std::uint64_t{params->periodTimeMs} * 1000;
    snd_pcm_format_t format = SND_PCM_FORMAT_S16_LE;
    // Pass-through forces 48000 Hz, 2 channels and 16 bits and writes them back into params, and
    // marks the channel status as non-audio.
    if (passThrough(params->formatId)) {
        params->sampleRate = 48000;
        params->channels = 2;
        params->bitsPerSample = 16;
        params->bitsPerFullSample = 16;
        iec.value[audioio::kIecNonAudio] = 1;
    } else {
        format = pcmFormat(params->bitsPerSample, params->bitsPerFullSample);
        if (params->sampleRate == 0 || params->channels == 0 ||
            format == SND_PCM_FORMAT_UNKNOWN) {
            Trace(kError, __func__,
                  "Invalid parameters: sample_rate=%d, channels=%d, bits_per_sample=%d, "
                  "bits_per_full_sample=%d",
                  static_cast<int>(params->sampleRate), static_cast<int>(params->channels),
                  static_cast<int>(params->bitsPerSample),
                  static_cast<int>(params->bitsPerFullSample));
            return 1;
        }
        iec.value[audioio::kIecNonAudio] = 0;
    }
    m_FormatId = params->formatId;
    __AudioDeviceInfo const& entry = m_Devices[static_cast<std::size_t>(device)];
    char name[256];
    std::snprintf(name, sizeof name, "%s", entry.alsaName.charArray());
    // A failed status update is only traced, since the PCM may still play without it.
    if (UpdateIec958Status(entry.card, &iec) != 0)
        Trace(kWarning, __func__, "Failed to update IEC958 status for device '%s'.", name);
    int const result = configure(name, format, params, bufferUs, periodUs, params->startDelayMs);
    // Close(0) releases a PCM, mixer or descriptors left by a configure that failed partway.
    if (result != 0)
        Close(0);
    // Counts frames moved since this Open; moved adds to it and feeds the trace counter.
    m_Frames = 0;
    return result;
}

int CAudioInterfacePrivate::configure(char const* name, snd_pcm_format_t format,
                                      __AudioDeviceParams* params, std::uint64_t bufferUs,
                                      std::uint64_t periodUs, std::uint64_t startDelayMs)
{
    ParameterContainers containers;
    // Both containers are allocated before either result is checked, so both failures get traced;
    // the holder frees whichever succeeded.
    int error = snd_pcm_hw_params_malloc(&containers.hw);
    if (error < 0)
        Trace(kError, __func__, "Failed to allocate hw parameter structure. (%s)", snd_strerror(error));
    int const swError = snd_pcm_sw_params_malloc(&containers.sw);
    if (swError < 0)
        Trace(kError, __func__, "Failed to allocate sw parameter structure. (%s)", snd_strerror(swError));
    if (error < 0 || swError < 0)
        return 1;
    snd_pcm_stream_t const stream =
        m_Direction == AUDIO_CAPTURE ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    // Opened non-blocking, so writes and reads return at once and waiting is done by Wait's poll.
    error = snd_pcm_open(&m_Pcm, name, stream, SND_PCM_NONBLOCK);
    if (error < 0) {
        m_Pcm = nullptr;
        Trace(kError, __func__, "Failed to open device '%s'. (%s)", name, snd_strerror(error));
        return 1;
    }
    // On these failures m_Pcm stays open; Open's Close(0) is what releases it.
    if (setHardware(containers.hw, format, name, params, bufferUs, periodUs) != 0 ||
        setSoftware(containers.sw, startDelayMs) != 0 || preparePoll() != 0)
        return 1;
    // For example 4800 frames at 48000 Hz traces as 100 ms.
    std::uint32_t const bufferMs = static_cast<std::uint32_t>(1000 * m_BufferSize / m_Rate);
    std::uint32_t const periodMs = static_cast<std::uint32_t>(1000 * m_PeriodSize / m_Rate);
    Trace(kDebug, __func__,
          "ALSA: %s,%dHz,%dch,%dbpf,buffer=%df(%dbytes,%dms),period=%df(%dbytes,%dms),threshold=%df",
          snd_pcm_format_name(format), static_cast<int>(m_Rate), static_cast<int>(params->channels),
          static_cast<int>(m_BytesPerFrame), static_cast<int>(m_BufferSize),
          static_cast<int>(m_BufferSize * m_BytesPerFrame), static_cast<int>(bufferMs),
          static_cast<int>(m_PeriodSize), static_cast<int>(m_PeriodSize * m_BytesPerFrame),
          static_cast<int>(periodMs), static_cast<int>(m_Threshold));
    // A failed mixer open is traced inside OpenMixer and does not fail configure.
    OpenMixer();
    snd_pcm_start(m_Pcm);
    return 0;
}

int CAudioInterfacePrivate::setHardware(snd_pcm_hw_params_t* hw, snd_pcm_format_t format,
                                        char const* name, __AudioDeviceParams* params,
                                        std::uint64_t bufferUs, std::uint64_t periodUs)
{
    // The order matters: ALSA narrows the configuration space step by step, so access and format
    // are fixed before channels, rate, period time and buffer time, and the sizes are read only
    // after all of them are set.
    int error = snd_pcm_hw_params_any(m_Pcm, hw);
    if (error < 0) {
        Trace(kError, __func__, "Failed to get hw parameters. (%s)", snd_strerror(error));
        return 1;
    }
    error = snd_pcm_hw_params_set_access(m_Pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error < 0) {
        Trace(kError, __func__, "Failed to set access to device '%s'. (%s)", name, snd_strerror(error));
        return 1;
    }
    // Tested first so an unsupported format gets its own message before the set is tried.
    error = snd_pcm_hw_params_test_format(m_Pcm, hw, format);
    if (error < 0) {
        Trace(kError, __func__, "Format '%s' not supported by device '%s'. (%s)",
              snd_pcm_format_description(format), name, snd_strerror(error));
        return 1;
    }
    error = snd_pcm_hw_params_set_format(m_Pcm, hw, format);
    if (error < 0) {
        Trace(kError, __func__, "Failed to set format '%s'. (%s)", snd_pcm_format_description(format),
              snd_strerror(error));
        return 1;
    }
    unsigned int channels = params->channels;
    // The device may pick a nearby count; it is written back to params, and zero is refused.
    error = snd_pcm_hw_params_set_channels_near(m_Pcm, hw, &channels);
    if (error < 0 || channels == 0) {
        Trace(kError, __func__, "Failed to set channels. (%s)", snd_strerror(error));
        return 1;
    }
    params->channels = channels;
    // Bytes per frame come from the container bits, so 24-bit containers with 2 channels give 6
    // bytes.
    m_BytesPerFrame = params->bitsPerFullSample * channels / 8;
    unsigned int rate = params->sampleRate;
    error = snd_pcm_hw_params_set_rate_near(m_Pcm, hw, &rate, nullptr);
    if (error < 0 || rate == 0) {
        Trace(kError, __func__, "Failed to set rate. (%s)", snd_strerror(error));
        return 1;
    }
    params->sampleRate = m_Rate = rate;
    unsigned int period = static_cast<unsigned int>(periodUs);
    // Times are in microseconds; the chosen value is written back in whole milliseconds, so 21333
    // µs reads as 21.
    error = snd_pcm_hw_params_set_period_time_near(m_Pcm, hw, &period, nullptr);
    if (error < 0 || period == 0) {
        Trace(kError, __func__, "Failed to set period time. (%s)", snd_strerror(error));
        return 1;
    }
    params->periodTimeMs = period / 1000;
    unsigned int buffer = static_cast<unsigned int>(bufferUs);
    error = snd_pcm_hw_params_set_buffer_time_near(m_Pcm, hw, &buffer, nullptr);
    if (error < 0 || buffer == 0) {
        Trace(kError, __func__, "Failed to set buffer time. (%s)", snd_strerror(error));
        return 1;
    }
    params->bufferTimeMs = buffer / 1000;
    error = snd_pcm_hw_params_get_period_size(hw, &m_PeriodSize, nullptr);
    if (error < 0 || m_PeriodSize == 0) {
        Trace(kError, __func__, "Failed to get period size. (%s)", snd_strerror(error));
        return 1;
    }
    error = snd_pcm_hw_params_get_buffer_size(hw, &m_BufferSize);
    if (error < 0 || m_BufferSize == 0) {
        Trace(kError, __func__, "Failed to get buffer size. (%s)", snd_strerror(error));
        return 1;
    }
    // Only this call commits the chosen configuration to the device.
    error = snd_pcm_hw_params(m_Pcm, hw);
    if (error < 0) {
        Trace(kError, __func__, "Failed to set hw parameters. (%s)", snd_strerror(error));
        return 1;
    }
    return 0;
}

int CAudioInterfacePrivate::setSoftware(snd_pcm_sw_params_t* sw, std::uint64_t startDelayMs)
{
    int error = snd_pcm_sw_params_current(m_Pcm, sw);
    if (error < 0) {
        Trace(kError, __func__, "Failed to get sw parameters. (%s)", snd_strerror(error));
        return 1;
    }
    // The threshold is derived from rate, start delay, buffer and period, and is traced by
    // configure.
    m_Threshold = audioio::StartThreshold(m_Rate, startDelayMs, m_BufferSize, m_PeriodSize);
    error = snd_pcm_sw_params_set_start_threshold(m_Pcm, sw, m_Threshold);
    if (error < 0) {
        Trace(kError, __func__, "Failed to set start threshold. (%s)", snd_strerror(error));
        return 1;
    }
    // One period of room or data must be there before poll reports the stream ready.
    error = snd_pcm_sw_params_set_avail_min(m_Pcm, sw, m_PeriodSize);
    if (error < 0) {
        Trace(kError, __func__, "Failed to set avail min. (%s)", snd_strerror(error));
        return 1;
    }
    error = snd_pcm_sw_params(m_Pcm, sw);
    if (error < 0) {
        Trace(kError, __func__, "Failed to set sw parameters. (%s)", snd_strerror(error));
        return 1;
    }
    return 0;
}

int CAudioInterfacePrivate::preparePoll()
{
    int const count = snd_pcm_poll_descriptors_count(m_Pcm);
    if (count <= 0)
        return 1;
    // Sized from ALSA's count; m_PollCount is set only once the descriptors are filled, so a
    // failure leaves it at zero.
    m_Poll.reset(new (std::nothrow) pollfd[static_cast<std::size_t>(count)]);
    if (!m_Poll)
        return 1;
    int const error = snd_pcm_poll_descriptors(m_Pcm, m_Poll.get(), static_cast<unsigned int>(count));
    if (error < 0) {
        Trace(kError, __func__, "Failed to obtain poll descriptors. (%s)", snd_strerror(error));
        return 1;
    }
    m_PollCount = count;
    return 0;
}

int CAudioInterfacePrivate::Close(int drain)
{
    // Every handle is nulled after release, so a second call finds nothing to close.
    m_Poll.reset();
    m_PollCount = 0;
    if (m_Mixer) {
        snd_mixer_close(m_Mixer);
        m_Mixer = nullptr;
    }
    if (m_Pcm) {
        if (drain) {
            // Draining a non-blocking stream would answer "try again" at
            // once; the drain waits for the last frames to play.
            snd_pcm_nonblock(m_Pcm, 0);
            snd_pcm_drain(m_Pcm);
        } else {
            // Drop discards queued frames at once.
            snd_pcm_drop(m_Pcm);
        }
        snd_pcm_close(m_Pcm);
        m_Pcm = nullptr;
    }
    return 0;
}

int CAudioInterfacePrivate::Wait(int timeoutMs)
{
    if (!m_Pcm || !m_Poll)
        return 1;
    // Returns 1 for a poll error and 3 for a timeout.
    int const ready = poll(m_Poll.get(), static_cast<nfds_t>(m_PollCount), timeoutMs);
    if (ready < 0)
        return 1;
    if (ready == 0)
        return 3;
    unsigned short events = 0;
    // ALSA translates the raw descriptor events into stream events, which can differ from what
    // poll returned.
    if (snd_pcm_poll_descriptors_revents(m_Pcm, m_Poll.get(), static_cast<unsigned int>(m_PollCount),
                                         &events) < 0)
        return 1;
    if (events & (POLLIN | POLLOUT))
        return 0;
    // With neither direction ready, the stream state decides: an xrun or suspend is recovered,
    // anything else returns 1.
    switch (snd_pcm_state(m_Pcm)) {
    case SND_PCM_STATE_XRUN: return recover(-EPIPE);
    case SND_PCM_STATE_SUSPENDED: return recover(-ESTRPIPE);
    default: return 1;
    }
}

int CAudioInterfacePrivate::recover(int error)
{
    // Returns 5 on success so the caller knows the stream was restarted and should retry.
    int const result = xrun_recovery(error);
    if (result >= 0)
        return 5;
    Trace(kError, __func__, "xrun_recovery failed: %s", snd_strerror(result));
    return 1;
}

int CAudioInterfacePrivate::xrun_recovery(int error)
{
    if (error == -EPIPE) {
        // A failed prepare is traced but still returns 0.
        int const prepared = snd_pcm_prepare(m_Pcm);
        if (prepared < 0)
            Trace(kError, __func__, "Can't recovery from underrun, prepare failed: %s",
                  snd_strerror(prepared));
        return 0;
    }
    if (error == -ESTRPIPE) {
        int resumed = snd_pcm_resume(m_Pcm);
        // Resume is retried while it answers -EAGAIN, up to kResumeRetries more times 100 ms
        // apart; if it still fails the stream is prepared instead.
        for (int tries = 0; resumed == -EAGAIN && tries < kResumeRetries; ++tries) {
            usleep(100000);
            resumed = snd_pcm_resume(m_Pcm);
        }
        if (resumed < 0) {
            int const prepared = snd_pcm_prepare(m_Pcm);
            if (prepared < 0)
                Trace(kError, __func__, "Can't recovery from suspend, prepare failed: %s",
                      snd_strerror(prepared));
        }
        return 0;
    }
    // Any other error, such as -EAGAIN from a full non-blocking buffer, comes back unchanged, so
    // recover traces it and returns 1.
    return error;
}

int CAudioInterfacePrivate::moved(snd_pcm_sframes_t frames, std::uint32_t bytesPerUnit,
                                  std::uint32_t* out)
{
    // A negative count is an ALSA error code and goes to recovery; *out is then left untouched.
    if (frames < 0)
        return recover(static_cast<int>(frames));
    m_Frames += static_cast<std::uint64_t>(frames);
    SampleCounter(static_cast<long long>(m_Frames));
    *out = bytesPerUnit;
    return 0;
}

int CAudioInterfacePrivate::Write(std::uint8_t const* data, std::uint32_t length,
                                  std::uint32_t* consumed)
{
    if (!data || length == 0 || !consumed || !m_Pcm)
        return 1;
    // The format chosen at Open decides the path for every write.
    if (passThrough(static_cast<std::uint32_t>(m_FormatId)))
        return PutCompressedData(data, length, consumed);
    return PutRawData(data, length, consumed);
}

int CAudioInterfacePrivate::Read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t* read)
{
    if (!buffer || length == 0 || !read || !m_Pcm)
        return 1;
    // Pass-through streams cannot be captured, so 2 is returned.
    if (passThrough(static_cast<std::uint32_t>(m_FormatId)))
        return 2;
    return GetRawData(buffer, length, read);
}

int CAudioInterfacePrivate::PutRawData(std::uint8_t const* data, std::uint32_t length,
                                       std::uint32_t* consumed)
{
    if (m_BytesPerFrame == 0)
        return 1;
    // Only whole frames are offered: 10 bytes at 4 bytes per frame writes 2 frames and reports 8
    // consumed.
    snd_pcm_sframes_t const frames = snd_pcm_writei(m_Pcm, data, length / m_BytesPerFrame);
    return moved(frames, frames > 0 ? static_cast<std::uint32_t>(frames) * m_BytesPerFrame : 0,
                 consumed);
}

int CAudioInterfacePrivate::GetRawData(std::uint8_t* buffer, std::uint32_t length,
                                       std::uint32_t* read)
{
    if (m_BytesPerFrame == 0)
        return 1;
    snd_pcm_sframes_t const frames = snd_pcm_readi(m_Pcm, buffer, length / m_BytesPerFrame);
    return moved(frames, frames > 0 ? static_cast<std::uint32_t>(frames) * m_BytesPerFrame : 0,
                 read);
}

int CAudioInterfacePrivate::PutCompressedData(std::uint8_t const* data, std::uint32_t length,
                                              std::uint32_t* consumed)
{
    std::uint32_t burst = 0;
    // Packs one compressed frame from data into the burst buffer; frame is the input length it
    // took and burst the bytes to send.
    std::uint32_t const frame =
        m_FormatId == FID_AC3
            ? audioio::PackAc3Burst(m_Burst.get(), kBurstCapacity, data, length, &burst)
            : audioio::PackDtsBurst(m_Burst.get(), kBurstCapacity, data, length, &burst);
    // Returns 5 without writing when no frame or burst was produced.
    if (frame == 0 || burst == 0 || m_BytesPerFrame == 0)
        return 5;
    snd_pcm_sframes_t const frames = snd_pcm_writei(m_Pcm, m_Burst.get(), burst / m_BytesPerFrame);
    return moved(frames, frame, consumed);
}

std::uint32_t CAudioInterfacePrivate::GetBufferedMs()
{
    if (!m_Pcm || m_Rate == 0)
        return 0xFFFFFFFFu;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(m_Pcm);
    // A failed update, or a playback stream run dry past its buffer,
    // holds nothing.
    if (avail < 0 || static_cast<snd_pcm_uframes_t>(avail) > m_BufferSize)
        avail = static_cast<snd_pcm_sframes_t>(m_BufferSize);
    // For example a 4800-frame buffer with 1200 free at 48000 Hz holds 3600 frames, which is 75
    // ms; 0xFFFFFFFF means no open stream.
    return static_cast<std::uint32_t>((static_cast<std::uint32_t>(m_BufferSize) -
                                       static_cast<std::uint32_t>(avail)) * 1000u / m_Rate);
}

std::uint32_t CAudioInterfacePrivate::GetPeriodMs()
{
    if (m_Rate == 0)
        return 0xFFFFFFFFu;
    // 1024 frames at 48000 Hz give 21 ms, truncated.
    return static_cast<std::uint32_t>(1000 * m_PeriodSize / m_Rate);
}

int CAudioInterfacePrivate::Pause(int enable)
{
    if (!m_Pcm)
        return 1;
    // A nonzero enable pauses and zero resumes; a device without pause support returns an error
    // here.
    int const error = snd_pcm_pause(m_Pcm, enable);
    if (error < 0) {
        Trace(kError, __func__, "Failed to %s. (%s)", enable ? "pause" : "resume", snd_strerror(error));
        return 1;
    }
    return 0;
}
