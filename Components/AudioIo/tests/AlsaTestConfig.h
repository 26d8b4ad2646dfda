#pragma once

// A private ALSA configuration for tests on a machine without a sound card:
// PCMs of the file plugin over the null device, defined in an asoundrc that
// ALSA finds through XDG_CONFIG_HOME, and offered to the device list through
// its extra-devices variable. Playback writes the raw frames into a file;
// capture reads them from one.

#include <alsa/asoundlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AudioInterface.h"
#include "bvtest/ScopedEnv.h"
#include "bvtest/TempDirectory.h"

namespace audiotest {

constexpr char kPlayback[] = "bvtest_play";
constexpr char kCapture[] = "bvtest_capture";
constexpr char kMissing[] = "bvtest_missing";
constexpr char kRealTime[] = "bvtest_rt";  // the real-time test plugin

class AlsaTestConfig
{
public:
    AlsaTestConfig()
        : m_Xdg("XDG_CONFIG_HOME", m_Scratch.path().c_str()),
          m_Devices(kExtraAudioDevicesVariable,
                    (std::string(kPlayback) + ";" + kCapture + ";" + kMissing + ";" + kRealTime).c_str())
    {
        std::filesystem::create_directories(m_Scratch.path("alsa"));
        m_Scratch.write("alsa/asoundrc",
                        "pcm." + std::string(kPlayback) +
                            " { type file slave.pcm \"null\" format \"raw\" file \"" +
                            played() + "\" }\n" + "pcm." + kCapture +
                            " { type file slave.pcm \"null\" format \"raw\" file \"" +
                            m_Scratch.path("captured-copy.raw") + "\" infile \"" + source() +
                            "\" }\n" + "pcm_type.bvrealtime { lib \"" + AUDIOIO_RT_PLUGIN +
                            "\" }\npcm." + kRealTime + " { type bvrealtime }\n");
        // ALSA keeps the configuration it read first for the process.
        snd_config_update_free_global();
    }
    ~AlsaTestConfig() { snd_config_update_free_global(); }

    std::string played() const { return m_Scratch.path("played.raw"); }
    std::string source() const { return m_Scratch.path("source.raw"); }
    void writeSource(std::string const& bytes) const { m_Scratch.write("source.raw", bytes); }
    std::string readPlayed() const { return TempDirectory::read(played()); }
    TempDirectory const& scratch() const { return m_Scratch; }

private:
    TempDirectory m_Scratch;
    ScopedEnv m_Xdg;
    ScopedEnv m_Devices;
};

// The position of an ALSA name in a device list (after the machine's own
// cards, when it has any), -1 when absent.
inline int indexOf(std::vector<__AudioDeviceInfo> const& devices, char const* name)
{
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].alsaName == CMetaString(name))
            return static_cast<int>(i);
    return -1;
}

// Bytes of a ramp, so that a lost or repeated stretch shows.
inline std::string ramp(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

} // namespace audiotest
