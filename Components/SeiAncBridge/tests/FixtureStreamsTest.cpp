// The parsers against streams made by x264, x265, ffmpeg and GStreamer, with
// ffmpeg's reading of the same streams (trace_headers, ffprobe) as the
// reference; fixtures/generate.sh makes both.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "H264Sps.h"
#include "HevcParameterSets.h"
#include "SeiPayloads.h"
#include "TraceReference.h"

using namespace seitest;

namespace {

// Builds the path of a fixture file. SEI_FIXTURE_DIR must be defined when compiling, and names
// such as "h264_afd.trace" are joined to it with a slash.
std::string FixturePath(const std::string& name)
{
    return std::string(SEI_FIXTURE_DIR) + "/" + name;
}

// ---- H.264 sequence parameter set -------------------------------------

using H264Member = uint32_t CH264SpsInfo::*;

// The kept fields that are syntax elements as they stand in the trace.
const std::pair<const char*, H264Member> kH264Direct[] = {
    {"profile_idc", &CH264SpsInfo::profile_idc},
    {"level_idc", &CH264SpsInfo::level_idc},
    {"constraint_set0_flag", &CH264SpsInfo::constraint_set0_flag},
    {"constraint_set1_flag", &CH264SpsInfo::constraint_set1_flag},
    {"constraint_set2_flag", &CH264SpsInfo::constraint_set2_flag},
    {"constraint_set3_flag", &CH264SpsInfo::constraint_set3_flag},
    {"constraint_set4_flag", &CH264SpsInfo::constraint_set4_flag},
    {"constraint_set5_flag", &CH264SpsInfo::constraint_set5_flag},
    {"seq_parameter_set_id", &CH264SpsInfo::seq_parameter_set_id},
    {"chroma_format_idc", &CH264SpsInfo::chroma_format_idc},
    {"separate_colour_plane_flag", &CH264SpsInfo::separate_colour_plane_flag},
    {"pic_order_cnt_type", &CH264SpsInfo::pic_order_cnt_type},
    {"delta_pic_order_always_zero_flag", &CH264SpsInfo::delta_pic_order_always_zero_flag},
    {"frame_mbs_only_flag", &CH264SpsInfo::frame_mbs_only_flag},
    {"frame_cropping_flag", &CH264SpsInfo::frame_cropping_flag},
    {"frame_crop_left_offset", &CH264SpsInfo::frame_crop_left_offset},
    {"frame_crop_right_offset", &CH264SpsInfo::frame_crop_right_offset},
    {"frame_crop_top_offset", &CH264SpsInfo::frame_crop_top_offset},
    {"frame_crop_bottom_offset", &CH264SpsInfo::frame_crop_bottom_offset},
    {"num_ref_frames_in_pic_order_cnt_cycle", &CH264SpsInfo::num_ref_frames_in_pic_order_cnt_cycle},
    {"vui_parameters_present_flag", &CH264SpsInfo::vui_parameters_present_flag},
    {"aspect_ratio_info_present_flag", &CH264SpsInfo::aspect_ratio_info_present_flag},
    {"aspect_ratio_idc", &CH264SpsInfo::aspect_ratio_idc},
    {"sar_width", &CH264SpsInfo::sar_width},
    {"sar_height", &CH264SpsInfo::sar_height},
    {"timing_info_present_flag", &CH264SpsInfo::timing_info_present_flag},
    {"num_units_in_tick", &CH264SpsInfo::num_units_in_tick},
    {"time_scale", &CH264SpsInfo::time_scale},
    {"fixed_frame_rate_flag", &CH264SpsInfo::fixed_frame_rate_flag},
    {"nal_hrd_parameters_present_flag", &CH264SpsInfo::nal_hrd_parameters_present_flag},
    {"vcl_hrd_parameters_present_flag", &CH264SpsInfo::vcl_hrd_parameters_present_flag},
    {"low_delay_hrd_flag", &CH264SpsInfo::low_delay_hrd_flag},
    {"pic_struct_present_flag", &CH264SpsInfo::pic_struct_present_flag},
};

// Fields derived from an element: the element plus a constant, or two to
// the power of the element plus 4.
const struct
{
    // Trace element to read; powerOfTwo chooses between 1 << (value + 4) and value + 1 for the
    // member it fills.
    const char* element;
    H264Member member;
    bool powerOfTwo;
} kH264Derived[] = {
    {"log2_max_frame_num_minus4", &CH264SpsInfo::MaxFrameNum, true},
    {"log2_max_pic_order_cnt_lsb_minus4", &CH264SpsInfo::MaxPicOrderCntLsb, true},
    {"pic_width_in_mbs_minus1", &CH264SpsInfo::PicWidthInMbs, false},
    {"pic_height_in_map_units_minus1", &CH264SpsInfo::PicHeightInMapUnits, false},
};

// Builds the SPS the parser should produce from one trace block. Every field is matched against
// both tables and the special names below, so an element absent from the trace leaves its member
// at zero.
CH264SpsInfo ExpectedH264Sps(const TraceBlock& block)
{
    CH264SpsInfo e;
    // memset zeroes every member, including the 256-entry offset array and both HRD structs, so
    // members the trace never sets compare as zero.
    std::memset(&e, 0, sizeof e);
    e.valid = 1;
    // chroma_format_idc is only coded for some profiles. When the trace has no such field the
    // expected value stays 1, the value H.264 infers.
    e.chroma_format_idc = 1;
    // Null until a NAL or VCL HRD present flag is seen; the length fields that follow go into
    // whichever HRD was named last. The VCL flag comes after the NAL HRD parameters in the syntax,
    // so the NAL lengths are stored before the pointer moves on.
    CH264SpsInfo::Hrd* hrd = nullptr;
    for (const TraceField& f : block.fields) {
        const uint32_t v = uint32_t(f.value);
        for (const auto& d : kH264Direct)
            if (f.name == d.first)
                e.*d.second = v;
        for (const auto& d : kH264Derived)
            if (f.name == d.element)
                e.*d.member = d.powerOfTwo ? uint32_t(1) << (v + 4) : v + 1;
        if (f.name == "offset_for_non_ref_pic")
            e.offset_for_non_ref_pic = int32_t(f.value);
        // Each indexed offset_for_ref_frame entry lands in the slot named by its index.
        if (f.Base() == "offset_for_ref_frame")
            e.offset_for_ref_frame[f.Index()] = int32_t(f.value);
        if (f.name == "nal_hrd_parameters_present_flag")
            hrd = &e.nal_hrd;
        if (f.name == "vcl_hrd_parameters_present_flag")
            hrd = &e.vcl_hrd;
        // Until an HRD flag has been seen, the HRD length checks are skipped for this field.
        if (!hrd)
            continue;
        if (f.name == "initial_cpb_removal_delay_length_minus1")
            hrd->initial_cpb_removal_delay_length = v + 1;
        if (f.name == "cpb_removal_delay_length_minus1")
            hrd->cpb_removal_delay_length = v + 1;
        if (f.name == "dpb_output_delay_length_minus1")
            hrd->dpb_output_delay_length = v + 1;
        // time_offset_length is coded as is, so unlike the three lengths above it gets no +1.
        if (f.name == "time_offset_length")
            hrd->time_offset_length = v;
    }
    return e;
}

// Compares a parsed SPS with the expected one, tagging each failure with the element name or HRD
// kind so a mismatch names its field.
void ExpectSameSps(const CH264SpsInfo& e, const CH264SpsInfo& got)
{
    EXPECT_EQ(got.valid, 1u);
    for (const auto& d : kH264Direct)
        EXPECT_EQ(got.*d.second, e.*d.second) << d.first;
    for (const auto& d : kH264Derived)
        EXPECT_EQ(got.*d.member, e.*d.member) << d.element;
    EXPECT_EQ(got.offset_for_non_ref_pic, e.offset_for_non_ref_pic);
    // All 256 slots are compared, the unused ones as zeros on both sides.
    for (uint32_t i = 0; i < 256; ++i)
        EXPECT_EQ(got.offset_for_ref_frame[i], e.offset_for_ref_frame[i]) << i;
    // Pointers to the two HRD members let one loop check NAL and VCL alike.
    const std::pair<const char*, const CH264SpsInfo::Hrd CH264SpsInfo::*> hrds[] = {
        {"NAL", &CH264SpsInfo::nal_hrd}, {"VCL", &CH264SpsInfo::vcl_hrd}};
    for (const auto& h : hrds) {
        const CH264SpsInfo::Hrd& a = got.*h.second;
        const CH264SpsInfo::Hrd& b = e.*h.second;
        EXPECT_EQ(a.initial_cpb_removal_delay_length, b.initial_cpb_removal_delay_length) << h.first;
        EXPECT_EQ(a.cpb_removal_delay_length, b.cpb_removal_delay_length) << h.first;
        EXPECT_EQ(a.dpb_output_delay_length, b.dpb_output_delay_length) << h.first;
        EXPECT_EQ(a.time_offset_length, b.time_offset_length) << h.first;
    }
}

// ---- HEVC parameter sets ----------------------------------------------

using ProfileMember = uint32_t CHevcProfileInfo::*;

// Profile-tier-level elements copied straight from the trace; ExpectedProfile and
// ExpectSameProfile both use this table.
const std::pair<const char*, ProfileMember> kProfileDirect[] = {
    {"general_profile_space", &CHevcProfileInfo::general_profile_space},
    {"general_tier_flag", &CHevcProfileInfo::general_tier_flag},
    {"general_profile_idc", &CHevcProfileInfo::general_profile_idc},
    {"general_progressive_source_flag", &CHevcProfileInfo::general_progressive_source_flag},
    {"general_interlaced_source_flag", &CHevcProfileInfo::general_interlaced_source_flag},
    {"general_non_packed_constraint_flag", &CHevcProfileInfo::general_non_packed_constraint_flag},
    {"general_frame_only_constraint_flag", &CHevcProfileInfo::general_frame_only_constraint_flag},
    {"general_level_idc", &CHevcProfileInfo::general_level_idc},
};

// The 44 constraint bits are whatever the trace printed between the frame
// only constraint flag and the level.
CHevcProfileInfo ExpectedProfile(const TraceBlock& block)
{
    CHevcProfileInfo p{};
    bool inConstraints = false;
    for (const TraceField& f : block.fields) {
        for (const auto& d : kProfileDirect)
            if (f.name == d.first)
                p.*d.second = uint32_t(f.value);
        // Flag j sets bit 31 - j, so flag 0 is the top bit: flag 1 alone gives 0x40000000, flags 1
        // and 2 give 0x60000000.
        if (f.Base() == "general_profile_compatibility_flag" && f.value)
            p.general_profile_compatibility_flags |= 0x80000000u >> f.Index();
        // The order of these steps bounds the run: the level field switches collection off before
        // its bits could be read, and the frame-only flag switches it on only after its own bits
        // were passed over.
        if (f.name == "general_level_idc")
            inConstraints = false;
        if (inConstraints)
            for (char bit : f.bits)
                p.general_constraint_bits = p.general_constraint_bits << 1 | uint64_t(bit == '1');
        if (f.name == "general_frame_only_constraint_flag")
            inConstraints = true;
    }
    return p;
}

// Used by both the VPS and SPS checks, since each carries its own profile-tier-level.
void ExpectSameProfile(const CHevcProfileInfo& e, const CHevcProfileInfo& got)
{
    for (const auto& d : kProfileDirect)
        EXPECT_EQ(got.*d.second, e.*d.second) << d.first;
    EXPECT_EQ(got.general_profile_compatibility_flags, e.general_profile_compatibility_flags);
    EXPECT_EQ(got.general_constraint_bits, e.general_constraint_bits);
}

using VpsMember = uint32_t CHevcVpsInfo::*;
// VPS elements compared as printed; vps_num_ticks_poc_diff_one is handled apart because the trace
// prints it minus one.
const std::pair<const char*, VpsMember> kVpsDirect[] = {
    {"vps_video_parameter_set_id", &CHevcVpsInfo::vps_video_parameter_set_id},
    {"vps_timing_info_present_flag", &CHevcVpsInfo::vps_timing_info_present_flag},
    {"vps_num_units_in_tick", &CHevcVpsInfo::vps_num_units_in_tick},
    {"vps_time_scale", &CHevcVpsInfo::vps_time_scale},
    {"vps_poc_proportional_to_timing_flag", &CHevcVpsInfo::vps_poc_proportional_to_timing_flag},
    {"vps_num_hrd_parameters", &CHevcVpsInfo::vps_num_hrd_parameters},
};

// Builds the expected VPS from one trace block and checks the parsed one against it, profile
// included.
void ExpectVpsMatches(const TraceBlock& block, const CHevcVpsInfo& got)
{
    CHevcVpsInfo e{};
    for (const TraceField& f : block.fields) {
        for (const auto& d : kVpsDirect)
            if (f.name == d.first)
                e.*d.second = uint32_t(f.value);
        // The element is coded minus one: a value of 0 in the trace means one tick.
        if (f.name == "vps_num_ticks_poc_diff_one_minus1")
            e.vps_num_ticks_poc_diff_one = uint32_t(f.value) + 1;
    }
    EXPECT_EQ(got.valid, 1u);
    for (const auto& d : kVpsDirect)
        EXPECT_EQ(got.*d.second, e.*d.second) << d.first;
    EXPECT_EQ(got.vps_num_ticks_poc_diff_one, e.vps_num_ticks_poc_diff_one);
    ExpectSameProfile(ExpectedProfile(block), got.profile);
}

using SpsMember = uint32_t CHevcSpsInfo::*;
const std::pair<const char*, SpsMember> kSpsDirect[] = {
    {"sps_video_parameter_set_id", &CHevcSpsInfo::sps_video_parameter_set_id},
    {"sps_seq_parameter_set_id", &CHevcSpsInfo::sps_seq_parameter_set_id},
    {"chroma_format_idc", &CHevcSpsInfo::chroma_format_idc},
    {"separate_colour_plane_flag", &CHevcSpsInfo::separate_colour_plane_flag},
    {"vui_parameters_present_flag", &CHevcSpsInfo::vui_parameters_present_flag},
    {"aspect_ratio_info_present_flag", &CHevcSpsInfo::aspect_ratio_info_present_flag},
    {"aspect_ratio_idc", &CHevcSpsInfo::aspect_ratio_idc},
    {"pic_width_in_luma_samples", &CHevcSpsInfo::pic_width_in_luma_samples},
    {"pic_height_in_luma_samples", &CHevcSpsInfo::pic_height_in_luma_samples},
    {"conformance_window_flag", &CHevcSpsInfo::conformance_window_flag},
    {"conf_win_left_offset", &CHevcSpsInfo::conf_win_left_offset},
    {"conf_win_right_offset", &CHevcSpsInfo::conf_win_right_offset},
    {"conf_win_top_offset", &CHevcSpsInfo::conf_win_top_offset},
    {"conf_win_bottom_offset", &CHevcSpsInfo::conf_win_bottom_offset},
    {"sar_width", &CHevcSpsInfo::sar_width},
    {"sar_height", &CHevcSpsInfo::sar_height},
    {"vui_timing_info_present_flag", &CHevcSpsInfo::vui_timing_info_present_flag},
    {"frame_field_info_present_flag", &CHevcSpsInfo::frame_field_info_present_flag},
    {"field_seq_flag", &CHevcSpsInfo::field_seq_flag},
    {"vui_num_units_in_tick", &CHevcSpsInfo::vui_num_units_in_tick},
    {"vui_time_scale", &CHevcSpsInfo::vui_time_scale},
    {"default_display_window_flag", &CHevcSpsInfo::default_display_window_flag},
    {"def_disp_win_left_offset", &CHevcSpsInfo::def_disp_win_left_offset},
    {"def_disp_win_right_offset", &CHevcSpsInfo::def_disp_win_right_offset},
    {"def_disp_win_top_offset", &CHevcSpsInfo::def_disp_win_top_offset},
    {"def_disp_win_bottom_offset", &CHevcSpsInfo::def_disp_win_bottom_offset},
    {"vui_poc_proportional_to_timing_flag", &CHevcSpsInfo::vui_poc_proportional_to_timing_flag},
    {"vui_hrd_parameters_present_flag", &CHevcSpsInfo::vui_hrd_parameters_present_flag},
};

// Ceiling division by the CTB size: 1920 samples with 64-sample CTBs (log2Ctb 6) gives (1920 + 63)
// >> 6 = 30, and 1080 gives 17, so PicSizeInCtbsY would be 510.
uint32_t CtbCount(uint64_t length, uint64_t log2Ctb)
{
    return uint32_t((length + (uint64_t(1) << log2Ctb) - 1) >> log2Ctb);
}

// Here the expected SPS is assembled and compared in one function, with a name map holding the
// elements that only feed derived values.
void ExpectSpsMatches(const TraceBlock& block, const CHevcSpsInfo& got)
{
    // memset zeroes every member so anything the trace does not set compares as zero.
    auto e = std::make_unique<CHevcSpsInfo>();
    std::memset(e.get(), 0, sizeof *e);
    // Keeps the last value seen for each name; operator[] yields 0 for names the trace never
    // printed, so absent elements count as zero below.
    std::map<std::string, uint64_t> element;
    for (const TraceField& f : block.fields) {
        element[f.name] = uint64_t(f.value);
        for (const auto& d : kSpsDirect)
            if (f.name == d.first)
                e.get()->*d.second = uint32_t(f.value);
    }
    // CTB size in log2: the minimum coding block size (minus3 plus 3) plus the difference up to
    // the maximum, e.g. 0 + 3 + 3 = 6 for 64x64 CTBs.
    const uint64_t log2Ctb = element["log2_min_luma_coding_block_size_minus3"] + 3 +
                             element["log2_diff_max_min_luma_coding_block_size"];
    e->PicSizeInCtbsY = CtbCount(e->pic_width_in_luma_samples, log2Ctb) *
                        CtbCount(e->pic_height_in_luma_samples, log2Ctb);
    // Example: log2_max_pic_order_cnt_lsb_minus4 = 4 gives 1 << 8 = 256.
    e->MaxPicOrderCntLsb = 1u << (element["log2_max_pic_order_cnt_lsb_minus4"] + 4);
    // count() rather than operator[], so an absent element leaves the member at zero instead of
    // becoming 0 + 1 = 1.
    if (element.count("vui_num_ticks_poc_diff_one_minus1"))
        e->vui_num_ticks_poc_diff_one = uint32_t(element["vui_num_ticks_poc_diff_one_minus1"]) + 1;
    // Without VUI the flag is not coded; the expected value is 1 only when the profile marks the
    // source both progressive and interlaced.
    if (!e->vui_parameters_present_flag)
        e->frame_field_info_present_flag = element["general_progressive_source_flag"] &&
                                           element["general_interlaced_source_flag"];
    EXPECT_EQ(got.valid, 1u);
    for (const auto& d : kSpsDirect)
        EXPECT_EQ(got.*d.second, e.get()->*d.second) << d.first;
    EXPECT_EQ(got.PicSizeInCtbsY, e->PicSizeInCtbsY);
    EXPECT_EQ(got.MaxPicOrderCntLsb, e->MaxPicOrderCntLsb);
    EXPECT_EQ(got.vui_num_ticks_poc_diff_one, e->vui_num_ticks_poc_diff_one);
    ExpectSameProfile(ExpectedProfile(block), got.profile);
}

// ---- SEI payloads -----------------------------------------------------

using ClockMember = uint8_t CClockTimestamp::*;
// H.264 traces print nuit_field_based_flag and HEVC ones units_field_based_flag; both names map to
// the same member so one table serves both codecs.
const std::pair<const char*, ClockMember> kClockFields[] = {
    {"ct_type", &CClockTimestamp::ct_type},
    {"nuit_field_based_flag", &CClockTimestamp::nuit_field_based_flag},
    {"units_field_based_flag", &CClockTimestamp::nuit_field_based_flag},
    {"counting_type", &CClockTimestamp::counting_type},
    {"full_timestamp_flag", &CClockTimestamp::full_timestamp_flag},
    {"discontinuity_flag", &CClockTimestamp::discontinuity_flag},
    {"cnt_dropped_flag", &CClockTimestamp::cnt_dropped_flag},
    {"n_frames", &CClockTimestamp::n_frames},
    {"seconds_flag", &CClockTimestamp::seconds_flag},
    {"seconds_value", &CClockTimestamp::seconds_value},
    {"minutes_flag", &CClockTimestamp::minutes_flag},
    {"minutes_value", &CClockTimestamp::minutes_value},
    {"hours_flag", &CClockTimestamp::hours_flag},
    {"hours_value", &CClockTimestamp::hours_value},
};

// pic_timing and time_code: the elements behind clock_timestamp_flag[i]
// belong to time stamp i (the H.264 trace prints them without the index).
CPicTimingInfo ExpectedClockTimestamps(const TraceBlock& block, uint32_t* picStruct)
{
    // count is the number of set clock_timestamp_flag entries; timestamps is indexed by each
    // flag's index, not by that count.
    CPicTimingInfo e{};
    // -1 means no open time stamp: fields before the first flag or after a cleared one are
    // ignored.
    int current = -1;
    for (const TraceField& f : block.fields) {
        // pic_struct goes to the caller, not into e; when the trace has none, *picStruct keeps
        // whatever the caller put there.
        if (f.name == "pic_struct")
            *picStruct = uint32_t(f.value);
        if (f.Base() == "clock_timestamp_flag") {
            // Example: flags 1, 0, 1 give count 2 and fill timestamps[0] and timestamps[2],
            // leaving timestamps[1] zero.
            current = f.value ? f.Index() : -1;
            e.count += f.value ? 1 : 0;
            continue;
        }
        if (current < 0)
            continue;
        CClockTimestamp& t = e.timestamps[current];
        for (const auto& c : kClockFields)
            if (f.Base() == c.first)
                t.*c.second = uint8_t(f.value);
        // H.264 and HEVC name the offset differently; both go to time_offset.
        if (f.Base() == "time_offset" || f.Base() == "time_offset_value")
            t.time_offset = uint32_t(f.Unsigned());
    }
    return e;
}

// All three slots are compared, so slots with a cleared flag must be zero in the parse too.
void ExpectSameClockTimestamps(const CPicTimingInfo& e, const CPicTimingInfo& got)
{
    EXPECT_EQ(got.count, e.count);
    for (int i = 0; i < 3; ++i) {
        for (const auto& c : kClockFields)
            EXPECT_EQ(got.timestamps[i].*c.second, e.timestamps[i].*c.second) << i << " " << c.first;
        EXPECT_EQ(got.timestamps[i].time_offset, e.timestamps[i].time_offset) << i;
    }
}

// Collects the values of fields whose base name is in names, in trace order rather than the order
// of names, so the country code comes before the payload bytes.
std::vector<uint8_t> BytesOf(const TraceBlock& block, std::initializer_list<const char*> names)
{
    std::vector<uint8_t> out;
    for (const TraceField& f : block.fields)
        for (const char* name : names)
            if (f.Base() == name)
                out.push_back(uint8_t(f.value));
    return out;
}

// Eight leading bytes, in BytesOf order, that mark a T.35 message as caption data; byte 8 follows
// them and holds the cc_data flags and count.
const std::vector<uint8_t> kAtscCaptions = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03};
// Same length as the caption prefix, so for an AFD message byte 8 is the byte compared with the
// parsed AFD value.
const std::vector<uint8_t> kAtscAfd = {0xB5, 0x00, 0x31, 'D', 'T', 'G', '1', 0x41};

// False when bytes is shorter than head, so short messages never match.
bool StartsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& head)
{
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

// ---- the fixtures -----------------------------------------------------

struct Items
{
    int captions = 0;  // caption messages stored
    // Registered messages whose parsed AFD is non-zero.
    int afd = 0;
    // Precision time stamps marked present.
    int stamps = 0;
    // Sum of set clock time stamps over all pic_timing or time_code messages, not the number of
    // messages.
    int clockTimestamps = 0;
};

// One fixture stream: its base name picks the .h264 or .hevc stream, its .trace reference and,
// when needed, its .timecode file.
struct Fixture
{
    const char* name;
    bool hevc;
    // GStreamer's time codes: trace_headers refuses those SEI units, so
    // their reference is ffprobe's time code per frame.
    bool timecodeFromFfprobe;
    // Totals ItemsAreFound expects; {} means the stream carries none of them.
    Items items;
};

// Lets googletest print the parameter by name in failure messages.
void PrintTo(const Fixture& f, std::ostream* os)
{
    *os << f.name;
}

// Items read captions, AFD, stamps, clock time stamps; hevc_sei, for example, expects 3, 3, 3 and
// 6.
const Fixture kFixtures[] = {
    {"h264_high_hrd", false, false, {0, 0, 1, 0}},
    {"h264_baseline", false, false, {}},
    {"h264_interlaced", false, false, {}},
    {"h264_high444", false, false, {}},
    {"h264_afd", false, false, {0, 2, 2, 0}},
    {"h264_captions", false, false, {4, 0, 0, 0}},
    {"h264_timecode", false, true, {0, 0, 0, 4}},
    {"hevc_main", true, false, {}},
    {"hevc_interlaced", true, false, {}},
    {"hevc_sei", true, false, {3, 3, 3, 6}},
};

// What our parsers make of one stream, in stream order.
struct Parsed
{
    std::vector<CH264SpsInfo> h264Sps;
    std::vector<CHevcVpsInfo> vps;
    std::vector<std::unique_ptr<CHevcSpsInfo>> hevcSps;
    std::vector<CCcDataInfo> captions;     // one per registered message
    std::vector<int> afd;                  // one per registered message, 0 when none
    // One per unregistered message, present or not.
    std::vector<CPrecisionTimeStamp> stamps;
    // One per pic_timing (H.264) or time_code (HEVC) message; picStructs runs alongside it index
    // by index.
    std::vector<CPicTimingInfo> clocks;
    // 99 when the message gave no pic_struct, which is always the case for HEVC time_code.
    std::vector<uint32_t> picStructs;
};

// Each test gets a fresh fixture: SetUp reads the stream and trace and parses the stream before
// the test body runs.
class FixtureStreams : public ::testing::TestWithParam<Fixture>
{
protected:
    void SetUp() override
    {
        const Fixture& f = GetParam();
        m_stream = ReadFileBytes(FixturePath(std::string(f.name) + (f.hevc ? ".hevc" : ".h264")));
        // An empty result means the fixture file could not be read or has no bytes; either stops
        // the test.
        ASSERT_FALSE(m_stream.empty());
        m_trace = ReadTrace(FixturePath(std::string(f.name) + ".trace"));
        ASSERT_FALSE(m_trace.empty());
        Parse();
    }

    // Splits the Annex B stream into NAL units and routes each by type: 7 is the H.264 SPS, 32 and
    // 33 the HEVC VPS and SPS, and 6, 39 and 40 carry SEI messages; all other units are skipped.
    void Parse()
    {
        const bool hevc = GetParam().hevc;
        // The latest H.264 SPS, passed on to pic_timing parsing, whose syntax depends on it; it
        // stays zeroed until the stream's first SPS.
        CH264SpsInfo lastSps{};
        for (const NalUnit& u : SplitAnnexB(m_stream.data(), m_stream.size())) {
            RbspReader r;
            // 2 for HEVC and 1 for H.264, the byte lengths of their NAL unit headers.
            InitOverUnit(r, u, hevc ? 2 : 1);
            const uint32_t type = hevc ? HevcType(u) : H264Type(u);
            if (!hevc && type == 7) {
                CH264SpsInfo s{};
                ASSERT_EQ(ParseH264Sps(r, &s), 1u);
                m_parsed.h264Sps.push_back(s);
                lastSps = s;
            } else if (hevc && type == 32) {
                CHevcVpsInfo v{};
                ASSERT_EQ(ParseHevcVps(r, &v), 1u);
                m_parsed.vps.push_back(v);
            } else if (hevc && type == 33) {
                auto s = std::make_unique<CHevcSpsInfo>();
                ASSERT_EQ(ParseHevcSps(r, s.get()), 1u);
                m_parsed.hevcSps.push_back(std::move(s));
            } else if ((!hevc && type == 6) || (hevc && (type == 39 || type == 40))) {
                // Every message in the SEI unit reaches ParseMessage with its type, size and a
                // reader over its payload.
                ForEachSeiMessage(r, [&](uint32_t payloadType, uint32_t size, RbspReader& p) {
                    ParseMessage(payloadType, size, p, lastSps);
                });
            }
        }
    }

    // Payload types: 4 is registered user data, 5 unregistered, 1 H.264 pic_timing and 136 HEVC
    // time_code; anything else is dropped.
    void ParseMessage(uint32_t type, uint32_t size, RbspReader& p, const CH264SpsInfo& sps)
    {
        const bool hevc = GetParam().hevc;
        if (type == 4) {
            CCcDataInfo cc{};
            uint8_t afd = 0;
            EXPECT_EQ(ParseSeiRegisteredUserData(p, size, &cc, &afd), 1u);
            // One entry per type-4 message, even when it held neither captions nor AFD, so index i
            // lines up with the i-th trace block.
            m_parsed.captions.push_back(cc);
            m_parsed.afd.push_back(afd);
        } else if (type == 5) {
            CPrecisionTimeStamp stamp{};
            EXPECT_EQ(ParseSeiPrecisionTimeStamp(p, size, hevc ? SeiCodec::Hevc : SeiCodec::H264, &stamp), 1u);
            m_parsed.stamps.push_back(stamp);
        } else if ((type == 1 && !hevc) || (type == 136 && hevc)) {
            CPicTimingInfo clocks{};
            // 99 stays when the parser does not report pic_struct, matching the 99 the trace side
            // starts from.
            uint32_t picStruct = 99;
            const uint32_t ok = hevc ? ParseSeiTimeCode(p, &clocks)
                                     : ParseSeiPicTiming(p, &sps, size, &clocks, &picStruct);
            EXPECT_EQ(ok, 1u);
            m_parsed.clocks.push_back(clocks);
            m_parsed.picStructs.push_back(picStruct);
        }
    }

    // Trace blocks with the given title, in stream order.
    std::vector<TraceBlock> Blocks(const char* title) const { return BlocksTitled(m_trace, title); }

    std::vector<uint8_t> m_stream;
    std::vector<TraceBlock> m_trace;
    Parsed m_parsed;
};

// Guards the comparisons below against passing on a stream whose items
// were never found.
TEST_P(FixtureStreams, ItemsAreFound)
{
    // Counts what the parse found, in the same shape as the fixture's Items.
    Items found;
    for (const CCcDataInfo& c : m_parsed.captions)
        found.captions += c.cc_count != 0;
    for (int a : m_parsed.afd)
        found.afd += a != 0;
    for (const CPrecisionTimeStamp& t : m_parsed.stamps)
        found.stamps += t.present;
    for (const CPicTimingInfo& c : m_parsed.clocks)
        found.clockTimestamps += c.count;
    const Items& expected = GetParam().items;
    EXPECT_EQ(found.captions, expected.captions);
    EXPECT_EQ(found.afd, expected.afd);
    EXPECT_EQ(found.stamps, expected.stamps);
    EXPECT_EQ(found.clockTimestamps, expected.clockTimestamps);
}

TEST_P(FixtureStreams, ParameterSetsMatchTheTrace)
{
    // Both codecs' traces use this title for the SPS; a stream without one stops here.
    const std::vector<TraceBlock> sps = Blocks("Sequence Parameter Set");
    ASSERT_FALSE(sps.empty());
    if (!GetParam().hevc) {
        // Counts must match before the i-th parse is paired with the i-th block.
        ASSERT_EQ(m_parsed.h264Sps.size(), sps.size());
        for (size_t i = 0; i < sps.size(); ++i)
            ExpectSameSps(ExpectedH264Sps(sps[i]), m_parsed.h264Sps[i]);
        return;
    }
    ASSERT_EQ(m_parsed.hevcSps.size(), sps.size());
    for (size_t i = 0; i < sps.size(); ++i)
        ExpectSpsMatches(sps[i], *m_parsed.hevcSps[i]);
    const std::vector<TraceBlock> vps = Blocks("Video Parameter Set");
    ASSERT_EQ(m_parsed.vps.size(), vps.size());
    for (size_t i = 0; i < vps.size(); ++i)
        ExpectVpsMatches(vps[i], m_parsed.vps[i]);
}

TEST_P(FixtureStreams, RegisteredUserDataMatchesTheTrace)
{
    const std::vector<TraceBlock> blocks = Blocks("User Data Registered ITU-T T.35");
    ASSERT_EQ(m_parsed.captions.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> bytes = BytesOf(blocks[i], {"itu_t_t35_country_code", "itu_t_t35_payload_byte"});
        // Captions count when process_cc_data_flag is set, whatever the top
        // bit (GStreamer, like ffmpeg, writes it as 0).
        const uint32_t count = bytes.size() > 8 ? bytes[8] & 0x1F : 0;
        // Caption data counts only with the prefix, process_cc_data_flag (0x40 of byte 8) set,
        // 0xFF at byte 9, a non-zero count and 0xFF right after the triplets. Example: count 2
        // puts triplets at bytes 10 to 15 and needs 0xFF at byte 16.
        const bool captions = StartsWith(bytes, kAtscCaptions) && (bytes[8] & 0x40) != 0 &&
                              bytes.at(9) == 0xFF && count != 0 && bytes.size() > 10 + 3 * count &&
                              bytes[10 + 3 * count] == 0xFF;
        // Messages failing any of these checks must parse to a zero cc_count.
        EXPECT_EQ(m_parsed.captions[i].cc_count, captions ? count : 0);
        if (captions) {
            // The triplets are compared with cc_data as one flat run of 3 * count bytes.
            EXPECT_TRUE(std::equal(bytes.begin() + 10, bytes.begin() + 10 + 3 * count,
                                   &m_parsed.captions[i].cc_data[0][0]));
        }
        // Messages without the AFD prefix must parse to 0.
        EXPECT_EQ(m_parsed.afd[i], StartsWith(bytes, kAtscAfd) ? bytes.at(8) : 0);
    }
}

TEST_P(FixtureStreams, PrecisionTimeStampsMatchTheTrace)
{
    const std::vector<TraceBlock> blocks = Blocks("User Data Unregistered");
    ASSERT_EQ(m_parsed.stamps.size(), blocks.size());
    // The expected 16-byte uuid differs by codec; messages with another uuid must parse as absent.
    const std::vector<uint8_t> uuid =
        GetParam().hevc ? std::vector<uint8_t>{0xA8, 0x68, 0x7D, 0xD4, 0xD7, 0x59, 0x37, 0x58,
                                               0xA5, 0xCE, 0xF0, 0x33, 0x8B, 0x65, 0x45, 0xF1}
                        : std::vector<uint8_t>{'M', 'I', 'S', 'P', 'm', 'i', 'c', 'r',
                                               'o', 's', 'e', 'c', 't', 'i', 'm', 'e'};
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t> bytes = BytesOf(blocks[i], {"uuid_iso_iec_11578", "user_data_payload_byte"});
        const CPrecisionTimeStamp& got = m_parsed.stamps[i];
        // Byte 27 is the last one read, so 28 bytes are needed.
        if (!StartsWith(bytes, uuid) || bytes.size() < 28) {
            EXPECT_EQ(got.present, 0);
            continue;
        }
        EXPECT_EQ(got.present, 1);
        // Status is the first byte after the 16-byte uuid.
        EXPECT_EQ(got.status, bytes[16]);
        // Bytes 19, 22 and 25 are skipped; the eight time bytes are read around them.
        const size_t timeAt[] = {17, 18, 20, 21, 23, 24, 26, 27};
        for (size_t k = 0; k < 8; ++k)
            EXPECT_EQ(got.time[k], bytes[timeAt[k]]) << k;
    }
}

TEST_P(FixtureStreams, ClockTimestampsMatchTheReference)
{
    const bool hevc = GetParam().hevc;
    // The .timecode file holds one HH:MM:SS:FF line per message, compared with that message's
    // first time stamp.
    if (GetParam().timecodeFromFfprobe) {
        std::ifstream in(FixturePath(std::string(GetParam().name) + ".timecode"));
        std::string line;
        size_t i = 0;
        for (; std::getline(in, line); ++i) {
            SCOPED_TRACE(line);
            // More lines than parsed messages stops the test.
            ASSERT_LT(i, m_parsed.clocks.size());
            const CClockTimestamp& t = m_parsed.clocks[i].timestamps[0];
            ASSERT_GE(m_parsed.clocks[i].count, 1);
            char text[16];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", t.hours_value, t.minutes_value,
                          t.seconds_value, t.n_frames);
            EXPECT_EQ(line, text);
        }
        // Equal counts and at least one line, so an empty or missing file cannot pass.
        EXPECT_EQ(i, m_parsed.clocks.size());
        EXPECT_GT(i, 0u);
        return;
    }
    // Otherwise the trace is the reference: HEVC time_code blocks or H.264 pic_timing blocks, in
    // order.
    const std::vector<TraceBlock> blocks = Blocks(hevc ? "Time Code" : "Picture Timing");
    ASSERT_EQ(m_parsed.clocks.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        // Starts at 99 like the parser side, so a trace without pic_struct expects the parser to
        // leave it unset.
        uint32_t picStruct = 99;
        ExpectSameClockTimestamps(ExpectedClockTimestamps(blocks[i], &picStruct), m_parsed.clocks[i]);
        EXPECT_EQ(m_parsed.picStructs[i], picStruct);
    }
}

// Each fixture becomes a named instance, e.g. Streams/FixtureStreams.ItemsAreFound/h264_afd.
INSTANTIATE_TEST_SUITE_P(Streams, FixtureStreams, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
