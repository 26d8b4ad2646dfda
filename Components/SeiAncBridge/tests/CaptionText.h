#pragma once

// Caption packets back to their text through ffmpeg's CEA-608 decoder: the
// ANC packets (DID, SDID, DC and the CDP) go into a MacCaption file, one a
// frame, which ffmpeg turns into SubRip.

#include <bvtest/RunCommand.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Rdd11Reader.h"

namespace captiontest {

inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// A frame number as a 30 fps time code.
inline std::string TimeCode(uint32_t frame)
{
    char text[16];
    std::snprintf(text, sizeof text, "00:%02u:%02u:%02u", frame / 1800 % 60, frame / 30 % 60,
                  frame % 30);
    return text;
}

// The MacCaption file of caption packets, one per frame.
inline std::string MccOf(const std::vector<rdd11test::AncPacket>& packets)
{
    std::string mcc = "File Format=MacCaption_MCC V1.0\n\nTime Code Rate=30DF\n\n";
    uint32_t frame = 0;
    for (const rdd11test::AncPacket& p : packets) {
        std::vector<uint8_t> bytes = {uint8_t(p.did), uint8_t(p.sdid), uint8_t(p.dc)};
        bytes.insert(bytes.end(), p.userData.begin(), p.userData.end());
        mcc += TimeCode(frame++) + "\t" + Hex(bytes) + "\n";
    }
    return mcc;
}

// The text lines of a SubRip file, without cue numbers, times and styling.
inline std::vector<std::string> SubRipTexts(const std::string& srt)
{
    static const std::regex tags("<[^>]*>|\\{[^}]*\\}");
    static const std::regex cueTime("^\\d\\d:\\d\\d:\\d\\d,\\d{3} --> .*");
    std::vector<std::string> texts;
    std::istringstream in(srt);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = std::regex_replace(line, tags, "");
        if (line.empty() || std::regex_match(line, cueTime) ||
            line.find_first_not_of("0123456789") == std::string::npos)
            continue;
        texts.push_back(line);
    }
    return texts;
}

// What ffmpeg reads from a MacCaption file; exit status in *status.
inline std::string FfmpegSubRip(const std::string& mccPath, int* status)
{
    return runCommand("ffmpeg -nostdin -hide_banner -loglevel error -i " + mccPath +
                          " -f srt - 2>&1",
                      status);
}

}  // namespace captiontest
