#pragma once

// AAC streams made by ffmpeg at test time for the AAC decoder's tests: two
// seconds of a different tone on each of two channels.

#include <string>

#include "MpegAudioTestTools.h"

namespace aactest {

struct Form
{
    char const* name;
    char const* muxer;    // ffmpeg's output options
    char const* demuxer;  // ffmpeg's name of the format when reading it back
};

// ADTS and LOAS elementary streams, and each carried in a transport stream.
inline Form const kAdts{"Adts", "-f adts", "aac"};
inline Form const kLoas{"Loas", "-f latm", "loas"};
inline Form const kAdtsInTs{"AdtsInTs", "-f mpegts", "mpegts"};
inline Form const kLoasInTs{"LoasInTs", "-f mpegts -mpegts_flags latm", "mpegts"};

// The stream's path in the folder; empty when ffmpeg failed.
inline std::string make(Form const& form, std::string const& folder)
{
    std::string const path = folder + "/" + form.name + ".bin";
    bool const made =
        mpatest::run("ffmpeg -v error -y -f lavfi -i "
                     "'aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*1000*t):s=48000:d=2' "
                     "-c:a aac -b:a 128k " + std::string(form.muxer) + " '" + path + "'");
    return made ? path : std::string();
}

} // namespace aactest
