/*
 * Programs every video output of board 0 from an HD format name and an SD word ("pal", "ntsc" or
 * "copy"). This covers both SDI ports, HDMI, composite, the colour converters and the frame
 * generators, and ends with a fixed colour. Names are matched against ML_VideoFormat_GetName, the
 * same source the usage text lists. Main opens the board before it checks the arguments, so wrong
 * arguments still open and close it. No call's result is checked.
 */
#include "DisplayCheck.h"

#include "ModuleLib.h"

#include <cstring>

namespace {

constexpr unsigned int kHd = VIDEO_OUT_PORT_HD;
constexpr unsigned int kSd = VIDEO_OUT_PORT_SD;
constexpr unsigned int kAllAudioPairs = 15;
constexpr unsigned int kHdmiAudioPairs = 4;
const unsigned char kColour[3] = {0x51, 0x5A, 0xF0};  // Y, Cb, Cr

// Maps an SD word to the SD format and to whether SDI port 0 repeats the HD output.
struct SdChoice {
    char const* name;
    unsigned int format;
    bool copy;
};

// "copy" still carries PAL as its SD format. Composite, the port-0 colour converter and the port-0
// frame generator use that format even while SDI port 0 takes the HD format.
constexpr SdChoice kSdChoices[] = {
    {"pal", VIDEO_OUT_FORMAT_PAL, false},
    {"ntsc", VIDEO_OUT_FORMAT_NTSC, false},
    {"copy", VIDEO_OUT_FORMAT_PAL, true},
};

}  // namespace

int DisplayCheck_FormatByName(char const* name)
{
    // A null name gives -1 rather than reaching strcmp.
    if (!name)
        return -1;
    // Linear scan with an exact, case-sensitive strcmp, so "1080I50" or a prefix such as "1080i"
    // gives -1.
    for (unsigned int format = 0; format < VIDEO_OUT_FORMAT_COUNT; ++format) {
        if (std::strcmp(ML_VideoFormat_GetName(format), name) == 0)
            return static_cast<int>(format);
    }
    return -1;
}

bool DisplayCheck_ParseArguments(int argumentCount, char* const* arguments,
                                 DisplayCheckSettings& settings)
{
    // The program name has already been removed by main, so this expects exactly the HD name and
    // the SD word.
    if (argumentCount != 2)
        return false;
    const int hd = DisplayCheck_FormatByName(arguments[0]);
    if (hd < 0)
        return false;
    // The settings are written only on a match and stay untouched on any failure.
    for (const SdChoice& choice : kSdChoices) {
        if (std::strcmp(arguments[1], choice.name) == 0) {
            settings.hdFormat = static_cast<unsigned int>(hd);
            settings.sdFormat = choice.format;
            settings.sdi2Copy = choice.copy;
            return true;
        }
    }
    return false;
}

void DisplayCheck_PrintUsage(FILE* out)
{
    std::fputs("Usage: displaycheck <parameters>\n"
               "\n"
               "Main parameters:\n"
               "  [hd_fmt] [sd_fmt]     HD and SD formats\n"
               "\n"
               "SD formats:\n"
               "  pal\n"
               "  ntsc\n"
               "  copy                  SDI port 0 shows the HD format\n"
               "\n"
               "Output formats:\n",
               out);
    // Formats are listed in number order, 0 to VIDEO_OUT_FORMAT_COUNT - 1.
    for (unsigned int format = 0; format < VIDEO_OUT_FORMAT_COUNT; ++format)
        std::fprintf(out, "  %s\n", ML_VideoFormat_GetName(format));
}

void DisplayCheck_SetOutputs(void* board, DisplayCheckSettings const& s)
{
    // Composite and both frame generators are disabled before the ports are re-initialised and
    // given their new formats.
    ML_CvbsOut_Disable(board);
    ML_SdiOut_FrameGenDisable(board, kHd);
    ML_SdiOut_FrameGenDisable(board, kSd);
    ML_SdiOut_Init(board, kHd);
    ML_SdiOut_Init(board, kSd);
    ML_SdiOut_SetFormat(board, kHd, s.hdFormat);
    // Under copy, port 0 takes the HD format and the HD source, so both SDI ports carry the same
    // picture.
    ML_SdiOut_SetFormat(board, kSd, s.sdi2Copy ? s.hdFormat : s.sdFormat);
    ML_SdiOut_SetSource(board, kHd, SDI_OUT_SOURCE_OWN);
    ML_SdiOut_SetSource(board, kSd, s.sdi2Copy ? SDI_OUT_SOURCE_HD : SDI_OUT_SOURCE_OWN);
    ML_SdiOut_AudioConfigure(board, kHd, kAllAudioPairs, AUDIO_OUT_MODE_PCM);
    ML_SdiOut_AudioConfigure(board, kSd, kAllAudioPairs, AUDIO_OUT_MODE_PCM);
    // HDMI always follows the HD format.
    ML_HdmiOut_SetFormat(board, HDMI_OUT_MODE_HDMI_YCBCR, s.hdFormat);
    ML_HdmiOut_AudioConfigure(board, kHdmiAudioPairs, AUDIO_OUT_MODE_PCM);
    // Composite always gets sdFormat, which is PAL under copy.
    ML_CvbsOut_SetFormat(board, s.sdFormat);
    ML_CvbsOut_SetPattern(board, CVBS_OUT_PATTERN_OFF);
    ML_FpgaColorConverter_Init(board, kHd, s.hdFormat, 0, 1);
    ML_FpgaColorConverter_Init(board, kSd, s.sdFormat, 0, 1);
    ML_FpgaColorConverter_Flush(board, kHd);
    ML_FpgaColorConverter_Flush(board, kSd);
    ML_SdiOut_FrameGenFormat(board, kHd, s.hdFormat);
    ML_SdiOut_FrameGenFormat(board, kSd, s.sdFormat);
    // The generators are enabled before their colour is written.
    ML_SdiOut_FrameGenEnable(board, kHd, 0);
    ML_SdiOut_FrameGenEnable(board, kSd, 0);
    ML_SdiOut_FrameGenColor(board, kHd, kColour);
    ML_SdiOut_FrameGenColor(board, kSd, kColour);
}

int DisplayCheck_Main(int argumentCount, char* const* arguments, FILE* out)
{
    void* board = nullptr;
    // The board is opened even when the arguments turn out wrong.
    if (ML_Board_Open(0, 0, nullptr, 0, 0, &board) != 0) {
        std::fputs("ERROR : ML_Board_Open()\n", out);
        return 1;
    }
    DisplayCheckSettings settings;
    const bool valid = DisplayCheck_ParseArguments(argumentCount, arguments, settings);
    if (valid)
        DisplayCheck_SetOutputs(board, settings);
    else
        DisplayCheck_PrintUsage(out);
    // The board is closed on both paths. The status is 0 only if the outputs were set.
    ML_Board_Close(board);
    return valid ? 0 : 1;
}
