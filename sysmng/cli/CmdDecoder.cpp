// The decoder settings, channel and decoder information commands.

#include "CmdGroups.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngDecoderRecords.h"

#include <cstddef>
#include <cstring>

namespace {

// Each enum table pairs a name with a number and ends with a null-name entry, because
// get_enum_value and get_enum_string stop scanning at that entry.
const _enum_value_t val_aspect[] = {{"4:3", 0}, {"16:9", 1}, {nullptr, 0}};
// These numbers are not stored in any record field: c_cmd_vout_set::adjust turns 1, 2 or 0 into
// the two SDI2 flags.
const _enum_value_t val_sdi2[] = {{"hd", 1}, {"sd", 2}, {"off", 0}, {nullptr, 0}};
const _enum_value_t val_dmode[] = {{"pro", 0}, {"consumer", 1}, {nullptr, 0}};
const _enum_value_t val_bmode[] = {{"-10dbv", 0}, {"+4dbu", 1}, {nullptr, 0}};
const _enum_value_t val_clk[] = {{"stream", 0}, {"genlock", 1}, {nullptr, 0}};
const _enum_value_t val_buf_mode[] = {{"auto", 0}, {"manual", 1}, {"by_time", 2}, {nullptr, 0}};
const _enum_value_t val_stop_img[] = {
    {"default", 0}, {"none", 1}, {"last", 2}, {"custom", 3}, {nullptr, 0}};
const _enum_value_t val_cc[] = {{"off", 0}, {"video_es", 1}, {"rdd11", 2}, {nullptr, 0}};
const _enum_value_t val_tc[] = {
    {"off", 0}, {"video_es", 1}, {"rdd11", 2}, {"clock", 3}, {nullptr, 0}};
const _enum_value_t val_afd[] = {
    {"off", 0}, {"video_es", 1}, {"rdd11", 2}, {"manual", 3}, {nullptr, 0}};
const _enum_value_t val_tb_mode[] = {{"off", 0}, {"on", 1}, {nullptr, 0}};
const _enum_value_t val_mic_type[] = {{"stereo", 0}, {"mono", 1}, {nullptr, 0}};
const _enum_value_t val_status[] = {{"PLAYING", 0},      {"STOPPED", 1}, {"ERROR", 2},
                                    {"NOT SELECTED", 3}, {"STARTED", 4}, {nullptr, 0}};
const _enum_value_t val_video_codec[] = {
    {"None", 0}, {"H.264", 1}, {"HEVC", 2}, {"HEVC-ULL", 3}, {nullptr, 0}};
const _enum_value_t val_chroma[] = {
    {"None", 0}, {"Monochrome", 1}, {"4:2:0", 2}, {"4:2:2", 3}, {nullptr, 0}};
const _enum_value_t val_framerate[] = {{"None", 0},  {"23.976", 1}, {"24", 2}, {"25", 3},
                                       {"29.97", 4}, {"30", 5},     {"50", 6}, {"59.94", 7},
                                       {"60", 8},    {nullptr, 0}};
const _enum_value_t val_scan[] = {{"None", 0}, {"Progressive", 1}, {"Interlaced", 2}, {nullptr, 0}};

// Maps codec number ranges to a family name: 0 gives None, 1 to 4 give MPA, 5 to 10 give AAC and
// 11 gives AC3. Anything else, including a negative number, gives "unknown"; for example 7 prints
// AAC.
const char* audioCodec(int32_t codec)
{
    if (codec == 0)
        return "None";
    if (codec >= 1 && codec <= 4)
        return "MPA";
    if (codec >= 5 && codec <= 10)
        return "AAC";
    return codec == 11 ? "AC3" : "unknown";
}

// Lowercase on/off words, used by the decoder settings report.
const char* lowOnOff(bool on) { return on ? "on" : "off"; }

// A number a set command keeps in range before sending it: clamped to
// [low, high], then rounded down to a multiple of `step`; the flag at
// `mute`, when there is one, says whether the number sits at `low`. Byte
// offsets, because the records are packed.
constexpr std::ptrdiff_t kNoMute = -1;
// adjust divides by `step`, so every table entry needs a nonzero step; 1 means range limiting
// only.
struct c_clamp {
    std::size_t field;  // an int32_t
    int32_t low;
    int32_t high;
    int32_t step;
    std::ptrdiff_t mute;  // a uint8_t, or kNoMute
};

// A set command whose numbers `Clamps` keep in range.
template <class Record, void (*Report)(const Record&), const auto& Clamps>
class c_cmd_clamped_set : public c_cmd_set_record<Record, Report>
{
public:
    using c_cmd_set_record<Record, Report>::c_cmd_set_record;

protected:
    // Corrects out-of-range numbers instead of rejecting them, so it always returns 0. For
    // endToEndLatency = 1234, kDecoderClamps keeps 1234 inside [500, 2000], then 1234 / 50 * 50 =
    // 1200 is written back. Clamps is a reference template parameter, so each table must be a
    // namespace-scope object, as kAudioClamps, kDecoderClamps and kTalkbackClamps are.
    int adjust(int, char**, Record& record) override
    {
        // The record is packed, so fields are reached through byte offsets and copied with memcpy
        // instead of being dereferenced, which could be misaligned.
        auto* bytes = reinterpret_cast<uint8_t*>(&record);
        for (c_clamp const& clamp : Clamps) {
            int32_t value;
            std::memcpy(&value, bytes + clamp.field, sizeof value);
            // Integer division truncates toward zero, so rounding to the step happens after
            // clamping; the result cannot fall below `low` as long as `low` is itself a multiple
            // of `step`, which holds for every table in use.
            value = clamp_to(value, clamp.low, clamp.high) / clamp.step * clamp.step;
            std::memcpy(bytes + clamp.field, &value, sizeof value);
            // The mute byte is recomputed on every set. A gain raised above its floor therefore
            // clears mute, and a gain clamped up from -20 to the floor -9 sets it to 1.
            if (clamp.mute != kNoMute)
                bytes[clamp.mute] = value == clamp.low ? 1 : 0;
        }
        return 0;
    }
};

// Arguments accepted by set_vout, ending with ARG_END. The OWN_ENM entries name no record field,
// so their values are applied by c_cmd_vout_set::adjust and not by the generic field writer.
const _arg_desc_t args_vout[] = {
    ARG_ENM("hd_mode", "HD output mode (use help to list modes)", false, video_out_params_t,
            outputResolution, val_hd_mode),
    ARG_ENM("sd_mode", "SD output mode (pal/ntsc)", false, video_out_params_t, outputResolution2,
            val_sd_mode),
    ARG_ENM("hd_disp", "HD display format (squeeze/crop/box)", false, video_out_params_t,
            displayFormat, val_disp),
    ARG_ENM("sd_disp", "SD display format (squeeze/crop/box)", false, video_out_params_t,
            displayFormat2, val_disp),
    ARG_ENM("sdi1", "SDI1 output enable (on/off)", false, video_out_params_t, isPrimarySdi1,
            val_bool),
    ARG_ENM("cvbs", "composite output enable (on/off)", false, video_out_params_t, isComposite,
            val_bool),
    OWN_ENM("sdi2", "SDI2 output mode (hd/sd/off)", false, val_sdi2),
    OWN_ENM("hdmi", "HDMI output mode (yuv/rgb/dvi/off)", false, val_hdmi),
    ARG_END};

// Prints the HD block and then the SD block; the HDMI mode name appears only when isHdmi is set,
// otherwise the line shows "Off".
void reportVideo(video_out_params_t const& v)
{
    c_report report;
    report.line("    [ HD output ]");
    report.add("Resolution", name_or(v.outputResolution, val_hd_mode, "Unknown"));
    report.add("Display format", name_or(v.displayFormat, val_disp, "Unknown"));
    report.add("Aspect ratio", name_or(v.aspectRatio, val_aspect, "Unknown"));
    report.add("SDI 1", on_off(v.isPrimarySdi1));
    report.add("SDI 2", on_off(v.isPrimarySdi2));
    report.add("HDMI",
               v.isHdmi ? format_text("On (%s)", name_or(v.hdmiMode, val_hdmi, "Unknown").c_str())
                        : std::string("Off"));
    report.line("");
    report.line("    [ SD output ]");
    report.add("Resolution", name_or(v.outputResolution2, val_sd_mode, "Unknown"));
    report.add("Display format", name_or(v.displayFormat2, val_disp, "Unknown"));
    report.add("Aspect ratio", name_or(v.aspectRatio2, val_aspect, "Unknown"));
    report.add("SDI 2", on_off(v.isSecondarySdi2));
    report.add("Composite", on_off(v.isComposite));
    report.print();
}

class c_cmd_vout_set : public c_cmd_set_record<video_out_params_t, reportVideo>
{
public:
    using c_cmd_set_record::c_cmd_set_record;

protected:
    // find_enum returns -1 when an argument is absent, empty or not in its table, so an omitted
    // sdi2 or hdmi leaves the fetched flags unchanged.
    int adjust(int count, char** arguments, video_out_params_t& v) override
    {
        // sdi2=hd routes SDI2 to the HD output (primary on, secondary off), sd routes it to the SD
        // output, and off clears both, so at most one of the two flags is ever set here.
        switch (find_enum(count, arguments, m_args, "sdi2")) {
        case 1:
            v.isPrimarySdi2 = 1;
            v.isSecondarySdi2 = 0;
            break;
        case 2:
            v.isPrimarySdi2 = 0;
            v.isSecondarySdi2 = 1;
            break;
        case 0:
            v.isPrimarySdi2 = 0;
            v.isSecondarySdi2 = 0;
            break;
        default:
            break;
        }
        int32_t const hdmi = find_enum(count, arguments, m_args, "hdmi");
        // The table value 255 only clears isHdmi and keeps the previous hdmiMode; any other table
        // value enables HDMI and stores that mode.
        if (hdmi == 255) {
            v.isHdmi = 0;
        } else if (hdmi >= 0) {
            v.isHdmi = 1;
            v.hdmiMode = hdmi;
        }
        return 0;
    }
};

// The pair arguments are ARG_FLG entries, so parse_arg writes a one-hot byte array (all zeroes,
// then a 1 at the chosen pair's index). The volume numbers have limit 0, so any int32 passes
// validation and kAudioClamps then brings it into range.
const _arg_desc_t args_aout[] = {
    ARG_FLG("sdi_out1", "SDI/HDMI output 1 (pair number)", false, audio_out_params_t,
            sdiHdmiOutput[0], val_pair),
    ARG_FLG("sdi_out2", "SDI/HDMI output 2 (pair number)", false, audio_out_params_t,
            sdiHdmiOutput[1], val_pair),
    ARG_FLG("sdi_out3", "SDI/HDMI output 3 (pair number)", false, audio_out_params_t,
            sdiHdmiOutput[2], val_pair),
    ARG_FLG("sdi_out4", "SDI/HDMI output 4 (pair number)", false, audio_out_params_t,
            sdiHdmiOutput[3], val_pair),
    ARG_FLG("aes_out1", "AES output 1 (pair number)", false, audio_out_params_t, aesOutput1,
            val_pair),
    ARG_FLG("aes_out2", "AES output 2 (pair number)", false, audio_out_params_t, aesOutput2,
            val_pair),
    ARG_FLG("analog", "Analog output (pair number)", false, audio_out_params_t, analogOutput,
            val_pair),
    ARG_ENM("dmode", "Digital output mode (pro/consumer)", false, audio_out_params_t, digitalOutput,
            val_dmode),
    ARG_ENM("bmode", "Balanced mode (-10dbv/+4dbu)", false, audio_out_params_t, balancedMode,
            val_bmode),
    ARG_NUM("bvolume", "Balanced volume", false, audio_out_params_t, volumeBalanced, 0),
    ARG_NUM("uvolume", "Unbalanced volume", false, audio_out_params_t, volumeUnbalanced, 0),
    ARG_END};

// Names the first table entry whose flag is set; when no flag is set, the text "unknown" is used
// because the lookup returns null.
std::string pair(const uint8_t* flags)
{
    const char* name = get_pair_string(flags, val_pair);
    return name ? name : "unknown";
}

// The bounds match kAudioClamps: -41 prints "-41 dB FS (mute)", 6 prints "6 dB FS (max)", and
// values between have no suffix.
void print_volume(c_report& report, const char* label, int32_t volume)
{
    report.addf(label, "%d dB FS%s", volume,
                volume <= -41 ? " (mute)"
                : volume >= 6 ? " (max)"
                              : "");
}

// Four SDI/HDMI outputs, two AES outputs and the analog output are each shown as the pair named by
// their one-hot flags.
void reportAudio(audio_out_params_t const& a)
{
    c_report report;
    report.line("    [ Digital audio ]");
    static const char* const kSdi[] = {"SDI/HDMI out 1", "SDI/HDMI out 2", "SDI/HDMI out 3",
                                       "SDI/HDMI out 4"};
    for (int i = 0; i < 4; ++i)
        report.add(kSdi[i], pair(a.sdiHdmiOutput[i]));
    report.add("AES out 1", pair(a.aesOutput1));
    report.add("AES out 2", pair(a.aesOutput2));
    report.add("Digital out mode", name_or(a.digitalOutput, val_dmode, "unknown"));
    report.line("");
    report.line("    [ Analog audio ]");
    report.add("Analog out", pair(a.analogOutput));
    report.add("Balanced mode", name_or(a.balancedMode, val_bmode, "unknown"));
    print_volume(report, "Balanced volume", a.volumeBalanced);
    print_volume(report, "Unbalanced volume", a.volumeUnbalanced);
    report.print();
}

// The audio record has no mute byte, so mute is only shown by print_volume when a volume sits at
// -41.
const c_clamp kAudioClamps[] = {
    {offsetof(audio_out_params_t, volumeBalanced), -41, 6, 1, kNoMute},
    {offsetof(audio_out_params_t, volumeUnbalanced), -41, 6, 1, kNoMute},
};

// buffer and end2end have limit 0, so validation only checks that they fit an int32;
// kDecoderClamps does the range work afterwards.
const _arg_desc_t args_dec[] = {
    ARG_ENM("clk_src", "Decoder clock source (stream/genlock)", false, decoder_params_t,
            clockSource, val_clk),
    ARG_ENM("buf_mode", "Decoder buffer mode (auto/manual/by_time)", false, decoder_params_t,
            bufferMode, val_buf_mode),
    ARG_NUM("buffer", "Decoder buffer (ms)", false, decoder_params_t, decoderBuffer, 0),
    ARG_NUM("end2end", "End-to-end latency (ms)", false, decoder_params_t, endToEndLatency, 0),
    ARG_ENM("hide_err", "Enhanced error concealment (on/off)", false, decoder_params_t,
            isEnhancedErrorConcealment, val_bool),
    ARG_ENM("banner", "Stream loss banner (on/off)", false, decoder_params_t, isStreamLossBanner,
            val_bool),
    ARG_ENM("stop_img", "Stop image (default/none/last/custom)", false, decoder_params_t,
            decoderStopImage, val_stop_img),
    ARG_END};

// Enum fields outside their tables print "bad value" instead of a name.
void reportDecoder(decoder_params_t const& d)
{
    c_report report;
    report.add("Error hiding", lowOnOff(d.isEnhancedErrorConcealment));
    report.add("Clock source", name_or(d.clockSource, val_clk, "bad value"));
    report.add("Buffer mode", name_or(d.bufferMode, val_buf_mode, "bad value"));
    report.addf("Decoder buffer", "%d ms", d.decoderBuffer);
    report.addf("End-to-end latency", "%d ms", d.endToEndLatency);
    report.add("Stream loss banner", lowOnOff(d.isStreamLossBanner));
    report.add("Stop image", name_or(d.decoderStopImage, val_stop_img, "bad value"));
    report.print();
}

// decoderBuffer stays within 0 to 1500 ms. endToEndLatency stays within 500 to 2000 ms in 50 ms
// steps, so 100 becomes 500, 2600 becomes 2000 and 1234 becomes 1200.
const c_clamp kDecoderClamps[] = {
    {offsetof(decoder_params_t, decoderBuffer), 0, 1500, 1, kNoMute},
    {offsetof(decoder_params_t, endToEndLatency), 500, 2000, 50, kNoMute},
};

// The nonzero limits make validNumber reject negatives and anything above them: afd_val must be 0
// to 15 and each line number 0 to 2047.
const _arg_desc_t args_anc_data[] = {
    ARG_ENM("cc_mode", "closed captioning mode (off/video_es/rdd11)", false, ancdata_params_t,
            closedCaptioning, val_cc),
    ARG_ENM("tc_mode", "timecode mode (off/video_es/rdd11/clock)", false, ancdata_params_t,
            timecode, val_tc),
    ARG_ENM("afd_mode", "AFD mode (off/video_es/rdd11/manual)", false, ancdata_params_t, afd,
            val_afd),
    ARG_NUM("afd_val", "AFD value", false, ancdata_params_t, afdValue, 15),
    ARG_ENM("auto", "automatic line insertion (on/off)", false, ancdata_params_t, lineInsertionAuto,
            val_bool),
    ARG_NUM("tc_line", "line insertion for VITC", false, ancdata_params_t, lineInsertionVitc, 2047),
    ARG_NUM("cea_line", "line insertion for CEA 708/608", false, ancdata_params_t,
            lineInsertionCea708608, 2047),
    ARG_NUM("afd_line", "line insertion for AFD", false, ancdata_params_t, lineInsertionAfd, 2047),
    ARG_END};

// Prints "auto" or "manual" from lineInsertionAuto, followed by the three stored line numbers,
// which read 0 in auto mode.
void reportAnc(ancdata_params_t const& a)
{
    c_report report;
    report.add("Closed captioning mode", name_or(a.closedCaptioning, val_cc, "unknown"));
    report.add("Timecode mode", name_or(a.timecode, val_tc, "unknown"));
    report.add("AFD mode", name_or(a.afd, val_afd, "unknown"));
    report.addf("AFD value", "%d", a.afdValue);
    report.add("Line insertion", a.lineInsertionAuto ? "auto" : "manual");
    report.addf("VITC line", "%d", a.lineInsertionVitc);
    report.addf("CEA 708/608 line", "%d", a.lineInsertionCea708608);
    report.addf("AFD line", "%d", a.lineInsertionAfd);
    report.print();
}

// Lines chosen automatically leave no place for a line number: the service
// stores 0 for each, and the record sent says so.
class c_cmd_anc_set : public c_cmd_set_record<ancdata_params_t, reportAnc>
{
public:
    using c_cmd_set_record::c_cmd_set_record;

protected:
    // Runs on the record after arguments are applied. When auto is on, whether fetched or just
    // set, any tc_line, cea_line or afd_line given in the same command is overwritten with 0.
    int adjust(int, char**, ancdata_params_t& a) override
    {
        if (a.lineInsertionAuto) {
            a.lineInsertionVitc = 0;
            a.lineInsertionCea708608 = 0;
            a.lineInsertionAfd = 0;
        }
        return 0;
    }
};

// port is limited to 0 to 65535 by validation; the two gains have limit 0 and are bounded only by
// kTalkbackClamps.
const _arg_desc_t args_tback[] = {
    ARG_ENM("mode", "Talkback mode (on/off)", false, talkback_params_t, talkbackOption,
            val_tb_mode),
    ARG_NUM("port", "Talkback port", false, talkback_params_t, serverPort, 65535),
    ARG_ENM("type", "Audio input type (mono/stereo)", false, talkback_params_t,
            talkbackMicrophoneType, val_mic_type),
    ARG_NUM("gain_in", "Audio input (microphone) gain", false, talkback_params_t,
            talkbackMicrophoneGain, 0),
    ARG_NUM("gain_out", "Audio output (speaker) gain", false, talkback_params_t,
            talkbackSpeakerGain, 0),
    ARG_END};

// The mute flag takes precedence over the max label, so a muted gain sitting at `high` still
// prints "(mute)"; a gain at or below `low` prints "(mute)" even when the flag is clear.
void print_gain(c_report& report, const char* label, int32_t gain, int32_t low, int32_t high,
                bool mute)
{
    report.addf(label, "%d dB%s", gain,
                gain <= low || mute ? " (mute)"
                : gain >= high      ? " (max)"
                                    : "");
}

// The bounds passed to print_gain (-9 to 35 for the microphone, -41 to 6 for the speaker) are the
// same ones kTalkbackClamps enforces.
void reportTalkback(talkback_params_t const& t)
{
    c_report report;
    report.add("Talkback mode", name_or(t.talkbackOption, val_tb_mode, "unknown"));
    report.addf("Talkback port", "%d", t.serverPort);
    report.add("Audio input type", name_or(t.talkbackMicrophoneType, val_mic_type, "unknown"));
    print_gain(report, "Audio input gain", t.talkbackMicrophoneGain, -9, 35,
               t.isTalkbackMicrophoneMute);
    print_gain(report, "Audio output gain", t.talkbackSpeakerGain, -41, 6, t.isTalkbackSpeakerMute);
    report.print();
}

// The floor of a gain is its mute.
const c_clamp kTalkbackClamps[] = {
    {offsetof(talkback_params_t, talkbackMicrophoneGain), -9, 35, 1,
     offsetof(talkback_params_t, isTalkbackMicrophoneMute)},
    {offsetof(talkback_params_t, talkbackSpeakerGain), -41, 6, 1,
     offsetof(talkback_params_t, isTalkbackSpeakerMute)},
};

// Works on a copy because SysMngEndTexts takes the record by mutable reference, and the copy is
// wiped at the end.
void reportChannel(channel_params_t const& received)
{
    channel_params_t c = received;
    SysMngEndTexts(c);
    stream_params_t const& s = c.stream;
    c_report report;
    report.addf("Stream ID", "%d", s.id);
    report.add("Stream name", s.name);
    report.add("Stream type", name_or(int32_t(s.protocol), val_stream_type, "Unknown"));
    std::string url = print_url(s.protocol, s.ipAddress, s.port, s.channelName);
    // A stream announced by SAP keeps its usual URL, with " (SAP)" appended.
    if (s.isSap)
        url += " (SAP)";
    report.add("Stream URL", url);
    report.add("Stream interface", name_or(int32_t(s.channelInput), val_stream_iface, "Unknown"));
    report.add("Stream status", name_or(int32_t(s.status), val_status, "Unknown"));
    report.addf("Stream program", "PID %d", int(s.programPid));
    report.addf("Stream video", "PID %d, %s, %s", int(s.videoPid),
                name_or(c.videoCodec, val_video_codec, "Unknown").c_str(), c.resolution);
    report.addf("Stream audio 1", "PID %d, %s", int(s.audio1Pid), audioCodec(c.audioCodec));
    report.addf("Stream audio 2", "PID %d, %s", int(s.audio2Pid), audioCodec(c.audioCodec));
    report.add("ULL mode", on_off(s.isUll));
    if (s.isStreamForwarding)
        report.add(
            "Forwarding",
            print_url_scheme("udp://", s.forwardingTargetAddress, s.forwardingTargetPort, nullptr) +
                format_text(" (%s)", name_or(int32_t(s.forwardingMulticastInterface), val_fw_iface,
                                             "Unknown")
                                         .c_str()));
    else
        report.add("Forwarding", "Off");
    report.add("Decoder output", name_or(c.outputResolution, val_hd_mode, "Unknown"));
    report.add("Talkback option", on_off(c.talkbackOption == 1));
    report.add("Talkback", c.isTalkback ? "Connected" : "No connection");
    report.print();
    // explicit_bzero clears the copy in a way the compiler may not remove, unlike a plain memset
    // on an object that is about to die.
    explicit_bzero(&c, sizeof c);
}

// Copies the record for SysMngEndTexts, as reportChannel does. System and video bitrates are
// printed as Mbps directly from their fields, while the audio bitrate is divided by 1000, so
// 192000 prints "192.000 kbps".
void reportDecoderInfo(channel_info_t const& received)
{
    channel_info_t i = received;
    SysMngEndTexts(i);
    c_report report;
    report.line("    [ System info ]");
    report.addf("System bitrate", "%.3f Mbps", double(i.systemBitrate));
    report.add("Latency", i.endToEndLatency);
    report.add("Error correction", i.errorCorrection);
    report.add("VITC", i.vitc);
    report.add("CC", i.cc);
    report.add("Encryption", i.encryption);
    report.line("    [ Video stream info ]");
    report.addf("Video bitrate", "%.3f Mbps", double(i.videoInputBitrate));
    report.add("Codec", name_or(i.videoCodec, val_video_codec, "unknown"));
    report.add("Chroma sampling", name_or(i.videoChromaSampling, val_chroma, "unknown"));
    report.addf("Resolution", "%dx%d", i.videoWidth, i.videoHeight);
    report.add("Framerate", name_or(i.videoFramerate, val_framerate, "unknown"));
    report.add("Scan type", name_or(i.videoScanType, val_scan, "unknown"));
    report.line("    [ Audio stream info ]");
    report.addf("Audio bitrate", "%.3f kbps", i.audioInputBitrate / 1000.0);
    report.add("Codec", audioCodec(i.audioCodec));
    report.addf("Sampling freq", "%d Hz", i.audioSamplingFrequency);
    report.addf("Channels", "%d", i.audioChannels);
    report.print();
}

}  // namespace

// The command objects are function-local statics, built on the first call and shared afterwards;
// each call appends the same fourteen pointers. Every set command passes its get command's id as
// prev_id, so send first fetches the current record and the arguments change only the fields they
// name.
void decoder_commands(std::vector<c_cmd_general*>& list)
{
    using c_cmd_vout_get = c_cmd_get_record<video_out_params_t, reportVideo>;
    using c_cmd_aout_get = c_cmd_get_record<audio_out_params_t, reportAudio>;
    using c_cmd_dec_get = c_cmd_get_record<decoder_params_t, reportDecoder>;
    using c_cmd_anc_get = c_cmd_get_record<ancdata_params_t, reportAnc>;
    using c_cmd_tb_get = c_cmd_get_record<talkback_params_t, reportTalkback>;
    using c_cmd_aout_set = c_cmd_clamped_set<audio_out_params_t, reportAudio, kAudioClamps>;
    using c_cmd_dec_set = c_cmd_clamped_set<decoder_params_t, reportDecoder, kDecoderClamps>;
    using c_cmd_tb_set = c_cmd_clamped_set<talkback_params_t, reportTalkback, kTalkbackClamps>;
    using c_cmd_status = c_cmd_get_record<channel_params_t, reportChannel>;
    using c_cmd_dec_info = c_cmd_get_record<channel_info_t, reportDecoderInfo>;
    static c_cmd_vout_get get_vout("get_vout", CMD_DECODER_VIDEO_GET);
    static c_cmd_vout_set set_vout("set_vout", CMD_DECODER_VIDEO_SET, args_vout,
                                   CMD_DECODER_VIDEO_GET);
    static c_cmd_aout_get get_aout("get_aout", CMD_DECODER_AUDIO_GET);
    static c_cmd_aout_set set_aout("set_aout", CMD_DECODER_AUDIO_SET, args_aout,
                                   CMD_DECODER_AUDIO_GET);
    static c_cmd_dec_get get_dec_cfg("get_dec_cfg", CMD_DECODER_CONFIGURATION_GET);
    static c_cmd_dec_set set_dec_cfg("set_dec_cfg", CMD_DECODER_CONFIGURATION_SET, args_dec,
                                     CMD_DECODER_CONFIGURATION_GET);
    static c_cmd_anc_get get_anc_data("get_anc_data", CMD_DECODER_VBIANC_GET);
    static c_cmd_anc_set set_anc_data("set_anc_data", CMD_DECODER_VBIANC_SET, args_anc_data,
                                      CMD_DECODER_VBIANC_GET);
    static c_cmd_tb_get get_tback("get_tback", CMD_DECODER_TALKBACK_GET);
    static c_cmd_tb_set set_tback("set_tback", CMD_DECODER_TALKBACK_SET, args_tback,
                                  CMD_DECODER_TALKBACK_GET);
    // status, start, stop and get_dec_info take no argument table and fetch no previous record.
    static c_cmd_status status("status", CMD_CHANNEL_GET);
    static c_cmd_plain start("start", CMD_CHANNEL_START);
    static c_cmd_plain stop("stop", CMD_CHANNEL_STOP);
    static c_cmd_dec_info get_dec_info("get_dec_info", CMD_CHANNEL_INFO_GET);
    list.insert(list.end(), {&get_vout, &set_vout, &get_aout, &set_aout, &get_dec_cfg, &set_dec_cfg,
                             &get_anc_data, &set_anc_data, &get_tback, &set_tback, &status, &start,
                             &stop, &get_dec_info});
}
